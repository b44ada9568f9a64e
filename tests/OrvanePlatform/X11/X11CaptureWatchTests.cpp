// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/X11CaptureWatch.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class X11CaptureWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = test::XvfbDisplay::shared();
    ASSERT_TRUE(server) << server.error();
    server_ = *server;
    connection_ = server_->connect();
    ASSERT_TRUE(connection_);
  }

  Display* x() { return connection_.get(); }

  // A mapped top-level window (no window manager: a child of the root).
  std::unique_ptr<test::TestWindow> window(Rect geometry, unsigned long background = 0xE0E0E0) {
    auto made = test::TestWindow::create(x(), {.geometry = geometry, .background = background});
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  // Waits until the window's drawing is over: its count held for a while.
  static bool drawingSettled(X11CaptureWatch& watch, Window window) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      const auto before = watch.drawCount(window);
      std::this_thread::sleep_for(150ms);
      if (before && watch.drawCount(window) == before) return true;
    }
    return false;
  }

  // Moves `mover` to `toX`, so that the watch's thread wakes to read the
  // move and then rests; false when it does not wake.
  bool wakeToRest(X11CaptureWatch& watch, Window mover, int toX) {
    const auto woken = watch.wakeups();
    XMoveWindow(x(), mover, toX, 100);
    XSync(x(), False);
    return test::waitUntil(x(), 2s, [&] { return watch.wakeups() > woken; });
  }

  // Whether `window` is redirected: only then can its pixmap be named.
  bool redirected(Window window) {
    XErrorTrap trap(x());
    const Pixmap pixmap = XCompositeNameWindowPixmap(x(), window);
    XSync(x(), False);
    if (trap.failed()) return false;
    XFreePixmap(x(), pixmap);
    XSync(x(), False);
    return true;
  }

  // The pixel at (`atX`, `atY`) of the window's own pixmap, as 0xRRGGBB;
  // nothing while it is not redirected.
  std::optional<unsigned long> pixmapPixel(Window window, int atX, int atY) {
    XErrorTrap trap(x());
    const Pixmap pixmap = XCompositeNameWindowPixmap(x(), window);
    XSync(x(), False);
    if (trap.failed()) return std::nullopt;
    XImage* image = XGetImage(x(), pixmap, atX, atY, 1, 1, AllPlanes, ZPixmap);
    std::optional<unsigned long> pixel;
    if (image) {
      pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
      XDestroyImage(image);
    }
    XFreePixmap(x(), pixmap);
    XSync(x(), False);
    return pixel;
  }

  test::XvfbDisplay* server_ = nullptr;
  DisplayHandle connection_;
};

TEST_F(X11CaptureWatchTest, ADraggedWindowWakesTheThreadAFewTimesNotOncePerStep) {
  auto dragged = window({100, 100, 200, 150});
  ASSERT_TRUE(dragged);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  ASSERT_TRUE(drawingSettled(*watch, dragged->id()));

  // Each step sends the watch a ConfigureNotify and, redirected, a damage
  // event.
  constexpr int kSteps = 200;
  const auto woken = watch->wakeups();
  const auto started = Clock::now();
  for (int step = 1; step <= kSteps; ++step) {
    XMoveWindow(x(), dragged->id(), 100 + step % 60, 100 + step % 40);
    XSync(x(), False);
    std::this_thread::sleep_for(1ms);
  }
  const auto elapsed = Clock::now() - started;
  const auto wakeups = watch->wakeups() - woken;
  // One wake-up at the first step and one per rest after it at most; half
  // the rest leaves room for a slow machine.
  EXPECT_LE(wakeups, 2 + elapsed / 50ms) << "over " << kSteps << " steps";
  EXPECT_GE(wakeups, 1u);
}

// A new window's first capture tends to follow at once, so what follows its
// appearance is read as it comes, not after the rest a drag's events get.
TEST_F(X11CaptureWatchTest, SoonAfterAWindowAppearsWhatFollowsIsReadAsItComes) {
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::never);
  ASSERT_TRUE(watch);
  std::atomic<int> changes{0};
  watch->onTopLevelChanges([&] { ++changes; });
  // The quickest of a few rounds, so that a busy machine's slow wake-up
  // once does not count against it.
  auto quickest = Clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Away from the last window's appearance, so the thread has gone back
    // to its usual rests.
    std::this_thread::sleep_for(250ms);
    auto fresh = window({100 + 20 * round, 100, 200, 150});
    ASSERT_TRUE(fresh);
    // Its creation read by the thread, with no catching up of ours.
    ASSERT_TRUE(test::waitUntil(nullptr, 2s, [&] {
      return watch->placementOf(fresh->id(), X11CaptureWatch::Reading::asRead).has_value();
    }));
    const int seen = changes.load();
    XMoveWindow(x(), fresh->id(), 300, 200 + round);
    XSync(x(), False);
    const auto moved = Clock::now();
    while (changes.load() == seen && Clock::now() - moved < 2s) std::this_thread::sleep_for(1ms);
    ASSERT_GT(changes.load(), seen) << "the move was never read";
    quickest = std::min(quickest, Clock::now() - moved);
  }
  // Well inside the usual rest of 100 ms.
  EXPECT_LT(quickest, 60ms);
}

TEST_F(X11CaptureWatchTest, WhatCameWhileTheThreadRestsIsInTheNextAnswer) {
  auto mover = window({100, 100, 200, 150});
  auto drawn = window({500, 100, 200, 150});
  ASSERT_TRUE(mover && drawn);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  ASSERT_TRUE(drawingSettled(*watch, drawn->id()));
  const auto drawnBefore = watch->drawCount(drawn->id());
  ASSERT_TRUE(drawnBefore);

  // A move of the other window wakes the thread, which then rests; what
  // follows comes during the rest and is asked about at once, no wait.
  int moverX = 100;
  const auto wakeThenAct = [&](const std::function<void()>& act) {
    moverX += 10;
    ASSERT_TRUE(wakeToRest(*watch, mover->id(), moverX));
    act();
    XSync(x(), False);
  };

  wakeThenAct([&] {
    GC gc = XCreateGC(x(), drawn->id(), 0, nullptr);
    XSetForeground(x(), gc, 0x405060);
    XFillRectangle(x(), drawn->id(), gc, 20, 20, 50, 50);
    XFreeGC(x(), gc);
  });
  EXPECT_GT(watch->drawCount(drawn->id()), drawnBefore) << "a drawing during the rest";

  Window created = 0;
  wakeThenAct([&] { created = XCreateSimpleWindow(x(), DefaultRootWindow(x()), 0, 0, 40, 40, 0, 0, 0); });
  const auto placed = watch->placementOf(created);
  ASSERT_TRUE(placed) << "a window created during the rest";
  EXPECT_EQ(placed->topLevel, created);
  EXPECT_EQ(placed->parent, DefaultRootWindow(x()));
  XDestroyWindow(x(), created);
  XSync(x(), False);
}

TEST_F(X11CaptureWatchTest, NewsThatCameDuringTheRestIsAnsweredAsReadUntilCaughtUp) {
  auto mover = window({100, 100, 200, 150});
  ASSERT_TRUE(mover);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  ASSERT_TRUE(drawingSettled(*watch, mover->id()));

  // A move wakes the thread, which then rests; a window comes meanwhile.
  ASSERT_TRUE(wakeToRest(*watch, mover->id(), 120));
  const Window created = XCreateSimpleWindow(x(), DefaultRootWindow(x()), 0, 0, 40, 40, 0, 0, 0);
  XSync(x(), False);
  EXPECT_TRUE(watch->behind());
  using Reading = X11CaptureWatch::Reading;
  EXPECT_FALSE(watch->placementOf(created, Reading::asRead)) << "answered as read, nothing is read";
  watch->catchUp();
  EXPECT_FALSE(watch->behind());
  const auto placed = watch->placementOf(created, Reading::asRead);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->topLevel, created);
  XDestroyWindow(x(), created);
  XSync(x(), False);
}

TEST_F(X11CaptureWatchTest, AnIdDestroyedAndTakenAgainInOneReadIsWatchedAsTheNewWindow) {
  auto mover = window({100, 100, 200, 150});
  ASSERT_TRUE(mover);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  ASSERT_TRUE(drawingSettled(*watch, mover->id()));

  // While the thread rests, an id is used, let go and used again (a client
  // may hand out its own ids so), and the events are read in one go.
  ASSERT_TRUE(wakeToRest(*watch, mover->id(), 120));
  xcb_connection_t* c = XGetXCBConnection(x());
  const xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(x()));
  const xcb_window_t id = xcb_generate_id(c);
  const std::uint32_t white = WhitePixel(x(), DefaultScreen(x()));
  const auto create = [&] {
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, 400, 300, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &white);
  };
  create();
  xcb_destroy_window(c, id);
  create();
  xcb_map_window(c, id);
  XSync(x(), False);
  watch->catchUp();
  ASSERT_TRUE(watch->topLevelSerial(id));
  const auto drawn = watch->drawCount(id);
  ASSERT_TRUE(drawn) << "the window under the id now has its drawing counted";

  GC gc = XCreateGC(x(), id, 0, nullptr);
  XSetForeground(x(), gc, 0x405060);
  XFillRectangle(x(), id, gc, 10, 10, 30, 30);
  XFreeGC(x(), gc);
  XSync(x(), False);
  EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return watch->drawCount(id) > drawn; }));
  xcb_destroy_window(c, id);
  XSync(x(), False);
}


// The server moves a redirected window by drawing it from its copy, which
// costs every step of a drag: a window this process moves is left out of the
// redirection while it moves, and only it.
TEST_F(X11CaptureWatchTest, AWindowMovedIsLeftOutOfTheRedirectionUntilItsLastMoveEnds) {
  auto moved = window({100, 100, 200, 150});
  auto other = window({400, 100, 200, 150});
  ASSERT_TRUE(moved && other);
  using Move = X11CaptureWatch::MoveUnderWay;
  struct Case {
    const char* name;
    bool movesBeforeTheWatchStarts;
  };
  for (const Case& c : {Case{"a move under way when the watch starts", true},
                        Case{"a move begun while the watch runs", false}}) {
    SCOPED_TRACE(c.name);
    std::optional<Move> first;
    if (c.movesBeforeTheWatchStarts) first.emplace(moved->id());
    auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->redirecting());
    if (!c.movesBeforeTheWatchStarts) {
      EXPECT_TRUE(redirected(moved->id())) << "redirected before its move";
      first.emplace(moved->id());
    }
    EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return !redirected(moved->id()); })) << "left out while it moves";
    EXPECT_EQ(watch->leftOutForMoves(), std::vector<unsigned long>{moved->id()});
    EXPECT_TRUE(redirected(other->id())) << "the window not moved stays redirected";

    // A second hold of the same window (a resize chord after the move's) keeps
    // it out until both have ended.
    auto second = std::make_optional<Move>(moved->id());
    first.reset();
    EXPECT_FALSE(redirected(moved->id())) << "one move still under way";
    second.reset();
    EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return redirected(moved->id()); })) << "redirected after the last";
    EXPECT_TRUE(watch->leftOutForMoves().empty());
    EXPECT_TRUE(redirected(other->id()));
  }
}

// A compositing manager that comes and goes during a move: once our
// redirection is taken again, the moved window is left out of it again.
TEST_F(X11CaptureWatchTest, AMoveOutlastingACompositingManagerStaysLeftOutWhenTheRedirectionReturns) {
  auto moved = window({100, 100, 200, 150});
  auto other = window({400, 100, 200, 150});
  ASSERT_TRUE(moved && other);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  X11CaptureWatch::MoveUnderWay move(moved->id());
  ASSERT_TRUE(test::waitUntil(x(), 2s, [&] { return !redirected(moved->id()); }));

  // The test's connection owns the manager's selection for a while.
  const Atom selection = XInternAtom(x(), "_NET_WM_CM_S0", False);
  const Window owner = XCreateSimpleWindow(x(), DefaultRootWindow(x()), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(x(), selection, owner, CurrentTime);
  XSync(x(), False);
  ASSERT_TRUE(test::waitUntil(x(), 2s, [&] { return !watch->redirecting(); }));
  XSetSelectionOwner(x(), selection, None, CurrentTime);
  XSync(x(), False);
  ASSERT_TRUE(test::waitUntil(x(), 2s, [&] { return watch->redirecting(); }));

  EXPECT_TRUE(redirected(other->id()));
  // Taken again, the redirection holds every window a moment; the moved one
  // is let out of it once the watch has read the change.
  EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return !redirected(moved->id()); })) << "redirected during its move";
  EXPECT_EQ(watch->leftOutForMoves(), std::vector<unsigned long>{moved->id()});
  XDestroyWindow(x(), owner);
  XSync(x(), False);
}

TEST_F(X11CaptureWatchTest, AWindowRedirectedAgainAfterItsMoveHoldsItsOwnPixelsWhereAnotherCoversIt) {
  constexpr unsigned long kRed = 0xC02020, kBlue = 0x2020C0;
  auto moved = window({100, 100, 200, 150}, kRed);
  auto cover = window({200, 150, 200, 150}, kBlue);  // above it, over its lower right
  ASSERT_TRUE(moved && cover);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  // (150, 100) within the moved window lies under the cover.
  ASSERT_TRUE(test::waitUntil(x(), 2s, [&] { return pixmapPixel(moved->id(), 150, 100) == kRed; }));
  {
    X11CaptureWatch::MoveUnderWay move(moved->id());
    ASSERT_TRUE(test::waitUntil(x(), 2s, [&] { return !redirected(moved->id()); }));
    // On the screen the cover's pixels are what lies there.
    XMoveWindow(x(), moved->id(), 110, 105);
    XSync(x(), False);
  }
  ASSERT_TRUE(test::waitUntil(x(), 2s, [&] { return redirected(moved->id()); }));
  EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return pixmapPixel(moved->id(), 150, 100) == kRed; }))
      << "read 0x" << std::hex << pixmapPixel(moved->id(), 150, 100).value_or(0) << ", the cover is 0x" << kBlue;
  EXPECT_EQ(pixmapPixel(cover->id(), 10, 10), kBlue);
}

// The chord engine's hold of a window is such a move: the window found under
// the pointer is left out for as long as it is held.
TEST_F(X11CaptureWatchTest, AWindowHeldForAChordIsLeftOutWhileHeld) {
  auto held = window({100, 100, 200, 150});
  ASSERT_TRUE(held);
  auto watch = X11CaptureWatch::start(server_->name(), X11CaptureWatch::Redirect::whileNoCompositor);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(watch->redirecting());
  EwmhWindowController controller(server_->name());
  auto grabbed = controller.windowUnderCursor({200, 170});
  ASSERT_TRUE(grabbed);
  EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return !redirected(held->id()); }));
  ASSERT_TRUE(grabbed->commit(FramePlan{Rect{120, 110, 200, 150}, true}));
  grabbed.reset();
  EXPECT_TRUE(test::waitUntil(x(), 2s, [&] { return redirected(held->id()); }));
}

}  // namespace
}  // namespace orvane
