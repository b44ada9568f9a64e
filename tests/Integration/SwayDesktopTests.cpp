// The sway backend's desktop services against a real headless sway: the
// window list and raising, capture, dictation's typing and pasting, and the
// agent's clicks and typing, with the purpose-built client (it paints one
// known colour and reports the text and clicks it receives).
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Agent/InputAuditLog.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvanePlatform/Sway/HotKeys/SwayHotKeyTapSource.h"
#include "OrvanePlatform/Sway/Screen/SwayScreenObserver.h"
#include "OrvanePlatform/Sway/Screen/SwayWindowCapturer.h"
#include "OrvanePlatform/Sway/Windows/SwayAgentSeams.h"
#include "OrvanePlatform/Sway/Windows/SwayWindowEnumerator.h"
#include "OrvanePlatform/Sway/Windows/SwayWindowFocuser.h"
#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualInputPoster.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeyboardTyping.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "OrvaneSearch/OcrWindowDescriber.h"
#include "OrvaneSearch/WindowSearchRuntime.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::SwaySession;

// One client of the test session, with what it reported.
struct Client {
  // Reads take lines off the process's output for good, so a test has to wait for the client's
  // reports in the order they come.
  ChildProcess process;
  // sway's container id, which the tests put in `[con_id=…]` criteria. It stays 0 until the window
  // has been found in the tree.
  std::int64_t conID = 0;

  // The first line starting with `prefix` within `timeout` (lines before it
  // are skipped).
  std::optional<std::string> lineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout = 3s) {
    // One deadline covers all the reads and each read gets only the time left, so a client that
    // prints many other lines cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = process.readLine(left);
      // A read that gives no line ends the wait at once, even if some of the time remains.
      if (!line) return std::nullopt;
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  // Skips lines until one equals `expected`.
  bool saw(const std::string& expected, std::chrono::milliseconds timeout = 3s) {
    // Same deadline scheme as above, but the whole line must match: waiting for "click 150 100 1"
    // passes over "click 150 100 10". Reports that differ are dropped, so a later call cannot find
    // them.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = process.readLine(left);
      if (!line) return false;
      if (*line == expected) return true;
    }
    return false;
  }
};

// Each test has its own fixture and tree reader, but the sway session is shared. The workspace
// shown, the output's transform and the clipboard therefore carry over from one test to the next,
// and a test that changes what others build on has to put it back, as with `workspace 1` and the
// output's `transform normal`.
class SwayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    auto session = SwaySession::shared();
    // A fatal failure in SetUp keeps the test body from running, which is why the tests use
    // `sway_` and `tree_` without checking them.
    ASSERT_TRUE(session) << session.error();
    sway_ = *session;
    sway_->exportAsDefault();
    // One reader serves a test's enumerators, capturers, focusers and input targets, as well as
    // the test's own checks of the layout.
    tree_ = std::make_shared<SwayTreeReader>(sway_->swaySocket());
  }

  // The test client, floating (its title starts with "float") at `x`, `y`
  // with its frame, focused.
  std::optional<Client> client(const std::string& title, const std::string& colour, int x, int y, int width = 400,
                               int height = 300, const std::string& appID = "orvane-test-client",
                               const std::vector<std::string>& more = {}) {
    // Starts the client, waits for its "ready" line, finds its window by pid, then places and
    // focuses it. Every path that returns nothing has already recorded a failure, so callers need
    // only stop with ASSERT_TRUE.
    ChildProcess::Options options;
    // The prefix becomes part of the title: `client("listed", …)` shows up in the window list as
    // "float listed".
    options.argv = {ORVANE_WLCLIENT_PATH, "--title", "float " + title, "--colour", colour, "--size",
                    std::to_string(width) + "x" + std::to_string(height), "--app-id", appID};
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
    Client c{std::move(*process)};
    if (!c.lineStartingWith("ready", 10s)) {
      ADD_FAILURE() << "the test client did not show its window";
      return std::nullopt;
    }
    // The window is looked up by process, not by title, so two clients with the same title would
    // still be told apart.
    c.conID = conOf(c.process.pid());
    if (c.conID == 0) {
      ADD_FAILURE() << "the test client's window is not in the tree";
      return std::nullopt;
    }
    // In sway a semicolon ends the reach of the criteria, so `[con_id=…]` is repeated for `focus`.
    // After a comma the criteria would still hold.
    run("[con_id=" + std::to_string(c.conID) + "] move absolute position " + std::to_string(x) + " " +
        std::to_string(y) + "; [con_id=" + std::to_string(c.conID) + "] focus");
    // `x` and `y` are where the frame's corner goes, not the client area's. Tests that aim at a
    // point inside the client take its origin from the layout's `content` instead.
    waitUntil([&] {
      auto layout = tree_->layout();
      const SwayWindow* w = layout ? layout->window(c.conID) : nullptr;
      return w && w->frame.origin == Point{double(x), double(y)} && w->focused;
    });
    return c;
  }

  // Polls, because a process has no window until some time after it starts. Gives 0 when none
  // appears within `waitUntil`'s default 3 s, and the last one listed when the process has
  // several.
  std::int64_t conOf(pid_t pid) {
    std::int64_t found = 0;
    waitUntil([&] {
      auto layout = tree_->layout();
      // A tree that could not be read counts as "not yet" and is asked for again.
      if (!layout) return false;
      for (const auto& w : layout->windows) {
        if (w.pid == pid) found = w.conID;
      }
      return found != 0;
    });
    return found;
  }

  // ASSERT_TRUE needs a function returning void, and it leaves only this helper: a refused command
  // fails the test, but the caller's next line still runs. Tests follow most commands with a wait
  // for their effect.
  void run(const std::string& command) {
    auto ran = sway_->command(command);
    ASSERT_TRUE(ran) << ran.error();
  }

  template <class Condition>
  static bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 3s) {
    // The condition is tested before the clock, so it runs at least once whatever the timeout. The
    // clock is read only between tries, so a slow condition can run past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Lists the windows anew on each call. The result describes the window at that moment and does
  // not follow it afterwards, and no result means the window is no longer listed, which the tests
  // use to see that it has gone.
  std::optional<WindowInfo> listed(std::int64_t conID) {
    SwayWindowEnumerator enumerator(tree_);
    for (const auto& w : enumerator.windows()) {
      // The enumerator's window ids are sway's container ids, so the two compare directly.
      if (w.windowID == conID) return w;
    }
    return std::nullopt;
  }

  // Points at the shared session; the fixture does not own it and must not delete it.
  SwaySession* sway_ = nullptr;
  std::shared_ptr<SwayTreeReader> tree_;
};

// Counts from the image's top-left corner. An image without readable rows, or a point past the
// right or bottom edge, gives black, a colour no equality check in these tests expects, so such a
// read fails the comparison.
std::array<std::uint8_t, 3> rgbAt(const CapturedImage& image, int x, int y) {
  const auto rows = image.handle.pixelRows();
  if (!rows || !rows->isWellFormed() || x >= rows->width || y >= rows->height) return {0, 0, 0};
  const auto p = rows->rgba(x, y);
  return {p[0], p[1], p[2]};
}

TEST_F(SwayDesktopTest, NativeAndXWaylandWindowsAreListedAndRaisedAcrossWorkspaces) {
  auto native = client("listed", "#208040", 50, 80);
  ASSERT_TRUE(native);
  // The terminal lives as long as the command it runs, so `sleep 60` keeps the window up for the
  // test. `-class` sets the WM_CLASS that the names below are compared with.
  auto xterm = ChildProcess::start({"xterm", "-class", "OrvaneXTerm", "-T", "float xterm", "-e", "sleep", "60"},
                                   sway_->clientEnvironment());
  ASSERT_TRUE(xterm) << xterm.error();
  const std::int64_t xtermCon = conOf(xterm->pid());
  ASSERT_NE(xtermCon, 0) << "xterm never showed";

  // Both records are taken before any window is moved or closed. The xterm's is used again further
  // down, when it is no longer fresh.
  auto nativeInfo = listed(native->conID);
  auto xtermInfo = listed(xtermCon);
  ASSERT_TRUE(nativeInfo && xtermInfo);
  // A native window's app id serves as both names. For the xterm the second name is its class in
  // lower case.
  EXPECT_EQ(nativeInfo->appName, "orvane-test-client");
  EXPECT_EQ(nativeInfo->bundleID, "orvane-test-client");
  EXPECT_EQ(nativeInfo->title, "float listed");
  EXPECT_EQ(nativeInfo->pid, native->process.pid());
  EXPECT_TRUE(nativeInfo->isCapturable());
  EXPECT_EQ(xtermInfo->appName, "OrvaneXTerm");  // the WM_CLASS class
  EXPECT_EQ(xtermInfo->bundleID, "orvanexterm");
  EXPECT_EQ(xtermInfo->pid, xterm->pid());

  // On a workspace not shown: listed off screen, and raised by switching there.
  run("[con_id=" + std::to_string(native->conID) + "] move to workspace 7");
  // The record must already say "off screen" before the raise, or the check below would not show
  // that raising switches workspaces.
  ASSERT_TRUE(waitUntil([&] { return listed(native->conID) && !listed(native->conID)->isOnScreen; }));
  SwayWindowFocuser focuser(tree_);
  EXPECT_TRUE(focuser.raise(*listed(native->conID)));
  auto layout = tree_->layout();
  ASSERT_TRUE(layout);
  // Focus and visibility are checked separately: the window has to be the focused one and its
  // workspace the one on show.
  EXPECT_EQ(layout->focusedWindow()->conID, native->conID);
  EXPECT_TRUE(layout->window(native->conID)->visible);
  // The xterm was left behind when the other window moved, so this raise has to switch workspaces
  // again, in the other direction.
  EXPECT_TRUE(focuser.raise(*xtermInfo));
  EXPECT_EQ(tree_->layout()->focusedWindow()->conID, xtermCon);

  // A window that has gone is not raised.
  WindowInfo gone = *xtermInfo;
  xterm->stop();
  // Stopping the process and losing the window are two events. The stale record is tried only
  // after the tree has dropped the window.
  ASSERT_TRUE(waitUntil([&] { return !listed(xtermCon); }));
  EXPECT_FALSE(focuser.raise(gone));
  // Later tests open their windows in this same session, so the usual workspace is shown again.
  run("workspace 1");
}

TEST_F(SwayDesktopTest, CaptureGivesTheWindowsOwnPixelsAndGreysWhatCoversIt) {
  auto below = client("painted", "#3366CC", 100, 150, 300, 200);
  ASSERT_TRUE(below);
  auto info = listed(below->conID);
  ASSERT_TRUE(info);
  // The scale is 0.5, yet both branches below expect this small window at full size, 300 by 200
  // for its client area.
  SwayWindowCapturer capturer(0.5, tree_, sway_->waylandSocket());
  auto image = capturer.snapshot(*info);
  ASSERT_TRUE(image) << "capture failed";
  const auto rows = image->handle.pixelRows();
  ASSERT_TRUE(rows);
  // A connection of the test's own, opened only to ask what the compositor offers. The answer
  // decides which image to expect: the client area alone, or the whole frame read from the screen.
  auto wayland = WaylandConnection::open(sway_->waylandSocket());
  ASSERT_TRUE(wayland);
  const bool ownCapture = (*wayland)->offers("ext_foreign_toplevel_image_capture_source_manager_v1");
  if (ownCapture) {
    // sway captures the window on its own: what it draws, without its frame
    // (tests/OrvanePlatform/Sway/Screen reads it under a cover too).
    EXPECT_EQ(rows->width, 300);
    EXPECT_EQ(rows->height, 200);
    // A point in the right half of the window. The other branch later puts a cover over the same
    // point.
    EXPECT_EQ(rgbAt(*image, 250, 150), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
  } else {
    // The whole frame at one pixel per point, its client area inside it.
    EXPECT_EQ(rows->width, int(info->frame.width()));
    EXPECT_EQ(rows->height, int(info->frame.height()));
    // Coverage is the visible share of the window; 1.0 means that nothing lies over it.
    EXPECT_DOUBLE_EQ(image->coverage, 1.0);
    ASSERT_TRUE(image->content);
    EXPECT_EQ(image->content->width, 300);
    EXPECT_EQ(image->content->height, 200);
    // The client area's corner within the image. Adding it turns a point of the client into a
    // pixel of the frame's image.
    const int cx = image->content->x, cy = image->content->y;
    EXPECT_EQ(rgbAt(*image, cx + 250, cy + 150), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
    // The last pixel of a 300 by 200 area is (299, 199), so a region that is off by one shows
    // here.
    EXPECT_EQ(rgbAt(*image, cx + 299, cy + 199), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
    // The title bar above the client area is sway's, not the window's colour.
    EXPECT_NE(rgbAt(*image, cx + 250, cy / 2), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));

    // A floating window over its right half: those pixels are grey, the rest
    // still the window's, and the coverage says so.
    auto above = client("cover", "#CC3333", 100 + 152, 100, 300, 300);
    ASSERT_TRUE(above);
    auto covered = capturer.snapshot(*info);
    ASSERT_TRUE(covered);
    // The cover begins at x 252, which is 152 points into a frame that starts at 100 and is a
    // little over 300 wide, and it is tall enough to hide the rest of every row. About half stays
    // visible, and the limits leave room for the frame's borders.
    EXPECT_LT(covered->coverage, 0.6);
    EXPECT_GT(covered->coverage, 0.4);
    // Column 250 of the client lies under the cover and column 50 does not, so one image shows
    // both the grey fill and the window's own colour.
    EXPECT_EQ(rgbAt(*covered, cx + 250, cy + 150), (std::array<std::uint8_t, 3>{0x80, 0x80, 0x80}));
    EXPECT_EQ(rgbAt(*covered, cx + 50, cy + 150), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
  }

  // On a workspace not shown it cannot be read; gone, it has disappeared.
  run("[con_id=" + std::to_string(below->conID) + "] move to workspace 8");
  ASSERT_TRUE(waitUntil([&] { return !listed(below->conID)->isOnScreen; }));
  // `info` dates from when the window was on screen, so the refusal has to come from the window's
  // present state and not from the record.
  auto hidden = capturer.snapshot(*info);
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(std::holds_alternative<CaptureError::Uncapturable>(hidden.error().value));
  below->process.stop();
  // A hidden window and a closed one must give different errors, so the capture waits until the
  // window has left the list.
  ASSERT_TRUE(waitUntil([&] { return !listed(info->windowID); }));
  auto gone = capturer.snapshot(*info);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<CaptureError::WindowDisappeared>(gone.error().value));
}

TEST_F(SwayDesktopTest, TheAgentsObservationShowsTheOutputWithoutDenylistedWindows) {
  // Side by side, from x 100 and from x 600, each 300 wide: neither covers the other, so each can
  // be judged at its own middle.
  auto shown = client("observed", "#3366CC", 100, 150, 300, 200);
  auto secret = client("secret", "#CC3333", 600, 150, 300, 200, "orvane-test-secret");
  ASSERT_TRUE(shown && secret);
  // The list names the app id given to the second client above.
  SwayScreenObserver observer(0.5, {"orvane-test-secret"}, tree_, sway_->waylandSocket());
  auto observation = observer.observe({});
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->displayBounds, Rect(0, 0, sway_->width(), sway_->height()));
  // Whole-number halves, so this holds for an output whose sides are even.
  EXPECT_EQ(observation->pixelSize, Size(sway_->width() / 2, sway_->height() / 2));
  EXPECT_DOUBLE_EQ(observation->scaleFactor, 0.5);
  ASSERT_TRUE(observation->imageData);
  EXPECT_GT(observation->imageData->size(), 8u);
  auto image = LibpngImageCodec().decode(*observation->imageData);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, sway_->width() / 2);
  // Half-scale pixels: the shown window's middle is its colour, the
  // denylisted one's the flat fill.
  const auto at = [&](double x, double y) {
    // Takes a point of the layout and halves it to find its pixel: (250, 280) is read at (125,
    // 140). The three bytes from the offset on are red, green and blue.
    const std::size_t o = image->offset(int(x / 2), int(y / 2));
    return std::array<std::uint8_t, 3>{image->pixels[o], image->pixels[o + 1], image->pixels[o + 2]};
  };
  EXPECT_EQ(at(250, 280), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
  // This fill is 0x30, not the 0x80 that the window capturer puts over covered parts, so the two
  // kinds of blank can be told apart.
  EXPECT_EQ(at(750, 280), (std::array<std::uint8_t, 3>{0x30, 0x30, 0x30}));

  // One window alone: its frame, read where it is now.
  run("[con_id=" + std::to_string(shown->conID) + "] move absolute position 300 400");
  ASSERT_TRUE(waitUntil([&] { return listed(shown->conID)->frame.origin == Point{300, 400}; }));
  // Built from a window record instead of for the whole output. Its list is empty, yet the window
  // laid over it further down is expected to be blanked as well.
  SwayScreenObserver scoped(*listed(shown->conID), 0.5, {}, tree_, sway_->waylandSocket());
  auto one = scoped.observe({});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->displayBounds, listed(shown->conID)->frame);
  // A denylisted window over it is left out of the window's image too.
  run("[con_id=" + std::to_string(secret->conID) + "] move absolute position 480 500, focus");
  // The cover now starts at (480, 500), over the lower right of a window whose frame starts at
  // (300, 400). The `focus` after the comma, still under the same criteria, brings it to the
  // front.
  ASSERT_TRUE(waitUntil([&] { return listed(secret->conID)->frame.origin == Point{480, 500}; }));
  auto covered = scoped.observe({});
  ASSERT_TRUE(covered && covered->imageData);
  auto coveredImage = LibpngImageCodec().decode(*covered->imageData);
  ASSERT_TRUE(coveredImage);
  const Rect frame = covered->displayBounds;
  const auto inWindow = [&](double x, double y) {
    // Points are first made relative to the observed frame, then halved: with the frame at (300,
    // 400), (450, 530) is read at pixel (75, 65) and (560, 580) at (130, 90). The first lies left
    // of the cover, the second under it.
    const std::size_t o = coveredImage->offset(int((x - frame.origin.x) / 2), int((y - frame.origin.y) / 2));
    return std::array<std::uint8_t, 3>{coveredImage->pixels[o], coveredImage->pixels[o + 1], coveredImage->pixels[o + 2]};
  };
  EXPECT_EQ(inWindow(450, 530), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
  EXPECT_EQ(inWindow(560, 580), (std::array<std::uint8_t, 3>{0x30, 0x30, 0x30})) << "the denylisted window was shown";
  SwayScreenObserver refused(*listed(secret->conID), 0.5, {"orvane-test-secret"}, tree_, sway_->waylandSocket());
  // When the window to observe is itself on the list there is no observation at all, not a blanked
  // one.
  EXPECT_FALSE(refused.observe({}));
}

using RGB = std::array<std::uint8_t, 3>;

TEST_F(SwayDesktopTest, ARotatedOrMirroredOutputIsReadTheWayItIsShown) {
  // A blue window with a red bar, 80 × 20, in its bottom-right corner: read
  // the wrong way round, the bar lands in another corner or stands upright.
  const RGB blue{0x33, 0x66, 0xCC}, red{0xCC, 0x33, 0x33};
  // The extra arguments draw the bar. With two colours in one corner, each wrong turn or mirroring
  // changes what the probes below read.
  auto painted = client("rotated", "#3366CC", 100, 150, 300, 200, "orvane-test-client", {"--marker", "#CC3333"});
  ASSERT_TRUE(painted);
  struct Restore {
    SwaySession* sway;
    // Runs however the test ends, also when an ASSERT returns early. Otherwise the shared session
    // would stay turned for the tests that follow. The result is dropped because a destructor has
    // no way to hand it on.
    ~Restore() { (void)sway->command("output HEADLESS-1 transform normal scale 1"); }
  } restore{sway_};
  // The capturer, the observer and the executor are made once, before the output is first turned,
  // so they must cope with a transform that changes during their lifetime.
  SwayWindowCapturer capturer(0.5, tree_, sway_->waylandSocket());
  SwayScreenObserver observer(0.5, {}, tree_, sway_->waylandSocket());
  XTestActionExecutor::Parts parts;
  parts.poster = std::make_shared<VirtualInputPoster>(sway_->waylandSocket());
  parts.targets = std::make_shared<SwayInputTargets>(tree_);
  parts.windowOps = std::make_shared<SwayWindowOps>(SnapConfiguration{}, tree_);
  parts.raiser = std::make_shared<SwayWindowFocuser>(tree_);
  // An empty list: this executor refuses no application.
  parts.denylist = [] { return std::vector<std::string>{}; };
  XTestActionExecutor executor(std::move(parts));
  struct Row {
    std::string transform;
    bool quarter;  // the sides swap
    int scale;
  };
  // Each row starts from the state the row before it left, not from an upright output. The last
  // row goes back to normal, so the way back is tested too.
  const std::vector<Row> rows = {{"90", true, 1},       {"180", false, 1},       {"270", true, 1},
                                 {"flipped", false, 1}, {"flipped-90", true, 1}, {"90", true, 2},
                                 {"normal", false, 1}};
  for (const auto& [transform, quarter, scale] : rows) {
    SCOPED_TRACE("transform " + transform + " scale " + std::to_string(scale));
    run("output HEADLESS-1 transform " + transform + " scale " + std::to_string(scale));
    // The layout's size in points. A quarter turn swaps the sides and the scale divides them: an
    // output of 1200 by 800 would be 800 by 1200 at "90", and 400 by 600 at "90" with scale 2.
    const double across = (quarter ? sway_->height() : sway_->width()) / double(scale);
    const double down = (quarter ? sway_->width() : sway_->height()) / double(scale);
    const Rect output(0, 0, across, down);
    // Waits for the new bounds before placing the window, since the position that follows is meant
    // in the turned layout.
    ASSERT_TRUE(waitUntil([&] { return SwayScreenObserver::mainOutputBounds(sway_->waylandSocket()) == output; }));
    run("[con_id=" + std::to_string(painted->conID) + "] move absolute position 100 150");
    // The turn may have moved or resized the window, so both its place and its 300 by 200 client
    // area are awaited. The probes below count from those sizes.
    ASSERT_TRUE(waitUntil([&] {
      const auto w = listed(painted->conID);
      return w && w->frame.origin == Point{100, 150} && tree_->layout()->window(painted->conID)->content.size ==
                                                           Size{300, 200};
    }));
    std::this_thread::sleep_for(100ms);  // a frame drawn the new way round
    const Rect content = tree_->layout()->window(painted->conID)->content;

    // The window's capture: read from the screen, its frame's size with the
    // client area in it; through sway's own window capture (1.11 and later),
    // the client area alone. The bar where the window has it.
    auto image = capturer.snapshot(*listed(painted->conID));
    ASSERT_TRUE(image);
    const auto rows = image->handle.pixelRows();
    ASSERT_TRUE(rows);
    const Rect frame = listed(painted->conID)->frame;
    // Without a region the image is the client area itself, so the region starts at (0, 0). The
    // same probes then serve both kinds of capture.
    const auto area = image->content.value_or(CapturedImage::Region{0, 0, 300, 200});
    EXPECT_EQ(rows->width, image->content ? int(frame.width()) : 300);
    EXPECT_EQ(rows->height, image->content ? int(frame.height()) : 200);
    // The last column and row of the client area, not one past them.
    const int right = area.x + 299, bottom = area.y + 199;
    // In client points the bar spans x 220 to 299 and y 180 to 199. The probes fall at (294, 194)
    // and (224, 194), both in it, then (294, 169) above it and (204, 194) left of it. A bar
    // standing upright, 20 by 80, would fail the second and the third.
    EXPECT_EQ(rgbAt(*image, right - 5, bottom - 5), red);
    EXPECT_EQ(rgbAt(*image, right - 75, bottom - 5), red);
    EXPECT_EQ(rgbAt(*image, right - 5, bottom - 30), blue);
    EXPECT_EQ(rgbAt(*image, right - 95, bottom - 5), blue);
    EXPECT_EQ(rgbAt(*image, area.x + 5, area.y + 100), blue);

    // The agent's view of the output, at half scale: the same bar at the
    // window's place in the layout.
    auto observation = observer.observe({});
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->displayBounds, output);
    // Half the layout's size in points, not of the output's own pixels: at scale 2 that is a
    // quarter of the pixels along each side.
    EXPECT_EQ(observation->pixelSize, Size(output.width() / 2, output.height() / 2));
    auto shown = LibpngImageCodec().decode(*observation->imageData);
    ASSERT_TRUE(shown);
    const auto at = [&](double x, double y) {
      const std::size_t o = shown->offset(int(x / 2), int(y / 2));
      return RGB{shown->pixels[o], shown->pixels[o + 1], shown->pixels[o + 2]};
    };
    // Counted back from the client area's far corner: 40 and 10 give the middle of the 80 by 20
    // bar. The next probes lie above it, left of it, and in the bottom-left corner, where a
    // mirrored picture would show the bar.
    EXPECT_EQ(at(content.maxX() - 40, content.maxY() - 10), red);
    EXPECT_EQ(at(content.maxX() - 40, content.maxY() - 40), blue);
    EXPECT_EQ(at(content.maxX() - 120, content.maxY() - 10), blue);
    EXPECT_EQ(at(content.minX() + 40, content.maxY() - 10), blue);

    // Observed alone, the window is its frame, the bar still bottom right.
    SwayScreenObserver scoped(*listed(painted->conID), 1.0, {}, tree_, sway_->waylandSocket());
    auto one = scoped.observe({});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->displayBounds, listed(painted->conID)->frame);
    auto alone = LibpngImageCodec().decode(*one->imageData);
    ASSERT_TRUE(alone);
    // At scale 1.0 a point is a pixel, so the lookup below only subtracts the frame's origin. That
    // holds only if the image is as wide as the frame.
    ASSERT_EQ(alone->width, int(one->displayBounds.width()));
    const auto inWindow = [&](double x, double y) {
      const std::size_t o = alone->offset(int(x - one->displayBounds.minX()), int(y - one->displayBounds.minY()));
      return RGB{alone->pixels[o], alone->pixels[o + 1], alone->pixels[o + 2]};
    };
    EXPECT_EQ(inWindow(content.maxX() - 40, content.maxY() - 10), red);
    EXPECT_EQ(inWindow(content.maxX() - 40, content.maxY() - 40), blue);

    // The agent's click lands where it is aimed in the turned layout.
    EXPECT_TRUE(executor.execute(AgentAction::click({content.minX() + 150, content.minY() + 100}), {}).success);
    // The client reports the point in its own coordinates, (150, 100) being the middle of its
    // area. Each row's click line is used up here, so an earlier row's click cannot pass for this
    // one.
    EXPECT_TRUE(painted->saw("click 150 100 1"));
  }
}

TEST_F(SwayDesktopTest, DictatedTextIsTypedAndPastedAndTheClipboardRestored) {
  auto target = client("dictation", "#3366CC", 100, 150);
  ASSERT_TRUE(target);
  VirtualKeyboardTextTyper typer(sway_->waylandSocket());
  // Accented letters and a check mark go in along with plain ones, so the typing has to manage
  // characters beyond ASCII.
  ASSERT_TRUE(typer.typeText("plain words é ✓ ü", {}));
  EXPECT_TRUE(target->saw("text: plain words é ✓ ü")) << "the typed text did not arrive";

  // Someone else's copy is on the clipboard before the paste.
  auto other = std::make_shared<DataControlPasteboard>(sway_->waylandSocket());
  // Set through a pasteboard object other than the injector's, so the injector can restore the
  // text only by reading it from the clipboard first.
  ASSERT_TRUE(other->setText("kept before"));
  auto pasteboard = std::make_shared<DataControlPasteboard>(sway_->waylandSocket());
  PasteboardInjector injector(InjectStrategy::pasteAndRestore, pasteboard,
                              std::make_shared<VirtualKeyboardPastePoster>(sway_->waylandSocket()), nullptr);
  // The leading space belongs to the pasted text. The client reports its whole field, so the next
  // check expects the typed words followed by the pasted ones.
  ASSERT_TRUE(injector.insert(" pasted é ✓ ü", {}));
  EXPECT_TRUE(target->saw("text: plain words é ✓ ü pasted é ✓ ü")) << "the pasted text did not arrive";
  // The clipboard holds what it held before the paste.
  DataControlPasteboard reader(sway_->waylandSocket());
  // Read through a third object, so the answer is what the clipboard offers and not what one of
  // the two writers remembers. The client has already reported the paste by now.
  const auto contents = reader.contents();
  // The clipboard may offer its text under several types; only the UTF-8 one is compared.
  const auto text = std::ranges::find_if(contents, [](const auto& t) { return t.type == "text/plain;charset=utf-8"; });
  ASSERT_NE(text, contents.end());
  EXPECT_EQ(std::string(text->data.begin(), text->data.end()), "kept before");
}

// A reader that stops reading (a paste piped into a program that reads
// nothing) holds our clipboard's one thread only for a bounded time.
TEST_F(SwayDesktopTest, AReaderThatStopsReadingDoesNotHoldTheClipboard) {
  auto pasteboard = std::make_shared<DataControlPasteboard>(sway_->waylandSocket());
  // 8 << 20 is 8,388,608 bytes, far more than a pipe holds, so the transfer cannot finish by being
  // buffered.
  ASSERT_TRUE(pasteboard->setText(std::string(8 << 20, 'x')));
  test::ChildProcess::Options options;
  // `sleep` never reads its input: first the pipe to it fills, then wl-paste stops reading, and
  // the write on our side stalls.
  options.argv = {"sh", "-c", "wl-paste --no-newline | sleep 10"};
  options.environment = sway_->clientEnvironment();
  auto reader = test::ChildProcess::start(std::move(options));
  ASSERT_TRUE(reader) << reader.error();
  // Long enough for the request to reach us and the pipes to fill.
  std::this_thread::sleep_for(500ms);
  // The second copy is timed while the first is still stuck. It must come through in under 4 s,
  // well before the 10 s after which the reader would end by itself.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(pasteboard->setText("next"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s) << "the clipboard waited for the reader";
  reader->stop();
}

TEST_F(SwayDesktopTest, AnAgentClickLandsOnTheClientAndTypedTextArrives) {
  auto target = client("agent", "#3366CC", 200, 150);
  ASSERT_TRUE(target);
  auto layout = tree_->layout();
  ASSERT_TRUE(layout);
  // The client area's origin in the layout. Adding an offset aims the click, and the client
  // reports that same offset back: content + (300, 200) arrives as "click 300 200".
  const Rect content = layout->window(target->conID)->content;
  XTestActionExecutor::Parts parts;
  parts.poster = std::make_shared<VirtualInputPoster>(sway_->waylandSocket());
  parts.targets = std::make_shared<SwayInputTargets>(tree_);
  parts.windowOps = std::make_shared<SwayWindowOps>(SnapConfiguration{}, tree_);
  parts.raiser = std::make_shared<SwayWindowFocuser>(tree_);
  parts.denylist = [] { return std::vector<std::string>{}; };
  XTestActionExecutor executor(std::move(parts));

  const auto clicked = executor.execute(AgentAction::click({content.minX() + 300, content.minY() + 200}), {});
  EXPECT_TRUE(clicked.success) << clicked.note;
  EXPECT_TRUE(target->saw("click 300 200 1")) << "the click did not land where it was aimed";
  // The line edit in the corner takes the keyboard again.
  executor.execute(AgentAction::click({content.minX() + 20, content.minY() + 10}), {});
  const auto typed = executor.execute(AgentAction::typeText("agent typed ✓"), {});
  EXPECT_TRUE(typed.success) << typed.note;
  EXPECT_TRUE(target->saw("text: agent typed ✓")) << "the typed text did not arrive";

  // Into a denylisted application nothing goes.
  XTestActionExecutor::Parts denied;
  denied.poster = std::make_shared<VirtualInputPoster>(sway_->waylandSocket());
  denied.targets = std::make_shared<SwayInputTargets>(tree_);
  denied.windowOps = std::make_shared<SwayWindowOps>(SnapConfiguration{}, tree_);
  denied.raiser = std::make_shared<SwayWindowFocuser>(tree_);
  // The app id `client()` gives when none is passed, so the list names the very window that took
  // the clicks above.
  denied.denylist = [] { return std::vector<std::string>{"orvane-test-client"}; };
  XTestActionExecutor guarded(std::move(denied));
  // A point well inside the 400 by 300 client area: it would be reported if the click were let
  // through.
  const auto refused = guarded.execute(AgentAction::click({content.minX() + 100, content.minY() + 100}), {});
  EXPECT_FALSE(refused.executed);
  // Waiting for the "text:" line above used up any report of the click into the line edit, so a
  // line found now could come only from the refused click.
  EXPECT_FALSE(target->lineStartingWith("click", 300ms));
}

// Wayland has no listen-only tap on everyone's input: the client that got
// the events stands for it here, and the log must hold every event posted,
// in order, with the key records an observer would claim.
TEST_F(SwayDesktopTest, TheInputAuditRecordsWhatTheVirtualPointerAndKeyboardPost) {
  auto target = client("audited", "#3366CC", 200, 150);
  ASSERT_TRUE(target);
  const Rect content = tree_->layout()->window(target->conID)->content;
  const auto executorFor = [&](std::vector<std::string> denylist) {
    // Each executor gets its own poster and seams. What the two share in this test is the log.
    XTestActionExecutor::Parts parts;
    parts.poster = std::make_shared<VirtualInputPoster>(sway_->waylandSocket());
    parts.targets = std::make_shared<SwayInputTargets>(tree_);
    parts.windowOps = std::make_shared<SwayWindowOps>(SnapConfiguration{}, tree_);
    parts.raiser = std::make_shared<SwayWindowFocuser>(tree_);
    // The list is copied into the function because the executor calls it after `executorFor` has
    // returned.
    parts.denylist = [denylist] { return denylist; };
    return std::make_unique<XTestActionExecutor>(std::move(parts));
  };
  auto executor = executorFor({});
  auto log = std::make_shared<InputAuditLog>([] { return std::chrono::system_clock::now(); });
  // Attached before the first action, so the first event posted is number 1 in the log.
  executor->setAuditLog(log);

  const Point button{content.minX() + 300, content.minY() + 200}, field{content.minX() + 20, content.minY() + 10};
  ASSERT_TRUE(executor->execute(AgentAction::click(button), {}).success);
  EXPECT_TRUE(target->saw("click 300 200 1"));
  ASSERT_TRUE(executor->execute(AgentAction::click(field), {}).success);
  // Three cases in one text: a plain letter, a capital that needs Shift, and a letter outside
  // ASCII.
  ASSERT_TRUE(executor->execute(AgentAction::typeText("aB\u00E9"), {}).success);
  EXPECT_TRUE(target->saw("text: aB\u00E9"));

  const auto at = [](Point p) { return " @" + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); };
  // Fourteen events in all: three for each click, two for each character, and Shift going down and
  // up around the capital.
  const std::vector<std::string> expected = {
      "mouse 5" + at(button), "mouse 1" + at(button), "mouse 2" + at(button),  // move, press, release
      "mouse 5" + at(field),  "mouse 1" + at(field),  "mouse 2" + at(field),
      "char 'a' down",        "char 'a' up",          "key 56 down",  // Shift for the capital
      "char 'B' down",        "char 'B' up",          "key 56 up",
      "char '\u00E9' down",   "char '\u00E9' up",
  };
  const auto posted = log->snapshot().posted;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < posted.size(); ++i) {
    // Numbers start at 1 and have no gaps, so a lost or doubled event shows even where the labels
    // look alike.
    EXPECT_EQ(posted[i].seq, i + 1);
    labels.push_back(posted[i].label);
  }
  EXPECT_EQ(labels, expected);
  // The keys wait for an observer with the symbols they type.
  const auto now = std::chrono::steady_clock::now();
  // Claims the waiting key record that fits the kind and the key code. When none fits it gives {0,
  // 0}, which no posted event can match because numbering starts at 1.
  const auto claimed = [&](std::string_view kind, std::int64_t keycode) {
    auto key = log->claimKey(kind, keycode, now);
    return key ? std::pair{key->seq, key->keysym} : std::pair<std::uint64_t, std::uint32_t>{0, 0};
  };
  // The numbers follow from the list above: six mouse events come first, so 'a' goes down as 7,
  // Shift as 9, 'B' down as 10 and up as 11. Shift types nothing and has symbol 0.
  EXPECT_EQ(claimed("keyDown", 0), (std::pair<std::uint64_t, std::uint32_t>{7, 'a'}));
  EXPECT_EQ(claimed("flagsChanged", 56), (std::pair<std::uint64_t, std::uint32_t>{9, 0}));
  EXPECT_EQ(claimed("keyDown", 11), (std::pair<std::uint64_t, std::uint32_t>{10, 'B'}));
  EXPECT_EQ(claimed("keyUp", 11), (std::pair<std::uint64_t, std::uint32_t>{11, 'B'}));

  // A refused action posts nothing and records nothing; a detached log
  // records no more.
  auto guarded = executorFor({"orvane-test-client"});
  guarded->setAuditLog(log);
  // This executor writes to the same log, so anything it posted would raise the count checked
  // below.
  EXPECT_FALSE(guarded->execute(AgentAction::click(button), {}).executed);
  executor->setAuditLog(nullptr);
  // Typing still works without a log: the client gets the "c" after the text it already had.
  ASSERT_TRUE(executor->execute(AgentAction::typeText("c"), {}).success);
  EXPECT_TRUE(target->saw("text: aB\u00E9c"));
  // Still fourteen: neither the refused click nor the "c" was added, and the four claims above
  // took nothing out of the posted list.
  EXPECT_EQ(log->snapshot().posted.size(), expected.size());
  EXPECT_FALSE(target->lineStartingWith("click", 300ms));
}

TEST_F(SwayDesktopTest, SearchFindsAndRaisesANativeTerminalByItsContent) {
  // A native terminal and an XWayland one, each showing its own words.
  auto foot = ChildProcess::start({"foot", "-T", "float notes", "-W", "70x8", "sh", "-c",
                                   "printf 'dentist appointment thursday\\ninsurance card\\n'; sleep 60"},
                                  sway_->clientEnvironment());
  ASSERT_TRUE(foot) << foot.error();
  auto xterm = ChildProcess::start({"xterm", "-T", "float ledger", "-geometry", "70x8", "-e", "sh", "-c",
                                    "printf 'quarterly invoice\\nfor the bakery\\n'; sleep 60"},
                                   sway_->clientEnvironment());
  ASSERT_TRUE(xterm) << xterm.error();
  // The windows are found by process, since the terminals choose their own app id and class here.
  const std::int64_t footCon = conOf(foot->pid()), xtermCon = conOf(xterm->pid());
  ASSERT_TRUE(footCon && xtermCon);
  run("[con_id=" + std::to_string(footCon) + "] move absolute position 40 60");
  run("[con_id=" + std::to_string(xtermCon) + "] move absolute position 700 400");
  std::this_thread::sleep_for(300ms);  // both terminals draw their lines

  WindowSearchConfiguration section = WindowSearchConfiguration::defaultValue();
  section.enabled = true;
  // Real text recognition, unlike the fakes used for the embedder and the tabs. The same
  // recogniser reads the windows and serves the describer, and as it is declared before the
  // runtime it outlives it.
  auto recognizer = std::make_shared<TesseractTextRecognizer>();
  WindowSearchSeams seams;
  seams.enumerator = std::make_shared<SwayWindowEnumerator>(tree_);
  seams.capturer = std::make_shared<SwayWindowCapturer>(section.captureScale, tree_, sway_->waylandSocket());
  seams.recognizer = recognizer;
  seams.embedder = std::make_shared<test::FakeEmbedder>();  // words as they are: no model to load
  seams.describer = std::make_shared<OcrWindowDescriber>(*recognizer);
  seams.focuser = std::make_shared<SwayWindowFocuser>(tree_);
  seams.tabEnumerator = std::make_shared<test::FakeTabEnumerator>();
  auto runtime = WindowSearchRuntime::make(section, std::move(seams));
  runtime->start();
  // A search reads the windows it has not read yet, then ranks them.
  const auto read = [&] {
    // Lists what was read from each window. gtest evaluates it only when a check fails, to show
    // whether the reading or the ranking went wrong.
    std::string out;
    for (const auto& e : runtime->indexEntries()) out += e.ref.appName + ": " + e.ocrText + "\n";
    return out;
  };
  EXPECT_TRUE(runtime->raiseTop("dentist appointment")) << read();
  EXPECT_EQ(tree_->layout()->focusedWindow()->conID, footCon) << read();
  // The terminal shows "quarterly invoice" and "for the bakery" on separate lines, so the query
  // matches by its words and not as a phrase.
  EXPECT_TRUE(runtime->raiseTop("bakery invoice"));
  EXPECT_EQ(tree_->layout()->focusedWindow()->conID, xtermCon);
  // Stopped first and then waited for, so no work is still running when the terminals and the
  // seams go out of scope.
  runtime->stop();
  runtime->waitUntilIdle();
}

// What a tap handed on, in order.
struct Heard {
  // Guards `events`, since the tap may call the handler from a thread other than the test's.
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<InputEvent> events;

  EventTapping::Handler handler() {
    // The handler keeps a pointer to this object, so a `Heard` must outlive the tap it is given
    // to. The test declares it before the tap for that.
    return [this](const InputEvent& event) {
      std::lock_guard hold(lock);
      events.push_back(event);
      arrived.notify_all();
    };
  }
  // The events once `count` have come (or what came within the time).
  std::vector<InputEvent> await(std::size_t count) {
    std::unique_lock hold(lock);
    // Returns as soon as enough events have come, otherwise after 2 s with whatever there is. A
    // caller expecting silence with `await(1)` therefore always spends the full 2 s.
    arrived.wait_for(hold, 2s, [&] { return events.size() >= count; });
    auto out = events;
    // Emptied on each call, so the next wait counts from zero and sees only later events.
    events.clear();
    return out;
  }
};

TEST_F(SwayDesktopTest, HotKeysArriveThroughBindingsAndGoWhenTheTapStops) {
  auto injector = test::WaylandInjector::connect(sway_->waylandSocket(), sway_->width(), sway_->height());
  ASSERT_TRUE(injector) << injector.error();
  const HotKey dictation{KeyCode::space, Modifier::control};
  // A hot key without a key: the right Alt by itself, given as both the general option flag and
  // the right-hand one.
  const HotKey search{std::nullopt, Modifier(Modifier::option.rawValue | Modifier::rightOption.rawValue)};
  Heard heard;
  {
    // The inner block ends the tap's life before the second half of the test looks for leftover
    // bindings.
    SwayHotKeyTapSource tap(sway_->swaySocket());
    // The keys are set before the start, so their bindings are there when `boundCommands` is
    // checked and the first key is pressed.
    tap.setWatchedHotKeys({dictation, search});
    ASSERT_TRUE(tap.start(heard.handler()));
    ASSERT_FALSE(tap.boundCommands().empty());

    (*injector)->press(KEY_LEFTCTRL);
    (*injector)->press(KEY_SPACE);
    (*injector)->release(KEY_SPACE);
    (*injector)->release(KEY_LEFTCTRL);
    ASSERT_TRUE((*injector)->sync());
    // Control arrives as a change of modifiers, not as a key: held before the space goes down, and
    // an empty set once it is released.
    EXPECT_EQ(heard.await(4), (std::vector<InputEvent>{
                                  InputEvent::modifiersChanged(Modifier::control, {}),
                                  InputEvent::keyDown(KeyCode::space, Modifier::control),
                                  InputEvent::keyUp(KeyCode::space, Modifier::control),
                                  InputEvent::modifiersChanged(Modifier(), {}),
                              }));

    // The right Alt alone: its press and its release.
    (*injector)->press(KEY_RIGHTALT);
    (*injector)->release(KEY_RIGHTALT);
    ASSERT_TRUE((*injector)->sync());
    const auto modifierOnly = heard.await(2);
    ASSERT_EQ(modifierOnly.size(), 2u);
    ASSERT_TRUE(modifierOnly[0].asModifiersChanged());
    // Pressed, the right-hand flag must be set; released, even the general option flag must be
    // gone. Only these flags are checked, not the whole set.
    EXPECT_TRUE(modifierOnly[0].asModifiersChanged()->modifiers.contains(Modifier::rightOption));
    ASSERT_TRUE(modifierOnly[1].asModifiersChanged());
    EXPECT_FALSE(modifierOnly[1].asModifiersChanged()->modifiers.contains(Modifier::option));

    // Other keys are not heard.
    (*injector)->press(KEY_A);
    (*injector)->release(KEY_A);
    ASSERT_TRUE((*injector)->sync());
    // An unwatched key must leave nothing behind, so this waits the full time for an event that
    // must not come.
    EXPECT_TRUE(heard.await(1).empty());
  }
  // Stopped, the bindings are gone from sway: a tap that binds nothing
  // would hear any hot-key binding still there.
  Heard after;
  // Given no hot keys and a recorder of its own, so it adds no bindings and events from the first
  // half cannot mix in.
  SwayHotKeyTapSource other(sway_->swaySocket());
  ASSERT_TRUE(other.start(after.handler()));
  (*injector)->press(KEY_LEFTCTRL);
  (*injector)->press(KEY_SPACE);
  (*injector)->release(KEY_SPACE);
  (*injector)->release(KEY_LEFTCTRL);
  ASSERT_TRUE((*injector)->sync());
  // The same Control and space that gave four events above must now give none.
  EXPECT_TRUE(after.await(1).empty());
}

}  // namespace
}  // namespace orvane
