// The window engine on a real X server: Xvfb with openbox, the live XInput2
// tap and EWMH window access, input synthesised with XTest.
#include "OrvaneKit/Engine/WindowManagerEngine.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneApp/Overlays/SnapOverlay.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "tests/OrvaneKit/Engine/EngineFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

// After every Qt header: Xlib defines macros (Bool, None, Status) that clash with Qt's.
#include <X11/Xatom.h>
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
  // The manager of the test's display.
  virtual XvfbDisplay::WindowManager windowManager() const { return XvfbDisplay::WindowManager::openbox; }
  // The test's display: the binary's shared one for its manager, unless the
  // test needs a screen of its own.
  virtual std::expected<XvfbDisplay*, std::string> display() const { return XvfbDisplay::shared(windowManager()); }
  // The preview overlay is shown only on the binary's one Qt display, the
  // shared openbox one.
  virtual bool showsOverlay() const { return windowManager() == XvfbDisplay::WindowManager::openbox; }

  void SetUp() override {
    auto shared = display();
    ASSERT_TRUE(shared) << shared.error();
    server = *shared;
    if (showsOverlay()) {
      application();
      overlay = std::make_unique<SnapOverlay>();
    }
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
      if (overlay) QCoreApplication::processEvents();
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
    engine->setOnPendingZoneChanged(previews.callback(overlay ? overlay->pendingZoneHandler() : nullptr));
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
  const std::uint64_t pollsAtStart = tap->warpPolls();
  // While the chord is held and the pointer rests, the tap looks for a warped
  // pointer now and then, one request each time.
  const auto polls = [&] { return tap->warpPolls() - pollsAtStart; };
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
  EXPECT_EQ(tap->requestCount(), requestsAtStart + 3 + polls());

  // The window under the pointer at the chord was grabbed there: it follows
  // the pointer by the pointer's own offset. It selects no pointer moves, so
  // they reach the root with their position and cost the tap no request.
  glide(grab, {grab.x + 40, grab.y + 25}, 5);
  const Rect expected{before.origin.x + 40, before.origin.y + 25, before.size.width, before.size.height};
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, expected); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(expected);
  // No request but these, save one per copy a busy server sent too late.
  EXPECT_EQ(tap->requestCount(), requestsAtStart + 3 + (tap->rootCopiesResumed() - resumedAtStart) + polls());
}

TEST_F(WindowEngineXvfbTest, AWindowDestroyedDuringADragEndsTheGestureWithOneLogLine) {
  constexpr const char* kRejectedWrite =
      "window rejected an X11 geometry write; it may be non-resizable or full-screen";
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

// A dock along the top of the screen reserving 24 px, as a panel does.
class TopPanel {
public:
  static constexpr int height = 24;

  explicit TopPanel(Display* dpy, int width) : dpy_(dpy) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x202020;
    window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(width), height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixel, &attributes);
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                    1);
    const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XChangeProperty(dpy, window_, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    XMapWindow(dpy, window_);
    XSync(dpy, False);
  }
  ~TopPanel() {
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  TopPanel(const TopPanel&) = delete;
  TopPanel& operator=(const TopPanel&) = delete;

private:
  Display* dpy_;
  Window window_;
};

// Asks the manager to maximise the window both ways, as its title bar's button does.
void maximize(Display* dpy, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = long(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = long(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 2;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(dpy, False);
}

bool isMaximized(Display* dpy, Window window) {
  auto state = readLongProperty(dpy, window, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM);
  const long vertical = long(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  return state && std::find(state->begin(), state->end(), vertical) != state->end();
}

using WM = XvfbDisplay::WindowManager;

// The same gestures under each window manager users run, one table per manager.
class WindowEngineUnderManagerTest : public WindowEngineXvfbTest, public ::testing::WithParamInterface<WM> {
protected:
  WM windowManager() const override { return GetParam(); }
};

TEST_P(WindowEngineUnderManagerTest, MovesResizesAndSnapsBelowATopPanel) {
  window.reset();
  TopPanel panel(dpy, server->width());
  // The usable frame leaves the panel out, from the manager's work area or,
  // where it publishes none, from the panel's strut.
  ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] {
    screens = currentScreenSnapshot(server->name());
    return !screens.frames().empty() && screens.frames()[0].minY() == TopPanel::height;
  })) << "usable frame " << describe(screens.frames().at(0));
  const Rect usable = screens.frames()[0];
  startEngine(testConfiguration());

  enum class Gesture { move, resize };
  struct Row {
    const char* name;
    Gesture gesture;
    bool maximizedFirst;
    bool snaps;
    // Where the pointer grabs, given the frame, and where it ends.
    std::function<Point(const Rect&)> grab;
    std::function<Point(const Rect&, Point)> drop;
    // The frame expected after the release, given the frame at the grab.
    std::function<Rect(const Rect&, Point)> expected;
  };
  const Size size{300, 200};
  const auto centre = [](const Rect& f) { return Point{f.midX(), f.midY()}; };
  const Row rows[] = {
      {"move", Gesture::move, false, false, centre, [](const Rect&, Point g) { return Point{g.x + 120, g.y + 60}; },
       [](const Rect& f, Point) { return Rect(f.origin.x + 120, f.origin.y + 60, f.width(), f.height()); }},
      {"resize from the bottom-right", Gesture::resize, false, false,
       [](const Rect& f) { return Point{f.maxX() - 10, f.maxY() - 10}; },
       [](const Rect&, Point g) { return Point{g.x + 80, g.y + 40}; },
       [](const Rect& f, Point) { return Rect(f.origin.x, f.origin.y, f.width() + 80, f.height() + 40); }},
      {"snap left", Gesture::move, false, true, centre, [&](const Rect&, Point) { return Point{2, usable.midY()}; },
       [&](const Rect& f, Point) { return frame(SnapZone::leftHalf, usable, f.size, 0, SideFraction::half); }},
      {"snap top-left on the panel", Gesture::move, false, true, centre, [](const Rect&, Point) { return Point{0, 0}; },
       [&](const Rect& f, Point) { return frame(SnapZone::topLeft, usable, f.size, 0, SideFraction::half); }},
      {"snap top on the panel", Gesture::move, false, true, centre,
       [&](const Rect&, Point) { return Point{usable.midX(), 0}; },
       [&](const Rect& f, Point) { return frame(SnapZone::maximize, usable, f.size, 0, SideFraction::half); }},
      // Restored first, at the same fraction of its width under the pointer
      // and as far below its top; then it follows the pointer.
      {"move a maximised window", Gesture::move, true, false,
       [&](const Rect&) { return Point{usable.minX() + usable.width() / 4, usable.minY() + 40}; },
       [](const Rect&, Point g) { return Point{g.x + 100, g.y + 50}; },
       [&](const Rect& restored, Point g) {
         return Rect(std::round(g.x - restored.width() / 4) + 100, g.y - 40 + 50, restored.width(), restored.height());
       }},
      // Restored under the pointer the same way, then resized from there.
      {"resize a maximised window", Gesture::resize, true, false,
       [&](const Rect&) { return Point{usable.minX() + usable.width() / 4, usable.minY() + 40}; },
       [](const Rect&, Point g) { return Point{g.x + 80, g.y + 40}; },
       [&](const Rect& restored, Point g) {
         return Rect(std::round(g.x - restored.width() / 4), g.y - 40, restored.width() + 80, restored.height() + 40);
       }},
  };
  const bool canMaximize =
      windowManagerSupports(dpy, EwmhAtoms::intern(dpy), XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.maximizedFirst && !canMaximize) continue;  // i3 has no maximised state
    // A freshly mapped window for every row, grabbed as soon as it is managed.
    auto created = TestWindow::create(dpy, {.geometry = {300, 200, size.width, size.height}});
    ASSERT_TRUE(created) << created.error();
    auto subject = std::move(*created);
    const Rect restored = subject->outerFrame();
    if (row.maximizedFirst) {
      maximize(dpy, subject->id());
      ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->outerFrame(), usable); }))
          << "not maximised: " << describe(subject->outerFrame());
    }
    const Rect before = subject->outerFrame();
    const Point grab = row.grab(before);
    xtest::moveTo(dpy, int(grab.x), int(grab.y));
    pressChord(row.gesture == Gesture::move ? std::initializer_list<KeySym>{XK_Super_L, XK_Alt_L}
                                            : std::initializer_list<KeySym>{XK_Super_L, XK_Shift_L});
    const Point drop = row.drop(before, grab);
    glide(grab, drop);
    const Rect expected = row.expected(row.maximizedFirst ? restored : before, grab);
    if (!row.snaps) {
      // Followed while the chord is held; snaps land only at the release.
      EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->outerFrame(), expected); }))
          << "window at " << describe(subject->outerFrame()) << ", expected " << describe(expected);
    }
    engine->waitUntilIdle();
    releaseAll();
    engine->waitUntilIdle();
    EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->outerFrame(), expected); }))
        << "window at " << describe(subject->outerFrame()) << ", expected " << describe(expected);
    if (row.maximizedFirst) {
      EXPECT_FALSE(isMaximized(dpy, subject->id()));
    }
  }
}

// i3 lays out its tiled windows itself and ignores their geometry requests:
// the chord leaves such a window alone, with no stream of refused writes.
class WindowEngineUnderI3Test : public WindowEngineXvfbTest {
protected:
  WM windowManager() const override { return WM::i3; }
};

TEST_F(WindowEngineUnderI3Test, ATiledWindowIsLeftAloneWithoutErrors) {
  constexpr const char* kRejectedWrite =
      "window rejected an X11 geometry write; it may be non-resizable or full-screen";
  test::LogCapture logs;
  window.reset();
  // Only the test class floats under the test configuration.
  auto created = TestWindow::create(dpy, {.geometry = {300, 200, 300, 200}, .wmClass = "OrvaneTiled"});
  ASSERT_TRUE(created) << created.error();
  auto tiled = std::move(*created);
  startEngine(testConfiguration());
  const Rect before = tiled->outerFrame();
  const Point grab{before.midX(), before.midY()};
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  pressChord({XK_Super_L, XK_Alt_L});
  glide(grab, {grab.x + 100, grab.y + 50});
  releaseAll();
  engine->waitUntilIdle();
  EXPECT_FALSE(test::waitUntil(dpy, 300ms, [&] { return !near(tiled->outerFrame(), before); }))
      << "moved to " << describe(tiled->outerFrame());
  EXPECT_EQ(logs.count(kRejectedWrite), 0u);
}

// A warp (xdotool mousemove, keynav) makes no raw motion, and under managers
// whose frames select pointer moves no root copy either: the held chord still
// follows it. With no chord held the tap asks nothing.
TEST_P(WindowEngineUnderManagerTest, AHeldChordFollowsAWarpedPointer) {
  startEngine(testConfiguration());
  const Rect before = window->outerFrame();
  const Point grab{before.midX(), before.midY()};
  xtest::moveTo(dpy, int(grab.x), int(grab.y));
  pressChord({XK_Super_L, XK_Alt_L});
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, int(grab.x) + 90, int(grab.y) + 45);
  XSync(dpy, False);
  const Rect expected{before.origin.x + 90, before.origin.y + 45, before.size.width, before.size.height};
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, expected); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(expected);
  releaseAll();
  engine->waitUntilIdle();
  const std::uint64_t polls = tap->warpPolls();
  test::waitUntil(dpy, 200ms, [] { return false; });
  EXPECT_EQ(tap->warpPolls(), polls) << "the tap asked for the pointer with no chord held";

  // Grabbed again a little off, with no chord held between, and warped back
  // to where the last gesture left the pointer: the chord's own position is
  // where this gesture starts, so the warp is a move.
  const Point left{grab.x + 90, grab.y + 45};
  xtest::moveTo(dpy, int(left.x) - 60, int(left.y) - 30);
  pressChord({XK_Super_L, XK_Alt_L});
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, int(left.x), int(left.y));
  XSync(dpy, False);
  const Rect again{expected.origin.x + 60, expected.origin.y + 30, expected.size.width, expected.size.height};
  EXPECT_TRUE(waitForFrame([&](const Rect& f) { return near(f, again); }))
      << "window at " << describe(window->outerFrame()) << ", expected " << describe(again);
  releaseAll();
  engine->waitUntilIdle();
}

// The chords, as a person holds them.
const std::initializer_list<KeySym> moveChord{XK_Super_L, XK_Alt_L};

// A screen of its own for `options`, one per option set the binary asks for,
// started on first use.
std::expected<XvfbDisplay*, std::string> ownServer(const std::string& key, const XvfbDisplay::Options& options) {
  static std::mutex mutex;
  static std::map<std::string, std::expected<std::unique_ptr<XvfbDisplay>, std::string>> servers;
  std::lock_guard lock(mutex);
  auto it = servers.find(key);
  if (it == servers.end()) it = servers.emplace(key, XvfbDisplay::start(options)).first;
  if (!it->second) return std::unexpected(it->second.error());
  return it->second->get();
}

// One 2720×1024 screen cut into two monitors, as a laptop beside a larger
// display: 1440×900 on the left (the primary) and 1280×1024 on its right.
class WindowEngineOnTwoMonitorsTest : public WindowEngineXvfbTest {
protected:
  static constexpr Rect leftMonitor{0, 0, 1440, 900};
  static constexpr Rect rightMonitor{1440, 0, 1280, 1024};

  std::expected<XvfbDisplay*, std::string> display() const override {
    XvfbDisplay::Options options;
    options.width = 2720;
    options.height = 1024;
    options.windowManager = windowManager();
    options.monitors = {leftMonitor, rightMonitor};
    return ownServer("two monitors", options);
  }
  bool showsOverlay() const override { return false; }
};

// With a panel along the top of the left monitor only: the right monitor
// keeps its whole height, and a window grabbed on either monitor snaps on the
// one the pointer is on at the release, at its outer edges and at the seam.
TEST_F(WindowEngineOnTwoMonitorsTest, SnapsOnTheMonitorUnderThePointerWhereverTheWindowWasGrabbed) {
  window.reset();
  TopPanel panel(dpy, int(leftMonitor.width()));
  const Rect leftUsable{0, TopPanel::height, 1440, 900 - TopPanel::height};
  ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] {
    screens = currentScreenSnapshot(server->name());
    return screens.frames() == std::vector<Rect>{leftUsable, rightMonitor};
  })) << "usable frames " << describe(screens.frames().at(0)) << " "
      << (screens.frames().size() > 1 ? describe(screens.frames()[1]) : "");
  startEngine(testConfiguration());

  const Rect onLeft{300, 200, 300, 200}, onRight{1800, 300, 300, 200};
  struct Row {
    const char* name;
    Rect placed;  // where the window is made
    Point drop;
    SnapZone zone;
    Rect display;  // the usable frame the zone lies in
  };
  const Row rows[] = {
      {"grabbed on the left, at the right monitor's outer edge", onLeft, {2717, 500}, SnapZone::rightHalf,
       rightMonitor},
      {"grabbed on the left, at the seam on the right monitor", onLeft, {1443, 500}, SnapZone::leftHalf, rightMonitor},
      {"grabbed on the left, the top of the monitor without a panel", onLeft, {2000, 0}, SnapZone::maximize,
       rightMonitor},
      {"grabbed on the left, at its own outer edge", onLeft, {2, 450}, SnapZone::leftHalf, leftUsable},
      {"grabbed on the right, at the left monitor's outer edge", onRight, {2, 450}, SnapZone::leftHalf, leftUsable},
      {"grabbed on the right, at the seam on the left monitor", onRight, {1436, 450}, SnapZone::rightHalf, leftUsable},
      {"grabbed on the right, on the left monitor's panel", onRight, {700, 0}, SnapZone::maximize, leftUsable},
      {"grabbed on the right, at its own outer edge", onRight, {2717, 500}, SnapZone::rightHalf, rightMonitor},
      {"grabbed on the right, its own bottom-right corner", onRight, {2719, 1023}, SnapZone::bottomRight,
       rightMonitor},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto created = TestWindow::create(dpy, {.geometry = row.placed});
    ASSERT_TRUE(created) << created.error();
    auto subject = std::move(*created);
    const Rect before = subject->outerFrame();
    const Point grab{before.midX(), before.midY()};
    xtest::moveTo(dpy, int(grab.x), int(grab.y));
    pressChord(moveChord);
    glide(grab, row.drop, 30);
    const Rect expected = frame(row.zone, row.display, before.size, 0, SideFraction::half);
    EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] {
      auto seen = previews.seen();
      return !seen.empty() && seen.back() == (ZonePreview{row.zone, expected});
    })) << "no preview of " << toString(row.zone) << " at " << describe(expected);
    engine->waitUntilIdle();
    releaseAll();
    engine->waitUntilIdle();
    EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->outerFrame(), expected); }))
        << "window at " << describe(subject->outerFrame()) << ", expected " << describe(expected);
  }

  // The manager's own maximise on the right monitor fills what the engine
  // takes for its usable frame, the whole monitor.
  auto created = TestWindow::create(dpy, {.geometry = onRight});
  ASSERT_TRUE(created) << created.error();
  maximize(dpy, (*created)->id());
  EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near((*created)->outerFrame(), rightMonitor); }))
      << "maximised to " << describe((*created)->outerFrame());
}

// A window that draws its own title bar and shadow (GTK's client-side
// decorations) under a compositing manager: what a person sees of it fills
// the zone, its invisible shadow reaching past.
class WindowEngineWithClientDecorationsTest : public WindowEngineXvfbTest {
protected:
  WM windowManager() const override { return WM::xfwm4; }
  std::expected<XvfbDisplay*, std::string> display() const override {
    XvfbDisplay::Options options;
    options.windowManager = WM::xfwm4;
    options.compositor = true;
    return ownServer("xfwm4 compositing", options);
  }
  bool showsOverlay() const override { return false; }
};

TEST_F(WindowEngineWithClientDecorationsTest, TheVisibleWindowFillsTheZone) {
  window.reset();
  // The shadow widths GTK 3 draws under such managers.
  const std::array<long, 4> shadow{26, 26, 23, 29};
  const Rect usable = screens.frames().at(0);
  startEngine(testConfiguration());
  struct Row {
    const char* name;
    Point drop;
    std::optional<SnapZone> zone;  // nothing: a plain move by the pointer's travel
  };
  const Row rows[] = {
      {"move", {0, 0}, std::nullopt},
      {"left half", {2, usable.midY()}, SnapZone::leftHalf},
      {"top-right quarter", {usable.maxX() - 1, 0}, SnapZone::topRight},
      {"maximise", {usable.midX(), 0}, SnapZone::maximize},
      {"bottom half", {usable.midX(), usable.maxY() - 1}, SnapZone::bottomHalf},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto created = TestWindow::create(dpy, {.geometry = {300, 200, 352, 252}, .clientShadow = shadow});
    ASSERT_TRUE(created) << created.error();
    auto subject = std::move(*created);
    const Rect before = subject->visibleFrame();
    // Whole pixels, so the pointer travels exactly (+150, +100).
    const Point grab{std::floor(before.midX()), std::floor(before.midY())};
    const Point drop = row.zone ? row.drop : Point{grab.x + 150, grab.y + 100};
    xtest::moveTo(dpy, int(grab.x), int(grab.y));
    pressChord(moveChord);
    glide(grab, drop);
    engine->waitUntilIdle();
    releaseAll();
    engine->waitUntilIdle();
    const Rect moved(before.origin.x + 150, before.origin.y + 100, before.width(), before.height());
    const Rect expected = row.zone ? frame(*row.zone, usable, before.size, 0, SideFraction::half) : moved;
    EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->visibleFrame(), expected); }))
        << "visible window at " << describe(subject->visibleFrame()) << ", expected " << describe(expected);
  }
}

// A window that asks to be placed by its own corner (win_gravity Static), as
// toolkits' splash and welcome windows do. Where the writes are plain
// configure requests (fluxbox) the manager reads their position that way.
class WindowEngineStaticGravityTest : public WindowEngineUnderManagerTest {};

TEST_P(WindowEngineStaticGravityTest, AWindowPlacedByItsOwnCornerMovesAndSnapsExactly) {
  window.reset();
  const Rect usable = screens.frames().at(0);
  startEngine(testConfiguration());
  struct Row {
    const char* name;
    Point drop;
    std::optional<SnapZone> zone;  // nothing: a plain move by (+150, +100)
  };
  const Row rows[] = {
      {"move", {0, 0}, std::nullopt},
      {"top-left quarter", {usable.minX(), usable.minY()}, SnapZone::topLeft},
      {"right half", {usable.maxX() - 2, usable.midY()}, SnapZone::rightHalf},
      {"maximise", {usable.midX(), usable.minY()}, SnapZone::maximize},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto created = TestWindow::create(dpy, {.geometry = {300, 200, 300, 200}, .gravity = StaticGravity});
    ASSERT_TRUE(created) << created.error();
    auto subject = std::move(*created);
    const Rect before = subject->outerFrame();
    // Whole pixels, so the pointer travels exactly (+150, +100).
    const Point grab{std::floor(before.midX()), std::floor(before.midY())};
    const Point drop = row.zone ? row.drop : Point{grab.x + 150, grab.y + 100};
    xtest::moveTo(dpy, int(grab.x), int(grab.y));
    pressChord(moveChord);
    glide(grab, drop);
    const Rect moved(before.origin.x + 150, before.origin.y + 100, before.width(), before.height());
    const Rect expected = row.zone ? frame(*row.zone, usable, before.size, 0, SideFraction::half) : moved;
    if (!row.zone) {
      // Followed exactly while the chord is held, not a title bar behind.
      EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->outerFrame(), expected, 0); }))
          << "window at " << describe(subject->outerFrame()) << ", expected " << describe(expected);
    }
    engine->waitUntilIdle();
    releaseAll();
    engine->waitUntilIdle();
    EXPECT_TRUE(test::waitUntil(dpy, 3s, [&] { return near(subject->outerFrame(), expected, 0); }))
        << "window at " << describe(subject->outerFrame()) << ", expected " << describe(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowEngineStaticGravityTest, ::testing::Values(WM::openbox, WM::fluxbox),
                         [](const ::testing::TestParamInfo<WM>& info) { return XvfbDisplay::name(info.param); });

INSTANTIATE_TEST_SUITE_P(Managers, WindowEngineUnderManagerTest,
                         ::testing::Values(WM::openbox, WM::xfwm4, WM::fluxbox, WM::i3),
                         [](const ::testing::TestParamInfo<WM>& info) { return XvfbDisplay::name(info.param); });

}  // namespace
}  // namespace orvane
