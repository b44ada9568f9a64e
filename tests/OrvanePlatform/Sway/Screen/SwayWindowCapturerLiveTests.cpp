// The sway window capturer against a real headless sway: where sway captures
// windows on their own (1.12 from the desktop root, with ORVANE_TEST_SWAY=root)
// a window is read as it draws itself, whole under a window that covers it;
// where it does not (Debian's 1.7), or where sway's toplevel list cannot tell
// the window from another, the screen is read and what covers it is grey.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvanePlatform/Sway/Screen/SwayWindowCapturer.h"
#include "OrvanePlatform/Sway/Windows/SwayWindowEnumerator.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::SwaySession;
using RGB = std::array<std::uint8_t, 3>;

constexpr RGB blue{0x33, 0x66, 0xCC};
constexpr RGB grey{0x80, 0x80, 0x80};

// A sway of this binary's own, started once, without XWayland: these tests
// need none, and the machine's X displays are shared by every session on it.
std::expected<SwaySession*, std::string> sharedSway() {
  static const auto started = SwaySession::start(
      {.xwayland = false, .extraConfig = {"for_window [title=\"^float\"] floating enable"}});
  if (!started) return std::unexpected(started.error());
  return started->get();
}

RGB rgbAt(const CapturedImage& image, int x, int y) {
  const auto rows = image.handle.pixelRows();
  if (!rows || !rows->isWellFormed() || x >= rows->width || y >= rows->height) return {0, 0, 0};
  const auto p = rows->rgba(x, y);
  return {p[0], p[1], p[2]};
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SwayWindowCapturerLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    auto session = sharedSway();
    ASSERT_TRUE(session) << session.error();
    sway_ = *session;
    tree_ = std::make_shared<SwayTreeReader>(sway_->swaySocket());
    auto connection = WaylandConnection::open(sway_->waylandSocket());
    ASSERT_TRUE(connection) << connection.error().message;
    windowCapture_ = (*connection)->offers("ext_foreign_toplevel_image_capture_source_manager_v1");
  }

  // The test client, floating at `x`, `y` with its frame (found by its title:
  // a client of a sway in another pid namespace has no pid in the tree).
  std::optional<ChildProcess> client(const std::string& title, const std::string& colour, int x, int y, int width,
                                     int height, const std::vector<std::string>& more = {}) {
    ChildProcess::Options options;
    options.argv = {ORVANE_WLCLIENT_PATH, "--title", title, "--colour", colour, "--size",
                    std::to_string(width) + "x" + std::to_string(height)};
    options.argv.insert(options.argv.end(), more.begin(), more.end());
    options.environment = sway_->clientEnvironment();
    options.environment.push_back({"QT_QPA_PLATFORM", "wayland"});
    options.environment.push_back({"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"});
    options.captureStdout = true;
    auto process = ChildProcess::start(std::move(options));
    if (!process) {
      ADD_FAILURE() << process.error();
      return std::nullopt;
    }
    std::optional<std::string> ready;
    while ((ready = process->readLine(10s)) && !ready->starts_with("ready")) {
    }
    if (!ready) {
      ADD_FAILURE() << "the test client did not show its window";
      return std::nullopt;
    }
    const std::string criteria = "[title=\"^" + title + "$\"] ";
    EXPECT_TRUE(sway_->command(criteria + "move absolute position " + std::to_string(x) + " " + std::to_string(y)));
    EXPECT_TRUE(waitUntil([&] {
      auto layout = tree_->layout();
      if (!layout) return false;
      for (const auto& w : layout->windows) {
        if (w.title == title && w.frame.origin == Point{double(x), double(y)}) return true;
      }
      return false;
    }));
    return std::move(*process);
  }

  std::optional<WindowInfo> listed(const std::string& title) {
    SwayWindowEnumerator enumerator(tree_);
    for (const auto& w : enumerator.windows()) {
      if (w.title == title) return w;
    }
    return std::nullopt;
  }

  SwaySession* sway_ = nullptr;
  std::shared_ptr<SwayTreeReader> tree_;
  bool windowCapture_ = false;
};

TEST_F(SwayWindowCapturerLiveTest, ACoveredWindowIsReadWholeWhereSwayCapturesWindows) {
  auto below = client("float own pixels", "#3366CC", 100, 150, 300, 200);
  ASSERT_TRUE(below);
  auto cover = client("float own pixels cover", "#CC3333", 100 + 152, 100, 300, 300);
  ASSERT_TRUE(cover);
  auto info = listed("float own pixels");
  ASSERT_TRUE(info);
  SwayWindowCapturer capturer(0.5, tree_, sway_->waylandSocket());
  auto image = capturer.snapshot(*info);
  ASSERT_TRUE(image) << "capture failed";
  const auto rows = image->handle.pixelRows();
  ASSERT_TRUE(rows);
  if (windowCapture_) {
    // What the window draws, at one pixel per point, without sway's frame,
    // its own colour where the other window lies over it.
    EXPECT_EQ(rows->width, 300);
    EXPECT_EQ(rows->height, 200);
    EXPECT_FALSE(image->content);
    EXPECT_DOUBLE_EQ(image->coverage, 1.0);
    EXPECT_EQ(rgbAt(*image, 250, 150), blue);
    EXPECT_EQ(rgbAt(*image, 50, 150), blue);
    EXPECT_EQ(rgbAt(*image, 299, 199), blue);
  } else {
    // The screen's read: sway's frame around it, the covered half grey.
    EXPECT_EQ(rows->width, int(info->frame.width()));
    ASSERT_TRUE(image->content);
    EXPECT_LT(image->coverage, 0.6);
    EXPECT_EQ(rgbAt(*image, image->content->x + 250, image->content->y + 150), grey);
    EXPECT_EQ(rgbAt(*image, image->content->x + 50, image->content->y + 150), blue);
  }
}

// On a turned output the window is still read the way it is shown: its red
// bar, 80 × 20, in its bottom-right corner.
TEST_F(SwayWindowCapturerLiveTest, AWindowOnATurnedOutputIsReadUpright) {
  constexpr RGB red{0xCC, 0x33, 0x33};
  auto painted = client("float turned", "#3366CC", 100, 150, 300, 200, {"--marker", "#CC3333"});
  ASSERT_TRUE(painted);
  struct Restore {
    SwaySession* sway;
    ~Restore() { (void)sway->command("output HEADLESS-1 transform normal scale 1"); }
  } restore{sway_};
  SwayWindowCapturer capturer(0.5, tree_, sway_->waylandSocket());
  for (const char* transform : {"90", "180", "flipped-270"}) {
    SCOPED_TRACE(std::string("transform ") + transform);
    ASSERT_TRUE(sway_->command(std::string("output HEADLESS-1 transform ") + transform));
    ASSERT_TRUE(sway_->command("[title=\"^float turned$\"] move absolute position 100 150"));
    std::this_thread::sleep_for(200ms);  // a frame drawn the new way round
    auto info = listed("float turned");
    ASSERT_TRUE(info);
    auto image = capturer.snapshot(*info);
    ASSERT_TRUE(image);
    const auto area = image->content.value_or(CapturedImage::Region{0, 0, 300, 200});
    const int right = area.x + 299, bottom = area.y + 199;
    EXPECT_EQ(rgbAt(*image, right - 5, bottom - 5), red);
    EXPECT_EQ(rgbAt(*image, right - 75, bottom - 5), red);
    EXPECT_EQ(rgbAt(*image, right - 5, bottom - 30), blue);
    EXPECT_EQ(rgbAt(*image, area.x + 5, area.y + 100), blue);
  }
}

// Two windows of one app with one title are one name in sway's toplevel list:
// neither is taken for the other, each is read from the screen.
TEST_F(SwayWindowCapturerLiveTest, WindowsOfOneNameAreReadFromTheScreen) {
  auto first = client("float twin", "#3366CC", 60, 120, 240, 160);
  ASSERT_TRUE(first);
  auto info = listed("float twin");
  ASSERT_TRUE(info);
  auto second = ChildProcess::start({ORVANE_WLCLIENT_PATH, "--title", "float twin", "--colour", "#20A040"},
                                    [&] {
                                      auto env = sway_->clientEnvironment();
                                      env.push_back({"QT_QPA_PLATFORM", "wayland"});
                                      env.push_back({"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"});
                                      return env;
                                    }());
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(waitUntil([&] {
    auto layout = tree_->layout();
    int twins = 0;
    if (layout) {
      for (const auto& w : layout->windows) twins += w.title == "float twin";
    }
    return twins == 2;
  }));
  SwayWindowCapturer capturer(0.5, tree_, sway_->waylandSocket());
  auto image = capturer.snapshot(*info);
  ASSERT_TRUE(image) << "capture failed";
  // The screen's read, cut to this window's frame, with sway's frame in it.
  ASSERT_TRUE(image->content);
  const auto rows = image->handle.pixelRows();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->width, int(info->frame.width()));
}

}  // namespace
}  // namespace orvane
