#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Grounding/ScreenInventoryError.h"
#include "OrvaneKit/Grounding/ScreenInventoryProgress.h"
#include "tests/support/GeometryPrinting.h"

namespace orvane {
namespace {

using nlohmann::json;

ScreenInventoryItem itemAt(std::string id, Rect desktop, std::string source) {
  return {std::move(id), "thing", {0, 0, 10, 10}, {0, 0, 20, 20}, desktop, desktop.center(), std::move(source), {}};
}

ScreenInventorySnapshot display(Rect bounds, double scale, int detections) {
  ScreenInventorySnapshot snapshot{"ui", "UI Elements", {bounds.width() * scale, bounds.height() * scale}, bounds, scale, {}};
  for (int i = 1; i <= detections; ++i) {
    snapshot.items.push_back(itemAt("ui-" + std::to_string(i * 2),
                                    {bounds.minX() + 10.0 * i, bounds.minY() + 5, 8, 8}, "ui-inventory"));
  }
  return snapshot;
}

AgentObservation observationOf(const ScreenInventorySnapshot& snapshot) {
  return {std::nullopt, snapshot.pixelSize, snapshot.displayBounds, snapshot.scaleFactor, std::nullopt};
}

TEST(ScreenInventorySnapshot, ItemByNumberIsOneBased) {
  const auto snapshot = display({0, 0, 100, 100}, 1, 3);
  EXPECT_EQ(snapshot.item(1), snapshot.items[0]);
  EXPECT_EQ(snapshot.item(3), snapshot.items[2]);
  EXPECT_FALSE(snapshot.item(0));
  EXPECT_FALSE(snapshot.item(-1));
  EXPECT_FALSE(snapshot.item(4));
  EXPECT_FALSE(snapshot.item(std::numeric_limits<std::int64_t>::min()));
}

TEST(ScreenInventorySnapshot, SourceCountsPerProducer) {
  auto snapshot = display({0, 0, 100, 100}, 1, 3);
  snapshot.items.push_back(itemAt("window-1", {0, 0, 50, 50}, "windows"));
  EXPECT_EQ(snapshot.sourceCounts(), (std::map<std::string, int>{{"ui-inventory", 3}, {"windows", 1}}));
  EXPECT_TRUE(ScreenInventorySnapshot{}.sourceCounts().empty());
}

TEST(ScreenInventorySnapshot, UnionBoundsSkipsUnusableRectangles) {
  EXPECT_TRUE(ScreenInventorySnapshot::unionBounds({}).isNull());
  const std::vector<Rect> unusable = {{5, 5, 0, 10}, {5, 5, 10, 0}, Rect::null()};
  const Rect none = ScreenInventorySnapshot::unionBounds(unusable);
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.width(), 0);
  EXPECT_EQ(none.height(), 0);
  const std::vector<Rect> one = {Rect::null(), {3, 4, 5, 6}, {100, 100, 0, 0}};
  EXPECT_EQ(ScreenInventorySnapshot::unionBounds(one), Rect(3, 4, 5, 6));
  // A mirrored rectangle counts by its standardised size.
  const std::vector<Rect> mirrored = {{4, 5, -3, 4}};
  EXPECT_EQ(ScreenInventorySnapshot::unionBounds(mirrored), Rect(1, 5, 3, 4));
  const std::vector<Rect> two = {{0, 0, 1440, 900}, {1440, -100, 1920, 1080}};
  EXPECT_EQ(ScreenInventorySnapshot::unionBounds(two), Rect(0, -100, 3360, 1080));
}

TEST(ScreenInventorySnapshot, MergeNumbersDetectionsByDisplayThenWindows) {
  const auto left = display({0, 0, 1440, 900}, 2, 3);
  const auto right = display({1440, 0, 1920, 1080}, 1, 2);
  std::vector<ScreenInventoryItem> windows;
  for (int i = 1; i <= 4; ++i) windows.push_back(itemAt("window-" + std::to_string(i), {100.0 * i, 50, 80, 60}, "windows"));
  const std::vector<AgentObservation> observations = {observationOf(left), observationOf(right)};
  const std::vector<ScreenInventorySnapshot> visual = {left, right};

  const auto merged = ScreenInventorySnapshot::merged("ui", "UI Elements", observations, visual, windows);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->items.size(), 9u);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(merged->items[k].id, "ui-" + std::to_string(k + 1));
  // Everything but the id is kept, in display order, windows last.
  auto unnumbered = [](ScreenInventoryItem item) {
    item.id.clear();
    return item;
  };
  const std::vector<ScreenInventoryItem> sources = {left.items[0],  left.items[1], left.items[2], right.items[0], right.items[1],
                                                    windows[0], windows[1], windows[2], windows[3]};
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(unnumbered(merged->items[k]), unnumbered(sources[k])) << k;
  EXPECT_EQ(merged->displayBounds, Rect(0, 0, 3360, 1080));
  EXPECT_EQ(merged->scaleFactor, 1);
  EXPECT_EQ(merged->pixelSize, (Size{3360, 1080}));
  EXPECT_EQ(merged->profileID, "ui");
  EXPECT_EQ(merged->profileName, "UI Elements");
}

TEST(ScreenInventorySnapshot, MergeScaleAndEmptyCases) {
  EXPECT_FALSE(ScreenInventorySnapshot::merged("ui", "UI Elements", {}, {}, {}));

  // One Retina display with nothing found still gives a snapshot.
  const AgentObservation retina{std::nullopt, {2880, 1800}, {0, 0, 1440, 900}, 2, std::nullopt};
  const auto alone = ScreenInventorySnapshot::merged("ui", "UI Elements", std::span(&retina, 1), {}, {});
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->items.empty());
  EXPECT_EQ(alone->displayBounds, Rect(0, 0, 1440, 900));
  EXPECT_EQ(alone->pixelSize, (Size{2880, 1800}));
  EXPECT_EQ(alone->scaleFactor, 2);

  // Scales of 0 or below are ignored; with only those the scale is 1.
  const std::vector<AgentObservation> odd = {{std::nullopt, {}, {0, 0, 100, 100}, 0, std::nullopt},
                                             {std::nullopt, {}, {100, 0, 100, 100}, -2, std::nullopt}};
  const auto unscaled = ScreenInventorySnapshot::merged("ui", "UI Elements", odd, {}, {});
  ASSERT_TRUE(unscaled);
  EXPECT_EQ(unscaled->scaleFactor, 1);
  EXPECT_EQ(unscaled->pixelSize, (Size{200, 100}));
  const std::vector<ScreenInventorySnapshot> mixed = {display({0, 0, 100, 100}, 0, 0), display({0, 0, 100, 100}, 1.5, 0)};
  EXPECT_EQ(ScreenInventorySnapshot::merged("ui", "UI Elements", odd, mixed, {})->scaleFactor, 1.5);

  // Window items alone cover their own boxes; degenerate bounds give nothing.
  const std::vector<ScreenInventoryItem> windows = {itemAt("window-1", {10, 20, 30, 40}, "windows")};
  EXPECT_EQ(ScreenInventorySnapshot::merged("ui", "UI Elements", {}, {}, windows)->displayBounds, Rect(10, 20, 30, 40));
  const AgentObservation flat{std::nullopt, {}, {0, 0, 1440, 0}, 1, std::nullopt};
  EXPECT_FALSE(ScreenInventorySnapshot::merged("ui", "UI Elements", std::span(&flat, 1), {}, {}));
}

TEST(ScreenInventoryProgress, FractionCompletedIsClamped) {
  EXPECT_FALSE(ScreenInventoryProgress("Scanning", "", -3, -1).fractionCompleted());
  EXPECT_FALSE(ScreenInventoryProgress("Scanning", "", 4, 0).fractionCompleted());
  EXPECT_EQ(ScreenInventoryProgress("Scanning", "", 3, 12).fractionCompleted(), 0.25);
  EXPECT_EQ(ScreenInventoryProgress("Scanning", "", 15, 12).fractionCompleted(), 1.0);
  EXPECT_EQ(ScreenInventoryProgress("Scanning", "", 0, 12).fractionCompleted(), 0.0);
}

TEST(ScreenInventoryError, DescribesTheMissingImage) {
  EXPECT_EQ(description(ScreenInventoryError::missingImageData), "screen inventory requires a captured image");
}

TEST(ScreenInventoryJSON, ItemFormAndRoundTrip) {
  ScreenInventoryItem item{"ui-1", "Send", {1, 2, 3, 4}, {5, 6, 7, 8}, {10, 20, 30, 40}, {25, 40}, "ui-inventory", {}};
  EXPECT_EQ(item.toJSON(), json::parse(R"({"id":"ui-1","label":"Send","boxNorm1000":[[1,2],[3,4]],
      "boxPixels":[[5,6],[7,8]],"desktopBox":[[10,20],[30,40]],"desktopPoint":[25,40],"sourceTaskID":"ui-inventory"})"));
  EXPECT_EQ(ScreenInventoryItem::fromJSON(item.toJSON()), item);

  item.previewImageData = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  EXPECT_EQ(item.toJSON()["previewImageData"], "iVBORw==");
  EXPECT_EQ(ScreenInventoryItem::fromJSON(item.toJSON()), item);

  auto broken = item.toJSON();
  broken["previewImageData"] = "not base64!";
  EXPECT_FALSE(ScreenInventoryItem::fromJSON(broken));
  for (const char* key : {"id", "label", "boxNorm1000", "boxPixels", "desktopBox", "desktopPoint", "sourceTaskID"}) {
    auto missing = item.toJSON();
    missing.erase(key);
    const auto decoded = ScreenInventoryItem::fromJSON(missing);
    ASSERT_FALSE(decoded) << key;
    EXPECT_EQ(decoded.error().code, DecodeError::Code::keyNotFound) << key;
  }
  auto flat = item.toJSON();
  flat["desktopBox"] = json::array({10, 20, 30, 40});
  EXPECT_FALSE(ScreenInventoryItem::fromJSON(flat));
}

TEST(ScreenInventoryJSON, SnapshotAndProgressRoundTrip) {
  auto snapshot = display({1440, 0, 1512, 982}, 2, 2);
  const json encoded = snapshot.toJSON();
  EXPECT_EQ(encoded["pixelSize"], json::parse("[3024, 1964]"));
  EXPECT_EQ(encoded["displayBounds"], json::parse("[[1440, 0], [1512, 982]]"));
  EXPECT_EQ(encoded["scaleFactor"], 2);
  EXPECT_EQ(encoded["items"].size(), 2u);
  EXPECT_EQ(ScreenInventorySnapshot::fromJSON(encoded), snapshot);
  auto badItem = encoded;
  badItem["items"][1].erase("label");
  EXPECT_FALSE(ScreenInventorySnapshot::fromJSON(badItem));

  const ScreenInventoryProgress counted("Scanning", "display 1 of 2", 3, 12, 7);
  EXPECT_EQ(counted.toJSON(), json::parse(R"({"title":"Scanning","detail":"display 1 of 2","completedUnits":3,
      "totalUnits":12,"itemCount":7})"));
  EXPECT_EQ(ScreenInventoryProgress::fromJSON(counted.toJSON()), counted);
  const ScreenInventoryProgress open("Capturing", "", 0, 0);
  EXPECT_FALSE(open.toJSON().contains("itemCount"));
  EXPECT_EQ(ScreenInventoryProgress::fromJSON(open.toJSON()), open);
  // Negative counts read back raised to 0, as the initialiser stores them.
  const auto negative = ScreenInventoryProgress::fromJSON(
      json::parse(R"({"title":"t","detail":"d","completedUnits":-3,"totalUnits":-1})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->completedUnits, 0);
  EXPECT_EQ(negative->totalUnits, 0);
}

}  // namespace
}  // namespace orvane
