// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/EwmhWindowController.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "tests/support/GeometryPrinting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;
using test::XvfbDisplay;

constexpr const char* kRejectedWrite = "window rejected an X11 geometry write; it may be non-resizable or full-screen";

Point centre(const Rect& r) { return {r.midX(), r.midY()}; }

// Each test runs once on a bare server and once under openbox.
class EwmhWindowControllerTest : public ::testing::TestWithParam<XvfbDisplay::WindowManager> {
 protected:
  void SetUp() override {
    auto shared = XvfbDisplay::shared(GetParam());
    ASSERT_TRUE(shared) << shared.error();
    display_ = *shared;
    connection_ = display_->connect();
    ASSERT_TRUE(connection_);
    controller_ = std::make_unique<EwmhWindowController>(display_->name());
    ASSERT_TRUE(controller_->isConnected());
  }

  std::unique_ptr<TestWindow> makeWindow(TestWindow::Options options) {
    auto window = TestWindow::create(connection_.get(), options);
    EXPECT_TRUE(window) << window.error();
    return window ? std::move(*window) : nullptr;
  }

  bool waitForFrame(const TestWindow& window, const Rect& expected) {
    return test::waitUntil(connection_.get(), 3s, [&] { return window.outerFrame() == expected; });
  }

  bool managed() const { return display_->hasWindowManager(); }

  XvfbDisplay* display_ = nullptr;
  DisplayHandle connection_;
  std::unique_ptr<EwmhWindowController> controller_;
};

TEST_P(EwmhWindowControllerTest, FindsTheWindowUnderAPointWithItsOuterFrame) {
  auto window = makeWindow({.geometry = Rect(200, 150, 320, 240)});
  ASSERT_TRUE(window);
  const Rect outer = window->outerFrame();
  if (managed()) {
    // openbox reparents the client into a decorated frame.
    const auto extents = window->frameExtents();
    EXPECT_GT(extents[2], 0) << "no title bar";
    EXPECT_GT(outer.size.height, 240);
  } else {
    EXPECT_EQ(outer, Rect(200, 150, 320, 240));
  }

  auto grabbed = controller_->windowUnderCursor(centre(window->clientRect()));
  ASSERT_NE(grabbed, nullptr);
  EXPECT_EQ(grabbed->startFrame(), outer);
  EXPECT_EQ(controller_->clientWindowAt(centre(window->clientRect())), window->id());
  if (managed()) {
    // A point on the title bar finds the same client.
    EXPECT_EQ(controller_->clientWindowAt({outer.midX(), outer.minY() + 3}), window->id());
  }
}

TEST_P(EwmhWindowControllerTest, TheDesktopAndThePointsBesideAWindowGrabNothing) {
  auto window = makeWindow({.geometry = Rect(100, 100, 200, 150)});
  ASSERT_TRUE(window);
  const Rect outer = window->outerFrame();
  EXPECT_EQ(controller_->windowUnderCursor({1200, 780}), nullptr);
  EXPECT_EQ(controller_->windowUnderCursor({outer.maxX() + 1, outer.midY()}), nullptr);
  EXPECT_NE(controller_->windowUnderCursor({outer.maxX() - 1, outer.maxY() - 1}), nullptr);
}

TEST_P(EwmhWindowControllerTest, TheTopmostOfOverlappingWindowsIsFound) {
  auto below = makeWindow({.geometry = Rect(100, 100, 300, 300), .title = "below"});
  auto above = makeWindow({.geometry = Rect(250, 250, 300, 300), .title = "above"});
  ASSERT_TRUE(below && above);
  EXPECT_EQ(controller_->clientWindowAt({300, 300}), above->id());
  EXPECT_EQ(controller_->clientWindowAt({150, 150}), below->id());
}

// i3, fluxbox and icewm make their frames override-redirect and publish no
// extents (i3): such a frame is grabbed by the client it holds, and the outer
// frame is the frame window's rectangle.
TEST_P(EwmhWindowControllerTest, AnOverrideRedirectFrameIsGrabbedByTheClientItHolds) {
  Display* dpy = connection_.get();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x404040;
  const Window frame = XCreateWindow(dpy, DefaultRootWindow(dpy), 400, 300, 320, 250, 1, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  const Window client = XCreateSimpleWindow(dpy, frame, 4, 22, 312, 224, 0, 0, 0xE0E0E0);
  const long normalState[2] = {1, 0};
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  XChangeProperty(dpy, client, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(normalState), 2);
  XMapWindow(dpy, client);
  XMapRaised(dpy, frame);
  XSync(dpy, False);

  EXPECT_EQ(controller_->clientWindowAt({500, 400}), client);
  auto grabbed = controller_->windowUnderCursor({500, 400});
  ASSERT_NE(grabbed, nullptr);
  // The frame's border counts: it is drawn around the frame.
  EXPECT_EQ(grabbed->startFrame(), Rect(400, 300, 322, 252));
  // On the frame's title bar, outside the client, the same client.
  EXPECT_EQ(controller_->clientWindowAt({500, 305}), client);

  XDestroyWindow(dpy, frame);
  XSync(dpy, False);
}

TEST_P(EwmhWindowControllerTest, MenusDocksAndDesktopWindowsAreNeverGrabbed) {
  auto menu = makeWindow({.geometry = Rect(600, 100, 100, 100), .overrideRedirect = true});
  ASSERT_TRUE(menu);
  EXPECT_EQ(controller_->windowUnderCursor({650, 150}), nullptr);

  const Atom type = XInternAtom(connection_.get(), "_NET_WM_WINDOW_TYPE", False);
  for (const char* kind : {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP"}) {
    SCOPED_TRACE(kind);
    // The type must be there before the window is mapped, as panels do it.
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    Window panel = XCreateWindow(connection_.get(), DefaultRootWindow(connection_.get()), 800, 300, 200, 100, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
    const Atom value = XInternAtom(connection_.get(), kind, False);
    XChangeProperty(connection_.get(), panel, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapRaised(connection_.get(), panel);
    XSync(connection_.get(), False);
    ASSERT_TRUE(test::waitUntil(connection_.get(), 3s, [&] {
      XWindowAttributes a;
      return XGetWindowAttributes(connection_.get(), panel, &a) && a.map_state == IsViewable;
    }));
    EXPECT_EQ(controller_->windowUnderCursor({900, 350}), nullptr);
    XDestroyWindow(connection_.get(), panel);
    XSync(connection_.get(), False);
  }
}

TEST_P(EwmhWindowControllerTest, TheFrameReadsBackWhatXMoveResizeWindowSet) {
  auto window = makeWindow({.geometry = Rect(100, 100, 200, 150)});
  ASSERT_TRUE(window);
  const auto [left, right, top, bottom] = window->frameExtents();
  XMoveResizeWindow(connection_.get(), window->id(), 150, 160, 400, 250);
  XSync(connection_.get(), False);
  // North-west gravity: the outer frame's corner lands where the client asked.
  const Rect expected(150, 160, 400 + left + right, 250 + top + bottom);
  ASSERT_TRUE(waitForFrame(*window, expected)) << "frame is " << window->outerFrame().origin.x << ","
                                               << window->outerFrame().origin.y;
  auto grabbed = controller_->windowUnderCursor(centre(window->clientRect()));
  ASSERT_NE(grabbed, nullptr);
  EXPECT_EQ(grabbed->startFrame(), expected);
}

TEST_P(EwmhWindowControllerTest, ACommitMovesAndResizesTheWindow) {
  auto window = makeWindow({.geometry = Rect(100, 100, 200, 150)});
  ASSERT_TRUE(window);
  auto grabbed = controller_->windowUnderCursor(centre(window->clientRect()));
  ASSERT_NE(grabbed, nullptr);

  const Rect resized(300, 200, 500, 320);
  EXPECT_TRUE(grabbed->commit({resized, false}));
  EXPECT_TRUE(waitForFrame(*window, resized));

  const Rect moved(40, 60, 500, 320);
  EXPECT_TRUE(grabbed->commit({moved, true}));
  EXPECT_TRUE(waitForFrame(*window, moved));

  // Fractional points round to whole pixels.
  EXPECT_TRUE(grabbed->commit({Rect(40.4, 60.6, 500, 320), true}));
  EXPECT_TRUE(waitForFrame(*window, Rect(40, 61, 500, 320)));
}

TEST_P(EwmhWindowControllerTest, AFixedSizeWindowRefusesResizesOnceLoggedButStillMoves) {
  auto window = makeWindow({.geometry = Rect(100, 100, 200, 150), .fixedSize = true});
  ASSERT_TRUE(window);
  test::LogCapture logs;
  auto grabbed = controller_->windowUnderCursor(centre(window->clientRect()));
  ASSERT_NE(grabbed, nullptr);
  const Rect start = grabbed->startFrame();

  EXPECT_FALSE(grabbed->commit({Rect(start.origin, Size{400, 400}), false}));
  EXPECT_FALSE(grabbed->commit({Rect(start.origin, Size{420, 420}), false}));
  EXPECT_EQ(logs.count(kRejectedWrite), 1u);
  // An expected refusal, worth a debug line only.
  for (const auto& record : logs.records()) {
    if (record.message == kRejectedWrite) EXPECT_EQ(record.level, spdlog::level::debug);
  }
  // The same size is no resize.
  const Rect moved(start.origin.x + 50, start.origin.y + 40, start.size.width, start.size.height);
  EXPECT_TRUE(grabbed->commit({moved, false}));
  EXPECT_TRUE(waitForFrame(*window, moved));
  EXPECT_TRUE(grabbed->commit({Rect(10, 10, 999, 999), true}));  // position only
  EXPECT_TRUE(waitForFrame(*window, Rect(10, 10, start.size.width, start.size.height)));

  // A new grab logs its own first failure.
  auto again = controller_->windowUnderCursor(centre(window->clientRect()));
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->commit({Rect(10, 10, 500, 500), false}));
  EXPECT_EQ(logs.count(kRejectedWrite), 2u);
}

TEST_P(EwmhWindowControllerTest, AWindowGoneAfterTheGrabRejectsWrites) {
  auto window = makeWindow({.geometry = Rect(100, 100, 200, 150)});
  ASSERT_TRUE(window);
  auto grabbed = controller_->windowUnderCursor(centre(window->clientRect()));
  ASSERT_NE(grabbed, nullptr);
  window.reset();
  test::LogCapture logs;
  // A commit waits for no answer: the destruction is seen by a commit once
  // its notice has arrived, and every commit after that is refused too.
  EXPECT_TRUE(test::waitUntil(nullptr, 3s, [&] { return !grabbed->commit({Rect(0, 0, 300, 300), false}); }));
  EXPECT_FALSE(grabbed->commit({Rect(5, 5, 300, 300), true}));
  EXPECT_EQ(logs.count(kRejectedWrite), 1u);
}

// New clients are handed closed clients' resource ids, so a new window often
// has the id of one closed while it was grabbed. What the server reported of
// the closed window (its unmap and destruction, the error for the request that
// ended its watch) must not condemn the new one.
TEST_P(EwmhWindowControllerTest, AWindowClosedWhileGrabbedLeavesTheNextWindowWithItsIdMovable) {
  // Whether a commit after the close, refused, reads the closed window's
  // notices before its grab ends; otherwise they are still unread then.
  enum class AfterClose { nothing, refusedCommit };
  const AfterClose rounds[] = {AfterClose::nothing, AfterClose::nothing,      AfterClose::refusedCommit,
                               AfterClose::nothing, AfterClose::refusedCommit, AfterClose::nothing};
  std::optional<Window> id;
  int round = 0;
  for (AfterClose afterClose : rounds) {
    SCOPED_TRACE("round " + std::to_string(round++));
    auto window = makeWindow({.geometry = Rect(100, 100, 200, 150), .reusedId = id});
    ASSERT_TRUE(window);
    if (id) ASSERT_EQ(window->id(), *id);
    id = window->id();
    auto grabbed = controller_->windowUnderCursor(centre(window->clientRect()));
    ASSERT_NE(grabbed, nullptr);
    const Rect start = grabbed->startFrame();
    const Rect moved(start.origin.x + 40, start.origin.y + 30, start.size.width, start.size.height);
    EXPECT_TRUE(grabbed->commit({moved, true}));
    EXPECT_TRUE(waitForFrame(*window, moved)) << "window at " << window->outerFrame().origin.x << ","
                                              << window->outerFrame().origin.y;

    window.reset();
    if (afterClose == AfterClose::refusedCommit) {
      EXPECT_TRUE(test::waitUntil(nullptr, 3s, [&] { return !grabbed->commit({start, true}); }));
    }
    grabbed.reset();
  }
}

TEST_P(EwmhWindowControllerTest, TheWindowWrapperReadsAndWritesFrames) {
  auto window = makeWindow({.geometry = Rect(100, 100, 200, 150)});
  ASSERT_TRUE(window);
  auto connection = X11Connection::open(display_->name());
  ASSERT_TRUE(connection);
  EwmhWindow wrapper(*connection, window->id());
  EXPECT_EQ(wrapper.frame(), window->outerFrame());

  const Rect target(220, 180, 360, 280);
  EXPECT_TRUE(wrapper.setFrame(target));
  EXPECT_TRUE(waitForFrame(*window, target));
  EXPECT_TRUE(test::waitUntil(connection_.get(), 3s, [&] { return wrapper.frame() == target; }));

  window.reset();
  EXPECT_EQ(wrapper.frame(), std::nullopt);
  EXPECT_FALSE(wrapper.setFrame(target));
}

// A window that draws its own frame inside an invisible shadow: its frame is
// the part that shows, and that is the part a write places.
TEST_P(EwmhWindowControllerTest, AWindowThatDrawsItsOwnFrameIsPlacedByWhatShows) {
  auto window = makeWindow({.geometry = Rect(100, 100, 352, 252), .clientShadow = std::array<long, 4>{26, 26, 23, 29}});
  ASSERT_TRUE(window);
  const Rect client = window->clientRect();
  const Rect visible(client.origin.x + 26, client.origin.y + 23, 300, 200);
  ASSERT_EQ(window->visibleFrame(), visible);

  auto grabbed = controller_->windowUnderCursor(centre(visible));
  ASSERT_NE(grabbed, nullptr);
  EXPECT_EQ(grabbed->startFrame(), visible);
  const Rect zone(0, 0, 640, 400);
  EXPECT_TRUE(grabbed->commit({zone, false}));
  EXPECT_TRUE(test::waitUntil(connection_.get(), 3s, [&] { return window->visibleFrame() == zone; }))
      << "shows at " << testing::PrintToString(window->visibleFrame());

  // The wrapper the agent's window operations use does the same.
  auto connection = X11Connection::open(display_->name());
  ASSERT_TRUE(connection);
  EwmhWindow wrapper(*connection, window->id());
  const Rect target(220, 180, 360, 280);
  EXPECT_TRUE(wrapper.setFrame(target));
  EXPECT_TRUE(test::waitUntil(connection_.get(), 3s, [&] { return window->visibleFrame() == target; }))
      << "shows at " << testing::PrintToString(window->visibleFrame());
  EXPECT_EQ(wrapper.frame(), target);
}

INSTANTIATE_TEST_SUITE_P(Servers, EwmhWindowControllerTest,
                         ::testing::Values(XvfbDisplay::WindowManager::none, XvfbDisplay::WindowManager::openbox),
                         [](const auto& info) {
                           return info.param == XvfbDisplay::WindowManager::none ? "Bare" : "Openbox";
                         });

TEST(EwmhWindowController, AServerThatGoesAwayMakesWritesFailQuietly) {
  auto server = XvfbDisplay::start({});
  ASSERT_TRUE(server) << server.error();
  std::shared_ptr<WindowCommitting> grabbed;
  {
    auto connection = (*server)->connect();
    auto window = TestWindow::create(connection.get(), {.geometry = Rect(100, 100, 200, 150)});
    ASSERT_TRUE(window) << window.error();
    EwmhWindowController controller((*server)->name());
    grabbed = controller.windowUnderCursor({150, 150});
    ASSERT_NE(grabbed, nullptr);
    server->reset();  // the window, its connection and the server go
  }
  EXPECT_FALSE(grabbed->commit({Rect(0, 0, 300, 300), false}));
}

TEST(EwmhWindowController, WithoutADisplayFindsNothing) {
  std::string name;
  for (int n = 4242; n < 4300 && name.empty(); ++n) {
    struct stat info;
    if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &info) != 0) name = ":" + std::to_string(n);
  }
  EwmhWindowController controller(name);
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(controller.windowUnderCursor({10, 10}), nullptr);
}

}  // namespace
}  // namespace orvane
