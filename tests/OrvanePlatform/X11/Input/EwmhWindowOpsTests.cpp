// Window operations on the active window of a real X server: snapping gives
// the zone's frame as the server reports the outer frame, maximising is the
// maximize zone, minimising leaves the window Iconic.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/Input/EwmhWindowOps.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;
using test::XvfbDisplay;

// A server that cannot be had is recorded as a non-fatal failure and handed on as null, because
// ASSERT cannot be used in a function that returns a value. Callers check the pointer before using
// it.
XvfbDisplay* display(XvfbDisplay::WindowManager manager) {
  auto shared = XvfbDisplay::shared(manager);
  EXPECT_TRUE(shared) << (shared ? "" : shared.error());
  return shared ? *shared : nullptr;
}

// Asks the window manager to make the window active, then polls the root window until it names
// that window. The answer is false if five seconds pass first.
bool activate(Display* dpy, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: honoured at once
  // The message goes to the root window with the substructure masks because that is where a window
  // manager listens for requests about other clients' windows.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(dpy, False);
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  // XSync only proves that the server has the message. The manager acts on it in its own time, so
  // the root property is polled for the result.
  return test::waitUntil(dpy, 5s, [&] {
    auto value = readLongProperty(dpy, DefaultRootWindow(dpy), active, XA_WINDOW);
    return value && !value->empty() && Window((*value)[0]) == window;
  });
}

// Holds what most tests here start from: one window, active under openbox. If any step of the
// setup fails, the failure is recorded and `window` may stay null, so each test asserts it before
// going on. The order of the fields matters: `connection` is initialised from `server`, and
// `window` is destroyed before the connection it was made with.
struct ActiveWindow {
  XvfbDisplay* server = display(XvfbDisplay::WindowManager::openbox);
  DisplayHandle connection = server ? server->connect() : nullptr;
  std::unique_ptr<TestWindow> window;

  explicit ActiveWindow(Rect geometry = {150, 120, 320, 240}) {
    if (!server) return;
    TestWindow::Options options;
    options.geometry = geometry;
    auto made = TestWindow::create(connection.get(), options);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (made) window = std::move(*made);
    // The null check comes first, so a window that was not created is never dereferenced and still
    // counts as a failure here.
    EXPECT_TRUE(window && activate(connection.get(), window->id()));
  }

  // The frame of the display that holds the point (200, 200), which lies inside the default window
  // (x 150 to 470, y 120 to 360). An empty rectangle means no display was found.
  Rect usableDisplay() const {
    auto frame = currentScreenSnapshot(connection.get()).displayFrame({200, 200});
    return frame.value_or(Rect{});
  }

  // Waits until the server reports the outer frame as `expected`.
  bool hasFrame(const Rect& expected) {
    // The outer frame may change some time after the operation has returned, so it is polled and
    // not compared once.
    return test::waitUntil(connection.get(), 5s, [&] { return window->outerFrame() == expected; });
  }
};

// The cases share one window, so each snap starts from the frame that the one before it left
// behind.
TEST(EwmhWindowOps, SnapGivesTheZonesFrameAsTheServerReportsIt) {
  ActiveWindow active;
  ASSERT_TRUE(active.window);
  const Rect usable = active.usableDisplay();
  ASSERT_FALSE(usable.isEmpty());

  // `note` is both the trace label and the exact message the result must carry.
  struct Case {
    SnapConfiguration snap;
    SnapZone zone;
    std::string note;
  };
  SnapConfiguration negativeGap;
  negativeGap.gap = -12;
  SnapConfiguration gapAndThirds;
  gapAndThirds.gap = 10;
  gapAndThirds.sideFraction = SideFraction::third;
  const Case cases[] = {
      {SnapConfiguration{}, SnapZone::leftHalf, "snapped left half frontmost window"},
      {SnapConfiguration{}, SnapZone::bottomRight, "snapped bottom-right quarter frontmost window"},
      {negativeGap, SnapZone::rightHalf, "snapped right half frontmost window"},
      {gapAndThirds, SnapZone::leftHalf, "snapped left half frontmost window"},
      {SnapConfiguration{}, SnapZone::maximize, "maximized frontmost window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EwmhWindowOps ops(c.snap, active.server->name());
    // A negative gap counts as none: -12 is expected to read back as 0, while 10 stays 10.
    const double gap = c.snap.gap < 0 ? 0 : c.snap.gap;
    EXPECT_EQ(ops.gap(), gap);
    // Read before the snap, since frame() takes the window's current size and the previous case
    // has changed it.
    const Rect before = active.window->outerFrame();
    // The expected rectangle comes from frame() itself, so this checks what reaches the server and
    // not the zone arithmetic.
    const Rect expected = frame(c.zone, usable, before.size, gap, c.snap.sideFraction);
    EXPECT_EQ(ops.snap(c.zone), (ActionResult{true, true, c.note}));
    EXPECT_TRUE(active.hasFrame(expected)) << "outer frame " << active.window->outerFrame().origin.x << ","
                                           << active.window->outerFrame().origin.y << " "
                                           << active.window->outerFrame().size.width << "x"
                                           << active.window->outerFrame().size.height;
  }
}

// Maximises through the executor's two actions for it and expects equal results, message included,
// and the same frame.
TEST(EwmhWindowOps, MaximizeAndTheMaximizeZoneAreTheSame) {
  ActiveWindow active;
  ASSERT_TRUE(active.window);
  const Rect usable = active.usableDisplay();
  auto executor = XTestActionExecutor::live(SnapConfiguration{}, {}, active.server->name());
  const ActionResult maximized = executor->execute(AgentAction::maximizeWindow(), {});
  EXPECT_EQ(maximized, (ActionResult{true, true, "maximized frontmost window"}));
  EXPECT_TRUE(active.hasFrame(usable));

  // Moves the window off the maximised frame in between. Without this step the last frame check
  // would pass even if the second maximise did nothing.
  ASSERT_TRUE(EwmhWindowOps(SnapConfiguration{}, active.server->name()).snap(SnapZone::leftHalf).success);
  // The window filled the usable area just before, so `usable.size` is its size at the time of the
  // snap.
  EXPECT_TRUE(active.hasFrame(frame(SnapZone::leftHalf, usable, usable.size, 0, SideFraction::half)));
  EXPECT_EQ(executor->execute(AgentAction::snapWindow(SnapZone::maximize), {}), maximized);
  EXPECT_TRUE(active.hasFrame(usable));
}

TEST(EwmhWindowOps, MinimizeLeavesTheWindowIconic) {
  ActiveWindow active;
  ASSERT_TRUE(active.window);
  EwmhWindowOps ops(SnapConfiguration{}, active.server->name());
  EXPECT_EQ(ops.minimize(), (ActionResult{true, true, "minimized frontmost window"}));
  const EwmhAtoms atoms = EwmhAtoms::intern(active.connection.get());
  // WM_STATE is both the name and the type of this property, hence the same atom twice. It is read
  // once without waiting, so the state must already be set when minimize() returns.
  auto state = readLongProperty(active.connection.get(), active.window->id(), atoms.wmState, atoms.wmState);
  ASSERT_TRUE(state && !state->empty());
  EXPECT_EQ((*state)[0], IconicState);
}

// Three ways to have no target, and each must come back as blocked with the same message.
TEST(EwmhWindowOps, WithoutAnActiveWindowNothingIsTouched) {
  // A bare server: no window manager names an active window and the focus
  // is on the pointer root.
  XvfbDisplay* bare = display(XvfbDisplay::WindowManager::none);
  ASSERT_TRUE(bare);
  EwmhWindowOps ops(SnapConfiguration{}, bare->name());
  EXPECT_EQ(ops.snap(SnapZone::leftHalf), ActionResult::blocked("no frontmost window"));
  EXPECT_EQ(ops.minimize(), ActionResult::blocked("no frontmost window"));

  // Under a window manager with no window left, the manager's own focus
  // holder is no application's window, and an active window that is gone
  // (openbox leaves the last one named) is no window either.
  XvfbDisplay* managed = display(XvfbDisplay::WindowManager::openbox);
  ASSERT_TRUE(managed);
  DisplayHandle connection = managed->connect();
  const Atom clientList = XInternAtom(connection.get(), "_NET_CLIENT_LIST", False);
  // The openbox server is shared with other tests, and a window of theirs that is still managed
  // could be taken for the active one. A missing client list counts as an empty one.
  ASSERT_TRUE(test::waitUntil(connection.get(), 5s, [&] {
    const Window root = DefaultRootWindow(connection.get());
    auto clients = readLongProperty(connection.get(), root, clientList, XA_WINDOW);
    return !clients || clients->empty();
  })) << "windows of earlier tests are still managed";
  EwmhWindowOps managedOps(SnapConfiguration{}, managed->name());
  EXPECT_EQ(managedOps.snap(SnapZone::leftHalf), ActionResult::blocked("no frontmost window"));
  EXPECT_EQ(managedOps.minimize(), ActionResult::blocked("no frontmost window"));

  // No display at all reads the same.
  EwmhWindowOps nowhere(SnapConfiguration{}, ":999999");
  EXPECT_EQ(nowhere.snap(SnapZone::maximize), ActionResult::blocked("no frontmost window"));
}

TEST(EwmhWindowOps, AWindowOnABareServerIsSnappedAsItsOwnClient) {
  XvfbDisplay* bare = display(XvfbDisplay::WindowManager::none);
  ASSERT_TRUE(bare);
  DisplayHandle connection = bare->connect();
  TestWindow::Options options;
  options.geometry = {40, 30, 200, 100};
  auto window = TestWindow::create(connection.get(), options);
  ASSERT_TRUE(window) << window.error();
  // With no manager to name an active window, the input focus is what marks this one.
  // RevertToPointerRoot returns the focus to the pointer root when the window goes, the state in
  // which the test above expects to find this shared server.
  XSetInputFocus(connection.get(), (*window)->id(), RevertToPointerRoot, CurrentTime);
  // Makes sure the server has handled the focus change before the operations, which are given only
  // the display's name, look for the window.
  XSync(connection.get(), False);
  EwmhWindowOps ops(SnapConfiguration{}, bare->name());
  EXPECT_EQ(ops.snap(SnapZone::rightHalf), (ActionResult{true, true, "snapped right half frontmost window"}));
  // The usable area here is the whole screen, as no panel or manager reserves a part of it.
  const Rect expected = frame(SnapZone::rightHalf, Rect(0, 0, bare->width(), bare->height()), {200, 100}, 0,
                              SideFraction::half);
  EXPECT_TRUE(test::waitUntil(connection.get(), 5s, [&] { return (*window)->outerFrame() == expected; }));
  // Nothing takes the window off the screen: minimising is refused.
  EXPECT_EQ(ops.minimize(), (ActionResult{false, true, "minimize rejected by window"}));
}

}  // namespace
}  // namespace orvane
