// The coordinator with the live window engine on the shared openbox display:
// the XInput2 tap, EWMH window access and the screens, driven with XTest.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "OrvaneApp/LiveWindowEngine.h"
#include "OrvaneApp/Overlays/SnapOverlay.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/support/X11TestSupport.h"

// After every Qt header: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using SM = AppStateMachine;
namespace xtest = test::xtest;

class CoordinatorXvfbTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(test::menuTestApplication(), nullptr);
    display = test::menuTestDisplay()->connect();
    ASSERT_TRUE(display);
    dpy = display.get();
    auto created = test::TestWindow::create(dpy, {.geometry = {300, 200, 300, 200}});
    ASSERT_TRUE(created) << created.error();
    window = std::move(*created);
    test::CoordinatorOptions options;
    options.engineFactory = [](const Configuration& configuration) { return makeLiveWindowEngine(configuration); };
    harness = std::make_unique<test::CoordinatorHarness>(Configuration{}, options);
  }

  void TearDown() override {
    xtest::key(dpy, XK_Alt_L, false);
    xtest::key(dpy, XK_Super_L, false);
    XFlush(dpy);
    harness.reset();
    window.reset();
  }

  // Holds Super+Alt over the window and walks the pointer to the right until
  // the window follows (the tap may see the chord a moment after the press)
  // or the deadline passes; then lets go. Returns how far the window moved.
  double drag() {
    const Rect before = window->outerFrame();
    Point pointer{before.midX(), before.midY()};
    xtest::moveTo(dpy, int(pointer.x), int(pointer.y));
    xtest::key(dpy, XK_Super_L, true);
    xtest::key(dpy, XK_Alt_L, true);
    XFlush(dpy);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    double moved = 0;
    while (std::chrono::steady_clock::now() < deadline && pointer.x < before.midX() + 120) {
      pointer.x += 4;
      xtest::moveTo(dpy, int(pointer.x), int(pointer.y));
      test::waitUntil(dpy, 30ms, [&] {
        harness->pump();
        moved = window->outerFrame().origin.x - before.origin.x;
        return moved > 0;
      });
    }
    // Under load the window trails the pointer: once it has started to follow,
    // wait until it has caught up with the whole walk.
    const double walked = pointer.x - before.midX();
    test::waitUntil(dpy, moved > 0 ? 3s : 500ms, [&] {
      harness->pump();
      return window->outerFrame().origin.x - before.origin.x >= walked - 1;
    });
    moved = window->outerFrame().origin.x - before.origin.x;
    xtest::key(dpy, XK_Alt_L, false);
    xtest::key(dpy, XK_Super_L, false);
    XFlush(dpy);
    harness->pump();
    return moved;
  }

  DisplayHandle display;
  Display* dpy = nullptr;
  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<test::CoordinatorHarness> harness;
};

TEST_F(CoordinatorXvfbTest, TheEngineFollowsLaunchConfigurationAndPermission) {
  auto& h = *harness;
  h->send(SM::Launched{true});
  ASSERT_TRUE(h->isEngineRunning());
  // Move off, before any drag: a live engine that just finished a gesture
  // may still be winding it down on its queue when the next chord comes.
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = false; })});
  EXPECT_EQ(drag(), 0) << "moved with move switched off";

  // The permission goes: the engine stops, the preview hides, polling starts.
  h->snapOverlay().show(ZonePreview{SnapZone::leftHalf, Rect(0, 0, 640, 800)});
  h.permissions->set({});
  h->send(SM::PermissionChanged{false});
  EXPECT_FALSE(h->isEngineRunning());
  EXPECT_FALSE(h->snapOverlay().isVisible());
  EXPECT_TRUE(h->isPolling());
  EXPECT_EQ(drag(), 0) << "moved without an engine";
  // Move back on while nothing runs: the next engine starts with it.
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = true; })});
  EXPECT_FALSE(h->isEngineRunning());

  // It comes back: the next tick starts a new engine, which moves the window.
  h.permissions->set(PermissionStatus{Permission::accessibility});
  ASSERT_TRUE(h.pumpUntil([&] { return h->isEngineRunning(); }, 10s)) << "no tick started the engine";
  EXPECT_FALSE(h->isPolling());
  EXPECT_GT(drag(), 20) << "the new engine did not move the window";

  h->shutdown();
  EXPECT_FALSE(h->isEngineRunning());
  EXPECT_FALSE(h->isPolling());
  EXPECT_EQ(drag(), 0) << "moved after shutdown";
}

}  // namespace
}  // namespace orvane
