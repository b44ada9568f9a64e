// The inventory scanner and provider over the native runner with the test
// double, on a real capture of windows drawn on a private X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Grounding/LocateAnythingScreenInventoryProvider.h"
#include "OrvaneKit/Grounding/ScreenInventoryWindowMapper.h"
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/support/GeometryPrinting.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/XvfbScreenshot.h"

namespace orvane {
namespace {

using nlohmann::json;
using test::TestWindow;
using test::XvfbDisplay;

// 1120 × 700 is a whole number of 28-pixel blocks and below the runner's
// downscale threshold, so the model frame is the image itself and the
// double's boxes are image pixels.
constexpr int width = 1120;
constexpr int height = 700;

json box(const Rect& r) { return json::array({r.minX(), r.minY(), r.maxX(), r.maxY()}); }

class InventoryScanLive : public ::testing::Test {
protected:
  void SetUp() override {
    XvfbDisplay::Options options;
    options.width = width;
    options.height = height;
    auto started = XvfbDisplay::start(options);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    connection_ = server_->connect();
    ASSERT_TRUE(connection_);
    // No window manager: every window sits exactly where it is asked.
    for (const auto& [rect, colour] : {std::pair{send, 0x2060C0ul}, {search, 0xC04020ul}, {tab, 0x20A040ul}}) {
      auto window = TestWindow::create(connection_.get(), {.geometry = rect, .background = colour});
      ASSERT_TRUE(window) << window.error();
      windows_.push_back(std::move(*window));
    }
    XSync(connection_.get(), False);
    auto png = test::rootScreenshotPNG(server_->name(), width, height);
    ASSERT_TRUE(png) << png.error();
    png_ = std::move(*png);

    char folder[] = "/tmp/orvane-inventory-XXXXXX";
    dir_ = mkdtemp(folder);
    // One reply per category batch; the third batch repeats the first box
    // under another case, which de-duplication removes across batches.
    std::ofstream(dir_ / "model.json") << json{
        {"replies",
         {{{"match", "button</c>icon"},
           {"reply", json{{"detections", {{{"label", "button"}, {"box", box(send)}}}}}.dump()}},
          {{"match", "checkbox</c>"},
           {"reply", json{{"detections", {{{"label", " search field "}, {"box", box(search)}}}}}.dump()}},
          {{"match", "tab</c>toolbar"},
           {"reply", json{{"detections", {{{"label", "tab"}, {"box", box(tab)}}, {{"label", "Button"}, {"box", box(send)}}}}}
                         .dump()}}}},
        {"defaultReply", R"({"detections":[]})"}}
                                                  .dump();
    ::chmod(ORVANE_LA_DOUBLE, 0755);
    auto runner = LocateAnythingNativeRunner::open(dir_ / "model.json", {}, std::filesystem::path(ORVANE_LA_DOUBLE));
    ASSERT_TRUE(runner) << runner.error().description();
    runner_ = std::move(*runner);
  }

  void TearDown() override {
    windows_.clear();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  const Rect send{100, 80, 140, 40};
  const Rect search{400, 200, 280, 56};
  const Rect tab{700, 560, 210, 70};
  std::unique_ptr<XvfbDisplay> server_;
  DisplayHandle connection_;
  std::vector<std::unique_ptr<TestWindow>> windows_;
  std::vector<std::uint8_t> png_;
  std::filesystem::path dir_;
  std::shared_ptr<LocateAnythingNativeRunner> runner_;
};

void expectNear(const Rect& actual, const Rect& expected, double tolerance = 1e-6) {
  EXPECT_NEAR(actual.minX(), expected.minX(), tolerance) << testing::PrintToString(actual);
  EXPECT_NEAR(actual.minY(), expected.minY(), tolerance) << testing::PrintToString(actual);
  EXPECT_NEAR(actual.width(), expected.width(), tolerance) << testing::PrintToString(actual);
  EXPECT_NEAR(actual.height(), expected.height(), tolerance) << testing::PrintToString(actual);
}

TEST_F(InventoryScanLive, ItemsLandOnTheDrawnWindows) {
  LocateAnythingScreenInventoryProvider provider(runner_, 4);
  std::vector<int> announced;
  // The capture is a Retina-like display: 560 × 350 points at (1440, 100), scale 2.
  const AgentObservation observation{png_, {width, height}, {1440, 100, 560, 350}, 2, std::nullopt};
  const auto snapshot = provider.inventory(observation, LocateAnythingInventoryProfile::ui(),
                                           [&](int k, int n, const LocateAnythingRequest&) {
                                             EXPECT_EQ(n, 5);
                                             announced.push_back(k);
                                           });
  ASSERT_TRUE(snapshot) << description(snapshot.error());
  EXPECT_EQ(announced, (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_EQ(snapshot->items.size(), 3u);
  const std::vector<std::pair<std::string, Rect>> expected = {{"button", send}, {"search field", search}, {"tab", tab}};
  const std::vector<std::uint32_t> colours = {0x2060C0, 0xC04020, 0x20A040};
  const auto image = LibpngImageCodec().decode(png_);
  ASSERT_TRUE(image);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& item = snapshot->items[i];
    SCOPED_TRACE(item.label);
    EXPECT_EQ(item.id, "ui-" + std::to_string(i + 1));
    EXPECT_EQ(item.label, expected[i].first);
    EXPECT_EQ(item.sourceTaskID, "ui-inventory");
    const Rect& drawn = expected[i].second;
    expectNear(item.boxPixels, drawn);
    expectNear(item.desktopBox, {1440 + drawn.minX() / 2, 100 + drawn.minY() / 2, drawn.width() / 2, drawn.height() / 2});
    // The captured pixel under the item's centre is the window drawn there.
    const auto* pixel = &image->pixels[image->offset(static_cast<int>(item.boxPixels.midX()),
                                                     static_cast<int>(item.boxPixels.midY()))];
    EXPECT_EQ((std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2], colours[i]);
  }
}

TEST_F(InventoryScanLive, TwoDisplaysDeclaredOnOneCaptureMergeWithWindows) {
  LocateAnythingScreenInventoryProvider provider(runner_, 4);
  const AgentObservation left{png_, {width, height}, {0, 0, 1120, 700}, 1, std::nullopt};
  const AgentObservation right{png_, {width, height}, {1120, 0, 560, 350}, 2, std::nullopt};
  const auto first = provider.inventory(left, LocateAnythingInventoryProfile::ui(), std::stop_token{});
  const auto second = provider.inventory(right, LocateAnythingInventoryProfile::ui(), std::stop_token{});
  ASSERT_TRUE(first && second);

  WindowInfo editor;
  editor.windowID = 7;
  editor.pid = 4000;
  editor.appName = "Editor";
  editor.title = "notes";
  editor.frame = {1200, 20, 300, 200};
  editor.isOnScreen = true;
  const std::vector<AgentObservation> observations = {left, right};
  const std::vector<Rect> displays = {left.displayBounds, right.displayBounds};
  const Rect covered = ScreenInventorySnapshot::unionBounds(displays);
  const auto windows = ScreenInventoryWindowMapper::items(std::vector{editor}, covered, {}, {});
  ASSERT_EQ(windows.size(), 1u);
  const std::vector<ScreenInventorySnapshot> visual = {*first, *second};
  const auto merged = ScreenInventorySnapshot::merged("ui", "UI Elements", observations, visual, windows);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->displayBounds, Rect(0, 0, 1680, 700));
  EXPECT_EQ(merged->scaleFactor, 1);
  EXPECT_EQ(merged->pixelSize, (Size{1680, 700}));
  ASSERT_EQ(merged->items.size(), 7u);
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(merged->items[k].id, "ui-" + std::to_string(k + 1));
  expectNear(merged->items[0].desktopBox, send);
  expectNear(merged->items[3].desktopBox, {1120 + send.minX() / 2, send.minY() / 2, send.width() / 2, send.height() / 2});
  EXPECT_EQ(merged->items[6].label, "Window: Editor - notes");
  EXPECT_EQ(merged->items[6].sourceTaskID, "windows");
  EXPECT_EQ(merged->sourceCounts(), (std::map<std::string, int>{{"ui-inventory", 6}, {"windows", 1}}));
}

}  // namespace
}  // namespace orvane
