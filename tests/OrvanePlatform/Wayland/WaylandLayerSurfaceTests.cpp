/*
 * Shows pictures and takes clicks through WaylandLayerSurface on a real headless sway, and checks
 * them from outside. The suite starts one sway with two outputs and keeps it for its tests; each
 * test opens its own screen copier on it. Pictures are placed in layout coordinates, while pixel()
 * reads them back per output, so the tests translate between the two. Since sway draws in its own
 * time, colours are polled for with waitUntil() rather than read once. Clicks come from a
 * WaylandInjector and are counted in the surface's handler.
 */
#include "OrvanePlatform/Wayland/WaylandLayerSurface.h"

#include <linux/input-event-codes.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvanePlatform/Wayland/Screencopy/WlrScreencopy.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Frames carry alpha in the top byte; pixel() leaves it out, so this red is read back as 0xff0000.
constexpr std::uint32_t red = 0xffff0000;
constexpr std::uint32_t green = 0xff00ff00;

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock is looked at, so it runs at least once whatever the
  // timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Two outputs side by side: HEADLESS-1 (1440 × 900 at 0, 0) and HEADLESS-2
// (800 × 600 at 1440, 0), with nothing on either.
class WaylandLayerSurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ORVANE_SKIP_WITHOUT_SWAY();
    test::SwaySession::Options options;
    options.bar = false;
    options.xwayland = false;
    // Configured before the output exists, so that HEADLESS-2 has its size and place when
    // create_output makes it.
    options.extraConfig = {"output HEADLESS-2 resolution 800x600 position 1440 0"};
    auto session = test::SwaySession::start(options);
    ASSERT_TRUE(session) << session.error();
    sway_ = session->release();
    auto created = sway_->command("create_output");
    ASSERT_TRUE(created) << created.error();
  }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
  }

  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    ASSERT_TRUE(sway_);
    auto copier = WlrScreencopy::open(sway_->waylandSocket());
    ASSERT_TRUE(copier) << copier.error().message;
    screencopy_ = std::move(*copier);
    ASSERT_TRUE(waitUntil([&] { return screencopy_->outputs().size() == 2; })) << "sway made no second output";
  }

  // The pixel at (x, y) of an output, in its own points, as 0xRRGGBB.
  std::optional<std::uint32_t> pixel(const std::string& output, int x, int y) {
    auto frame = screencopy_->capture(output, std::nullopt, false);
    if (!frame || !frame->rows.isWellFormed()) return std::nullopt;
    // An inverted frame has its bottom row first: y 0 of 600 rows is then row 599.
    const int row = frame->yInverted ? frame->rows.height - 1 - y : y;
    const auto p = frame->rows.rgba(x, row);
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  bool shows(const std::string& output, int x, int y, std::uint32_t rgb, std::chrono::milliseconds timeout = 5s) {
    return waitUntil([&] { return pixel(output, x, y) == rgb; }, timeout);
  }

  // A frame of `width` × `height` points, its left half red, its right half green.
  static WaylandLayerSurface::Frame halves(int width, int height) {
    WaylandLayerSurface::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) frame.pixels[std::size_t(y) * width + x] = x < width / 2 ? red : green;
    }
    return frame;
  }

  static inline test::SwaySession* sway_ = nullptr;
  std::unique_ptr<WlrScreencopy> screencopy_;
};

// A picture across the seam shows each output its own part, at the place in
// the layout, and moving it takes it off the output it left.
TEST_F(WaylandLayerSurfaceTest, APictureAcrossTwoOutputsShowsEachItsPart) {
  auto surface = WaylandLayerSurface::start("orvane-test", {}, sway_->waylandSocket());
  ASSERT_TRUE(surface) << surface.error();
  (*surface)->show(Rect(1340, 100, 200, 100), halves(200, 100));
  // The picture covers x 1340 to 1539 and the seam is at 1440: its red columns land at 1340 to
  // 1439 of the first output, its green ones at 0 to 99 of the second.
  EXPECT_TRUE(shows("HEADLESS-1", 1345, 150, 0xff0000)) << "the left half is not on the first output";
  EXPECT_TRUE(shows("HEADLESS-1", 1435, 150, 0xff0000));
  EXPECT_TRUE(shows("HEADLESS-2", 5, 150, 0x00ff00)) << "the right half is not on the second output";
  EXPECT_TRUE(shows("HEADLESS-2", 95, 195, 0x00ff00));
  // An absence can only be watched for a while: the colour must not turn up within 300 ms.
  EXPECT_FALSE(shows("HEADLESS-2", 105, 150, 0x00ff00, 300ms)) << "the picture is wider than its place";
  EXPECT_FALSE(shows("HEADLESS-1", 1345, 95, 0xff0000, 300ms)) << "the picture starts above its place";

  // Moved wholly onto the second output: the first shows it no more.
  (*surface)->show(Rect(1640, 300, 200, 100), halves(200, 100));
  // Layout x 1640 is x 200 of the second output, so red spans 200 to 299 and green 300 to 399.
  EXPECT_TRUE(shows("HEADLESS-2", 205, 350, 0xff0000));
  EXPECT_TRUE(shows("HEADLESS-2", 395, 350, 0x00ff00));
  EXPECT_TRUE(waitUntil([&] { return pixel("HEADLESS-1", 1435, 150) != 0xff0000; })) << "the old part stayed";

  (*surface)->hide();
  EXPECT_TRUE(waitUntil([&] { return pixel("HEADLESS-2", 205, 350) != 0xff0000; })) << "hide left it on screen";
}

// Clicks go below by default; over the input region they come to the
// handler at their place in the layout, on either output.
TEST_F(WaylandLayerSurfaceTest, OnlyTheInputRegionTakesClicks) {
  // The handler refers to both, so they are declared before the surface and outlive it.
  std::mutex lock;
  std::vector<std::pair<Point, bool>> presses;
  auto surface = WaylandLayerSurface::start(
      "orvane-test",
      [&](Point at, std::uint32_t button, bool pressed) {
        std::lock_guard hold(lock);
        if (button == BTN_LEFT) presses.emplace_back(at, pressed);
      },
      sway_->waylandSocket());
  ASSERT_TRUE(surface) << surface.error();
  // The size is that of the whole layout, 1440 + 800 by 900, so moveTo() takes layout coordinates.
  auto injector = test::WaylandInjector::connect(sway_->waylandSocket(), 2240, 900);
  ASSERT_TRUE(injector) << injector.error();
  auto clickAt = [&](int x, int y) {
    (*injector)->moveTo(x, y);
    (*injector)->button(BTN_LEFT, true);
    (*injector)->button(BTN_LEFT, false);
    (*injector)->sync();
    (*surface)->sync();
  };
  auto count = [&] {
    std::lock_guard hold(lock);
    return presses.size();
  };

  (*surface)->show(Rect(1340, 100, 200, 100), halves(200, 100));
  // The picture has to be on screen first, or the count of zero below would prove nothing.
  ASSERT_TRUE(shows("HEADLESS-2", 5, 150, 0x00ff00));
  clickAt(1400, 150);
  EXPECT_EQ(count(), 0u) << "a surface without an input region took a click";

  (*surface)->setInputRegion({Rect(1340, 100, 200, 100)});
  (*surface)->sync();
  clickAt(1400, 150);
  clickAt(1500, 180);
  // Two clicks of a press and a release each, one on either output, make four events.
  ASSERT_TRUE(waitUntil([&] { return count() == 4; })) << count() << " button events";
  // Taken only after the wait, because count() locks the same mutex, which is not recursive.
  std::lock_guard hold(lock);
  EXPECT_EQ(presses[0], std::make_pair(Point{1400, 150}, true));
  EXPECT_EQ(presses[1], std::make_pair(Point{1400, 150}, false));
  EXPECT_EQ(presses[2], std::make_pair(Point{1500, 180}, true));
}

}  // namespace
}  // namespace orvane
