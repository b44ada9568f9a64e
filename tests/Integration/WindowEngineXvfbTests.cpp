// The window engine on a real X server: Xvfb with openbox, the live XInput2
// tap and EWMH window access, input synthesised with XTest.
#include "OrvaneKit/Engine/WindowManagerEngine.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "OrvaneApp/Overlays/SnapOverlay.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "tests/OrvaneKit/Engine/EngineFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

// After every Qt header: Xlib defines macros (Bool, None, Status) that clash with Qt's.
#include <X11/Xlib.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::PreviewLog;
using test::TestWindow;
using test::XvfbDisplay;
namespace xtest = test::xtest;

// Super is fn and Alt is option, so the default move chord is Super+Alt. The
// default resize chord needs a Hyper key, so this test picks Super+Shift.
const Chord testResizeChord{Modifier::fn | Modifier::shift};
const Size testMinimumSize{200, 150};

// The live controller, counting the lookups the engine makes: a lookup means
// the engine has seen the chord, so the test moves the pointer only after it.
class CountingWindowController final : public WindowControlling {
public:
  explicit CountingWindowController(const std::string& displayName) : live_(displayName) {}
  bool isConnected() const { return live_.isConnected(); }
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override {
    lookups_.fetch_add(1);
    return live_.windowUnderCursor(point);
  }
  int lookups() const { return lookups_.load(); }

private:
  EwmhWindowController live_;
  std::atomic<int> lookups_{0};
};

bool near(const Rect& a, const Rect& b, double tolerance = 1) {
  return std::abs(a.origin.x - b.origin.x) <= tolerance && std::abs(a.origin.y - b.origin.y) <= tolerance &&
         std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

std::string describe(const Rect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " + std::to_string(r.size.width) +
         ", " + std::to_string(r.size.height) + ")";
}

class WindowEngineXvfbTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto shared = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
    ASSERT_TRUE(shared) << shared.error();
    server = *shared;
    application();
    overlay = std::make_unique<SnapOverlay>();
    connection = server->connect();
    ASSERT_TRUE(connection) << "cannot connect to " << server->name();
    dpy = connection.get();

    auto created = TestWindow::create(dpy, {.geometry = {300, 200, 300, 200}});
    ASSERT_TRUE(created) << created.error();
    window = std::move(*created);
    screens = currentScreenSnapshot(server->name());
    ASSERT_FALSE(screens.frames().empty());
  }

  void TearDown() override {
    releaseAll();
    if (engine) engine->stop();
    engine.reset();
    window.reset();
    overlay.reset();
  }

  // One Qt application for the binary, on the test display, for the preview.
  void application() {
    static std::unique_ptr<QApplication> app = [this] {
      server->exportAsDefault();
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      static int argc = 1;
      static char name[] = "OrvaneIntegrationTests";
      static char* argv[] = {name, nullptr};
      return std::make_unique<QApplication>(argc, argv);
    }();
  }

  // Waits for a condition while the Qt main thread does its work (the preview
  // is shown and hidden there).
  bool waitWithEvents(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    return test::waitUntil(dpy, timeout, [&] {
      QCoreApplication::processEvents();
      return condition();
    });
  }

  bool overlayMapped() {
    XWindowAttributes attributes;
    const auto id = static_cast<::Window>(overlay->widget()->winId());
    return XGetWindowAttributes(dpy, id, &attributes) && attributes.map_state == IsViewable;
  }

  void startEngine(Configuration configuration) {
    tap = std::make_shared<XInputEventTapSource>(EventKinds::pointerAndFlags, server->name());
    controller = std::make_shared<CountingWindowController>(server->name());
    ASSERT_TRUE(controller->isConnected());
    engine = std::make_unique<WindowManagerEngine>(configuration, tap, controller, screens, FrameProfiling::off);
    engine->setOnPendingZoneChanged(previews.callback(overlay->pendingZoneHandler()));
    ASSERT_TRUE(engine->start());
  }

  static Configuration testConfiguration() {
    Configuration configuration;
    configuration.resizeChord = testResizeChord;
    configuration.minimumWindowSize = testMinimumSize;
    return configuration;
  }

  // The tap reports a chord with the pointer position at the moment it reads
  // the event, so the pointer stays put until the engine has looked up the
  // window under it.
  void pressChord(std::initializer_list<KeySym> keys) {
    const int before = controller->lookups();
    press(keys);
    ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] { return controller->lookups() > before; }))
        << "the engine never looked for a window";
  }
  void press(std::initializer_list<KeySym> keys) {
    for (KeySym key : keys) xtest::key(dpy, key, true);
    held.insert(held.end(), keys.begin(), keys.end());
  }
  void releaseAll() {
    for (auto it = held.rbegin(); it != held.rend(); ++it) xtest::key(dpy, *it, false);
    held.clear();
  }

  // Moves the pointer in small steps, as a hand does.
  void glide(Point from, Point to, int steps = 20) {
    for (int i = 1; i <= steps; ++i) {
      const double t = double(i) / steps;
      xtest::moveTo(dpy, int(std::lround(from.x + (to.x - from.x) * t)), int(std::lround(from.y + (to.y - from.y) * t)));
    }
  }

  bool waitForFrame(const std::function<bool(const Rect&)>& condition, std::chrono::milliseconds timeout = 3s) {
    return waitWithEvents(timeout, [&] { return condition(window->outerFrame()); });
  }

  XvfbDisplay* server = nullptr;
  DisplayHandle connection;
  Display* dpy = nullptr;
  std::unique_ptr<TestWindow> window;
  ScreenSnapshot screens;
  std::unique_ptr<SnapOverlay> overlay;
  std::shared_ptr<XInputEventTapSource> tap;
  std::shared_ptr<CountingWindowController> controller;
  std::unique_ptr<WindowManagerEngine> engine;
  PreviewLog previews;
  std::vector<KeySym> held;
};

TEST_F(WindowEngineXvfbTest, SuperAltMovesTheWindowAndReleaseAtTheLeftEdgeSnapsIt) {
  startEngine(testConfiguration());
  const Rect before = window->outerFrame();
  const Point grab{before.midX(), before.midY()};
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  pressChord({XK_Super_L, XK_Alt_L});

  const Point dropped{grab.x + 120, grab.y + 60};
  glide(grab, dropped);
  const Rect expectedMoved{before.origin.x + 120, before.origin.y + 60, before.size.width, before.size.height};
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, expectedMoved); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(expectedMoved);

  const Rect display = screens.frames()[0];
  const Point edge{display.minX() + 5, display.midY()};
  glide(dropped, edge);
  const Rect leftHalf = frame(SnapZone::leftHalf, display, before.size, 0, SideFraction::half);
  ASSERT_TRUE(waitWithEvents(3s, [&] {
    auto seen = previews.seen();
    return !seen.empty() && seen.back() == ZonePreview{SnapZone::leftHalf, leftHalf} && overlayMapped();
  })) << "no left-half preview";
  EXPECT_EQ(overlay->labelText().toStdString(), "Left");
  XWindowAttributes shown;
  ASSERT_TRUE(XGetWindowAttributes(dpy, static_cast<::Window>(overlay->widget()->winId()), &shown));
  EXPECT_TRUE(near(Rect(shown.x, shown.y, shown.width, shown.height), leftHalf))
      << "preview at (" << shown.x << ", " << shown.y << ", " << shown.width << ", " << shown.height << ")";

  releaseAll();
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, leftHalf); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(leftHalf);
  EXPECT_TRUE(waitWithEvents(3s, [&] { return previews.seen().back() == std::nullopt && !overlayMapped(); }))
      << "preview still shown";
  EXPECT_FALSE(overlay->isVisible());
}

TEST_F(WindowEngineXvfbTest, TheResizeChordNeverGoesBelowTheMinimumSize) {
  startEngine(testConfiguration());
  const Rect before = window->outerFrame();
  const Point grab{before.maxX() - 10, before.maxY() - 10};
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  pressChord({XK_Super_L, XK_Shift_L});

  // Larger first: the bottom-right corner follows the pointer.
  glide(grab, {grab.x + 80, grab.y + 40});
  EXPECT_TRUE(waitForFrame([&](const Rect& f) {
    return near(f, {before.origin.x, before.origin.y, before.size.width + 80, before.size.height + 40});
  })) << "window at " << describe(window->outerFrame());

  // Then far past the top-left corner: the size stops at the minimum.
  glide({grab.x + 80, grab.y + 40}, {before.origin.x - 100, before.origin.y - 100});
  EXPECT_TRUE(waitForFrame([&](const Rect& f) {
    return near(f, {before.origin.x, before.origin.y, testMinimumSize.width, testMinimumSize.height});
  })) << "window at " << describe(window->outerFrame());
  releaseAll();
  test::waitUntil(dpy, 200ms, [] { return false; });
  const Rect after = window->outerFrame();
  EXPECT_GE(after.size.width, testMinimumSize.width);
  EXPECT_GE(after.size.height, testMinimumSize.height);
  EXPECT_TRUE(previews.seen().empty());
}

TEST_F(WindowEngineXvfbTest, AConfigurationChangeReachesTheRunningEngine) {
  startEngine(testConfiguration());
  auto changed = testConfiguration();
  changed.moveChord = Chord(Modifier::control | Modifier::option);
  engine->apply(changed);

  // The old chord no longer moves the window.
  const Rect before = window->outerFrame();
  const Point grab{before.midX(), before.midY()};
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  press({XK_Super_L, XK_Alt_L});
  glide(grab, {grab.x + 50, grab.y + 30});
  EXPECT_FALSE(waitForFrame([&](const Rect& f) { return !near(f, before); }, 500ms))
      << "moved to " << describe(window->outerFrame());
  releaseAll();
  xtest::moveTo(dpy, int(grab.x), int(grab.y));

  // The new one does.
  pressChord({XK_Control_L, XK_Alt_L});
  glide(grab, {grab.x + 50, grab.y + 30});
  const Rect expected{before.origin.x + 50, before.origin.y + 30, before.size.width, before.size.height};
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, expected); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(expected);
}

TEST_F(WindowEngineXvfbTest, PointerMovesWithoutAChordAskNothingAndTheChordGrabsWhereThePointerIs) {
  // The first key from another keyboard than the last one makes the tap
  // reload the key map, which costs requests of its own: a key pressed
  // before the tap starts keeps that out of the count below.
  press({XK_Shift_L});
  releaseAll();
  startEngine(testConfiguration());
  const std::uint64_t requestsAtStart = tap->requestCount();
  const std::uint64_t resumedAtStart = tap->rootCopiesResumed();
  const Rect before = window->outerFrame();
  const Point grab{before.midX(), before.midY()};
  // A burst over the desktop that ends over the window.
  for (int i = 0; i < 200; ++i) xtest::moveTo(dpy, 20 + i % 150, 20 + (i * 7) % 120);
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  pressChord({XK_Super_L, XK_Alt_L});
  // Only the two modifier presses asked where the pointer is, and the chord
  // selected the root window's pointer moves; the presses come after every
  // move of the burst, so the burst has been read by then.
  EXPECT_TRUE(test::waitUntil(nullptr, 3s, [&] { return tap->requestCount() >= requestsAtStart + 3; }));
  EXPECT_EQ(tap->requestCount(), requestsAtStart + 3);

  // The window under the pointer at the chord was grabbed there: it follows
  // the pointer by the pointer's own offset. It selects no pointer moves, so
  // they reach the root with their position and cost the tap no request.
  glide(grab, {grab.x + 40, grab.y + 25}, 5);
  const Rect expected{before.origin.x + 40, before.origin.y + 25, before.size.width, before.size.height};
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, expected); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(expected);
  // No request but these, save one per copy a busy server sent too late.
  EXPECT_EQ(tap->requestCount(), requestsAtStart + 3 + (tap->rootCopiesResumed() - resumedAtStart));
}

TEST_F(WindowEngineXvfbTest, AWindowDestroyedDuringADragEndsTheGestureWithOneLogLine) {
  constexpr const char* kRejectedWrite =
      "window rejected an AX geometry write; it may be non-resizable or full-screen";
  test::LogCapture logs;
  startEngine(testConfiguration());
  const Rect before = window->outerFrame();
  const Point grab{before.midX(), before.midY()};
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  pressChord({XK_Super_L, XK_Alt_L});
  Point at{grab.x + 30, grab.y + 20};
  glide(grab, at, 5);
  ASSERT_TRUE(waitForFrame([&](const Rect& f) { return !near(f, before); })) << "the drag never began";

  // Gone mid-drag: the writes after it are refused, logged once, and no X
  // error reaches Xlib's default handler (which would end this process).
  const Window id = window->id();
  window.reset();
  XSync(dpy, False);
  EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] {
    const Point next{at.x + 3, at.y + 2};
    glide(at, next, 1);
    at = next;
    return logs.count(kRejectedWrite) > 0;
  }));
  glide(at, {at.x + 60, at.y + 30});
  releaseAll();
  engine->waitUntilIdle();
  EXPECT_EQ(logs.count(kRejectedWrite), 1u);

  // The gesture ended: the next window, which has the gone one's id as a new
  // client's first window would, is grabbed and moved afresh.
  auto next = TestWindow::create(dpy, {.geometry = {350, 250, 250, 180}, .reusedId = id});
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ((*next)->id(), id);
  const Rect nextBefore = (*next)->outerFrame();
  const Point nextGrab{nextBefore.midX(), nextBefore.midY()};
  xtest::moveTo(dpy, int(nextGrab.x), int(nextGrab.y));
  pressChord({XK_Super_L, XK_Alt_L});
  glide(nextGrab, {nextGrab.x + 50, nextGrab.y + 10}, 5);
  const Rect expected{nextBefore.origin.x + 50, nextBefore.origin.y + 10, nextBefore.size.width,
                      nextBefore.size.height};
  EXPECT_TRUE(waitWithEvents(3s, [&] { return near((*next)->outerFrame(), expected); }))
      << "window at " << describe((*next)->outerFrame()) << ", expected " << describe(expected);
  releaseAll();
  engine->waitUntilIdle();
  EXPECT_EQ(logs.count(kRejectedWrite), 1u);
}

// The issue seen by hand: a window closed while the chord is still held, then
// a new one with the same id (new xterms nearly always get it), which must
// move under the next chord, every time.
TEST_F(WindowEngineXvfbTest, AWindowClosedUnderAHeldChordLeavesTheNextWindowWithItsIdMovable) {
  startEngine(testConfiguration());
  const Window id = window->id();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!window) {
      auto created = TestWindow::create(dpy, {.geometry = {300, 200, 300, 200}, .reusedId = id});
      ASSERT_TRUE(created) << created.error();
      window = std::move(*created);
    }
    const Rect before = window->outerFrame();
    const Point grab{before.midX(), before.midY()};
    xtest::moveTo(dpy, int(grab.x), int(grab.y));
    pressChord({XK_Super_L, XK_Alt_L});
    glide(grab, {grab.x + 40, grab.y + 20}, 5);
    const Rect expected{before.origin.x + 40, before.origin.y + 20, before.size.width, before.size.height};
    EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, expected); }))
        << "window at " << describe(window->outerFrame()) << ", expected " << describe(expected);

    // Closed with the chord held and no move after it: nothing reads its
    // notices before the chord ends.
    window.reset();
    releaseAll();
    engine->waitUntilIdle();
  }
}

}  // namespace
}  // namespace orvane
