#include "OrvaneKit/Grounding/LocateAnythingInventoryScanner.h"
#include "OrvaneKit/Grounding/LocateAnythingScreenInventoryProvider.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "tests/support/GeometryPrinting.h"

namespace orvane {
namespace {

namespace task = locate_anything_task;

// Answers each request with the next scripted reply and records the requests.
class ScriptedRunner final : public LocateAnythingRunning {
public:
  using LocateAnythingRunning::detect;
  explicit ScriptedRunner(std::vector<LocateAnythingResult> replies) : replies_(std::move(replies)) {}

  LocateAnythingResult detect(std::span<const std::uint8_t>, const LocateAnythingRequest& request,
                              std::stop_token) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (next_ < replies_.size()) return replies_[next_++];
    return std::vector<LocateAnythingDetection>{};
  }

  std::vector<LocateAnythingRequest> requests;

private:
  std::mutex mutex_;
  std::vector<LocateAnythingResult> replies_;
  std::size_t next_ = 0;
};

std::vector<std::string> categoriesOf(const LocateAnythingRequest& request) {
  return std::visit(
      [](const auto& t) -> std::vector<std::string> {
        if constexpr (requires { t.categories; }) {
          return t.categories;
        } else {
          return {};
        }
      },
      request.task);
}

LocateAnythingDetection detection(std::optional<std::string> label, Rect box) { return {std::move(label), box}; }

TEST(InventoryProfiles, BuiltInValues) {
  const auto& ui = LocateAnythingInventoryProfile::ui();
  EXPECT_EQ(ui.id, "ui");
  EXPECT_EQ(ui.displayName, "UI Elements");
  EXPECT_EQ(ui.request.taskID(), "ui-inventory");
  EXPECT_EQ(categoriesOf(ui.request),
            (std::vector<std::string>{"button", "icon", "text field", "search field", "checkbox", "radio button",
                                      "toggle", "slider", "tab", "toolbar", "sidebar", "menu item", "dropdown", "link",
                                      "close button", "minimize button", "maximize button"}));
  const auto& document = LocateAnythingInventoryProfile::document();
  EXPECT_EQ(document.id, "document");
  EXPECT_EQ(document.displayName, "Document Layout");
  EXPECT_EQ(document.request.taskID(), "layout");
  EXPECT_EQ(categoriesOf(document.request),
            (std::vector<std::string>{"title", "heading", "paragraph", "table", "figure", "chart", "list", "button",
                                      "text field"}));
  const auto& objects = LocateAnythingInventoryProfile::commonObjects();
  EXPECT_EQ(objects.id, "objects");
  EXPECT_EQ(objects.displayName, "Common Objects");
  EXPECT_EQ(objects.request.taskID(), "detect");
  EXPECT_EQ(categoriesOf(objects.request), (std::vector<std::string>{"person", "car", "bicycle", "dog", "cat", "chair",
                                                                     "table", "screen", "phone", "book"}));

  const auto all = LocateAnythingInventoryProfile::builtIn();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], ui);
  EXPECT_EQ(all[1], document);
  EXPECT_EQ(all[2], objects);
  EXPECT_EQ(LocateAnythingInventoryProfile::builtIn("objects"), objects);
  EXPECT_FALSE(LocateAnythingInventoryProfile::builtIn("UI"));
  EXPECT_FALSE(LocateAnythingInventoryProfile::builtIn("commonObjects"));
}

TEST(InventoryProfiles, JSONForms) {
  const auto& ui = LocateAnythingInventoryProfile::ui();
  const auto encoded = ui.toJSON();
  EXPECT_EQ(encoded["id"], "ui");
  EXPECT_EQ(encoded["displayName"], "UI Elements");
  EXPECT_EQ(encoded["request"], ui.request.toJSON());
  EXPECT_EQ(LocateAnythingInventoryProfile::fromJSON(encoded), ui);
  auto missing = encoded;
  missing.erase("request");
  EXPECT_FALSE(LocateAnythingInventoryProfile::fromJSON(missing));

  const LocateAnythingInventoryItem item{"ui-7", "OK", {1, 2, 3, 4}, "ui-inventory"};
  EXPECT_EQ(item.toJSON(), nlohmann::json::parse(R"({"id":"ui-7","label":"OK","box":[[1,2],[3,4]],"sourceTaskID":"ui-inventory"})"));
  EXPECT_EQ(LocateAnythingInventoryItem::fromJSON(item.toJSON()), item);
  EXPECT_EQ(item.center(), (Point{2.5, 4}));
}

TEST(InventoryScanner, RequestCountsByBatch) {
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{});
  const LocateAnythingInventoryScanner four(runner, 4);
  EXPECT_EQ(four.requestCount(LocateAnythingInventoryProfile::ui()), 5);
  EXPECT_EQ(four.requestCount(LocateAnythingInventoryProfile::document()), 3);
  EXPECT_EQ(four.requestCount(LocateAnythingInventoryProfile::commonObjects()), 3);
  EXPECT_EQ(four.requestCount({"p", "Phrase", LocateAnythingRequest::phraseAll("save button")}), 1);
  EXPECT_EQ(four.requestCount({"e", "Empty", {task::UiInventory{{}}}}), 1);
  const std::vector<std::string> eight = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const auto requests = four.requests({"o", "Objects", {task::ObjectDetection{eight}}});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (LocateAnythingRequest{task::ObjectDetection{{"a", "b", "c", "d"}}}));
  EXPECT_EQ(requests[1], (LocateAnythingRequest{task::ObjectDetection{{"e", "f", "g", "h"}}}));

  for (int size : {0, -3}) {
    const LocateAnythingInventoryScanner one(runner, size);
    EXPECT_EQ(one.batchSize(), 1);
    EXPECT_EQ(one.requestCount(LocateAnythingInventoryProfile::ui()), 17);
  }

  const auto uiRequests = four.requests(LocateAnythingInventoryProfile::ui());
  EXPECT_EQ(categoriesOf(uiRequests[0]), (std::vector<std::string>{"button", "icon", "text field", "search field"}));
  EXPECT_EQ(categoriesOf(uiRequests[3]),
            (std::vector<std::string>{"dropdown", "link", "close button", "minimize button"}));
  EXPECT_EQ(categoriesOf(uiRequests[4]), (std::vector<std::string>{"maximize button"}));
  for (const auto& request : uiRequests) EXPECT_EQ(request.taskID(), "ui-inventory");
}

TEST(InventoryScanner, CallsBackBeforeEachRequestInOrder) {
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{});
  const LocateAnythingInventoryScanner scanner(runner, 4);
  std::vector<std::tuple<int, int, LocateAnythingRequest, std::size_t>> calls;
  const auto items = scanner.scan({}, LocateAnythingInventoryProfile::ui(),
                                  [&](int k, int n, const LocateAnythingRequest& request) {
                                    calls.emplace_back(k, n, request, runner->requests.size());
                                  });
  ASSERT_TRUE(items);
  const auto expected = scanner.requests(LocateAnythingInventoryProfile::ui());
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(std::get<0>(calls[i]), static_cast<int>(i + 1));
    EXPECT_EQ(std::get<1>(calls[i]), 5);
    EXPECT_EQ(std::get<2>(calls[i]), expected[i]);
    // Called before its request, after the one before it.
    EXPECT_EQ(std::get<3>(calls[i]), i);
  }
  EXPECT_EQ(runner->requests, expected);
}

TEST(InventoryScanner, AFailingRequestDiscardsEarlierBatches) {
  const auto failure = LocateAnythingNativeError::inferenceFailed("out of memory");
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{
      std::vector{detection("OK", {0, 0, 10, 10})}, std::vector{detection("Cancel", {50, 0, 10, 10})},
      std::unexpected(failure), std::vector{detection("Later", {90, 0, 10, 10})}});
  const LocateAnythingInventoryScanner scanner(runner, 4);
  int callbacks = 0;
  const auto items = scanner.scan({}, LocateAnythingInventoryProfile::ui(), [&](int, int, const auto&) { ++callbacks; });
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), failure);
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(runner->requests.size(), 3u);
}

TEST(InventoryScanner, AStopRequestEndsTheScanBeforeTheNextRequest) {
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{});
  const LocateAnythingInventoryScanner scanner(runner, 4);
  std::stop_source stop;
  const auto items = scanner.scan({}, LocateAnythingInventoryProfile::ui(),
                                  [&](int k, int, const auto&) { if (k == 2) stop.request_stop(); }, stop.get_token());
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().code, LocateAnythingNativeError::Code::inferenceFailed);
  // The second request had been announced; the runner itself gives up on a stopped token.
  EXPECT_LE(runner->requests.size(), 2u);
}

TEST(InventoryScanner, DeduplicationByLabelAndOverlap) {
  // A 100 × 100 box shifted right by 100/9 overlaps its original with IoU 0.8.
  const Rect base{0, 0, 100, 100};
  const Rect iou08{100.0 / 9, 0, 100, 100};
  ASSERT_NEAR(LocateAnythingInventoryScanner::intersectionOverUnion(base, iou08), 0.8, 1e-12);
  ASSERT_GE(LocateAnythingInventoryScanner::intersectionOverUnion(base, {25, 0, 100, 100}), 0.6);
  struct Row {
    std::string name;
    LocateAnythingDetection second;
    bool dropped;
  };
  const Row rows[] = {
      {"IoU 0.8, label differs by case and blanks", detection("  button", iou08), true},
      {"IoU exactly 0.75", detection("button ", {0, 0, 100, 75}), true},
      {"IoU below 0.75", detection("Button", {25, 0, 100, 100}), false},
      {"different labels", detection("icon", base), false},
      {"labelled behind unlabelled", detection(std::nullopt, base), false},
      {"touching only", detection("Button", {100, 0, 100, 100}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<LocateAnythingDetection> pair = {detection("Button", base), row.second};
    const auto kept = LocateAnythingInventoryScanner::deduplicated(pair);
    EXPECT_EQ(kept.size(), row.dropped ? 1u : 2u);
    EXPECT_EQ(kept.front(), pair.front());
    EXPECT_EQ(LocateAnythingInventoryScanner::isDuplicate(pair[0], pair[1]), row.dropped);
  }
  EXPECT_EQ(LocateAnythingInventoryScanner::intersectionOverUnion(base, {0, 0, 100, 75}), 0.75);

  // Two unlabelled detections on one box collapse; order of survivors is kept.
  const std::vector<LocateAnythingDetection> many = {detection(std::nullopt, base), detection("a", {300, 0, 10, 10}),
                                                     detection(std::nullopt, base), detection("b", {300, 0, 10, 10})};
  EXPECT_EQ(LocateAnythingInventoryScanner::deduplicated(many),
            (std::vector<LocateAnythingDetection>{many[0], many[1], many[3]}));
  // Zero-area boxes never overlap anything.
  EXPECT_EQ(LocateAnythingInventoryScanner::intersectionOverUnion({5, 5, 0, 0}, {5, 5, 0, 0}), 0);
}

TEST(InventoryScanner, ItemsAreNumberedAfterDeduplicationAcrossBatches) {
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{
      std::vector{detection(" OK\n", {0, 0, 100, 100}), detection(std::nullopt, {200, 0, 50, 50})},
      std::vector{detection("ok", {0, 0, 100, 100}), detection("   ", {400, 0, 50, 50})}});
  const LocateAnythingInventoryScanner scanner(runner, 4);
  const auto items = scanner.scan({}, LocateAnythingInventoryProfile::ui());
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<LocateAnythingInventoryItem>{{"ui-1", "OK", {0, 0, 100, 100}, "ui-inventory"},
                                                              {"ui-2", "UI Elements", {200, 0, 50, 50}, "ui-inventory"},
                                                              {"ui-3", "UI Elements", {400, 0, 50, 50}, "ui-inventory"}}));
}

AgentObservation secondDisplay() {
  return {std::vector<std::uint8_t>{1, 2, 3}, {3024, 1964}, {1440, 0, 1512, 982}, 2, std::nullopt};
}

TEST(InventoryProvider, PlacesDetectionsOnTheDesktop) {
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{std::vector{
      detection("Send", {100, 200, 50, 25}), detection("Edge", {900, 900, 100, 100}),
      detection("Off", {990, 990, 20, 20}), detection("Last", {0, 0, 10, 10})}});
  LocateAnythingScreenInventoryProvider provider(runner, 4);
  const auto snapshot = provider.inventory(secondDisplay(), LocateAnythingInventoryProfile::ui(), std::stop_token{});
  ASSERT_TRUE(snapshot) << description(snapshot.error());
  EXPECT_EQ(snapshot->profileID, "ui");
  EXPECT_EQ(snapshot->profileName, "UI Elements");
  EXPECT_EQ(snapshot->pixelSize, (Size{3024, 1964}));
  EXPECT_EQ(snapshot->displayBounds, Rect(1440, 0, 1512, 982));
  EXPECT_EQ(snapshot->scaleFactor, 2);
  ASSERT_EQ(snapshot->items.size(), 3u);

  const auto& send = snapshot->items[0];
  EXPECT_EQ(send.id, "ui-1");
  EXPECT_EQ(send.label, "Send");
  EXPECT_EQ(send.boxNorm1000, Rect(100, 200, 50, 25));
  EXPECT_NEAR(send.boxPixels.origin.x, 302.4, 1e-9);
  EXPECT_NEAR(send.boxPixels.origin.y, 392.8, 1e-9);
  EXPECT_NEAR(send.boxPixels.size.width, 151.2, 1e-9);
  EXPECT_NEAR(send.boxPixels.size.height, 49.1, 1e-9);
  EXPECT_NEAR(send.desktopBox.origin.x, 1591.2, 1e-9);
  EXPECT_NEAR(send.desktopBox.origin.y, 196.4, 1e-9);
  EXPECT_NEAR(send.desktopBox.size.width, 75.6, 1e-9);
  EXPECT_NEAR(send.desktopBox.size.height, 24.55, 1e-9);
  EXPECT_NEAR(send.desktopPoint.x, 1629, 1e-9);
  EXPECT_NEAR(send.desktopPoint.y, 208.675, 1e-9);
  EXPECT_EQ(send.sourceTaskID, "ui-inventory");
  EXPECT_FALSE(send.previewImageData);

  // A box reaching the far edges stays on the display's edge; one past it is
  // dropped and its number is missing.
  EXPECT_EQ(snapshot->items[1].id, "ui-2");
  EXPECT_NEAR(snapshot->items[1].desktopBox.maxX(), 2952, 1e-9);
  EXPECT_NEAR(snapshot->items[1].desktopBox.maxY(), 982, 1e-9);
  EXPECT_EQ(snapshot->items[2].id, "ui-4");
}

TEST(InventoryProvider, MissingImageFailsBeforeAnyRequest) {
  auto runner = std::make_shared<ScriptedRunner>(std::vector<LocateAnythingResult>{});
  LocateAnythingScreenInventoryProvider provider(runner, 4);
  auto observation = secondDisplay();
  observation.imageData.reset();
  int callbacks = 0;
  const auto snapshot =
      provider.inventory(observation, LocateAnythingInventoryProfile::ui(), [&](int, int, const auto&) { ++callbacks; });
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(std::get<ScreenInventoryError>(snapshot.error()), ScreenInventoryError::missingImageData);
  EXPECT_EQ(description(snapshot.error()), "screen inventory requires a captured image");
  EXPECT_EQ(callbacks, 0);
  EXPECT_TRUE(runner->requests.empty());

  auto failing = std::make_shared<ScriptedRunner>(
      std::vector<LocateAnythingResult>{std::unexpected(LocateAnythingNativeError::modelUnavailable("m"))});
  LocateAnythingScreenInventoryProvider broken(failing, 4);
  const auto failed = broken.inventory(secondDisplay(), LocateAnythingInventoryProfile::ui(), std::stop_token{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(description(failed.error()), "LocateAnything model is not downloaded: m");
}

TEST(InventoryProvider, PixelRectOfAnImageWithoutArea) {
  EXPECT_EQ(LocateAnythingScreenInventoryProvider::pixelRect({100, 100, 10, 10}, {0, 500}), Rect());
  EXPECT_EQ(LocateAnythingScreenInventoryProvider::pixelRect({100, 100, 10, 10}, {1000, 500}), Rect(100, 50, 10, 5));
}

}  // namespace
}  // namespace orvane
