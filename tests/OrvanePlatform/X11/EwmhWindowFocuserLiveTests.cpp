// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>

#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XtermWindow.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::XtermWindow;
using test::XvfbDisplay;

bool focusIsIn(Display* dpy, Window client) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  for (Window w = focus; w != None;) {
    if (w == client) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (w == root) return false;
    w = parent;
  }
  return false;
}

// Asked to activate a window it has not shown yet, xfwm4 shows it and leaves
// the focus where it was; the raise waits for the window to be shown, and
// reports a raise only once the window has the focus.
class FocuserUnderManagerTest : public ::testing::TestWithParam<XvfbDisplay::WindowManager> {};

TEST_P(FocuserUnderManagerTest, AnIconifiedWindowIsShownAndFocused) {
  auto display = XvfbDisplay::shared(GetParam());
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* dpy = connection.get();
  // Terminals, as a user's windows: they take the focus the way applications do.
  auto iconicWindow = XtermWindow::start(dpy, (*display)->name(), {.title = "to be raised", .x = 100, .y = 100});
  auto otherWindow = XtermWindow::start(dpy, (*display)->name(), {.title = "holding the focus", .x = 200, .y = 150});
  ASSERT_TRUE(iconicWindow) << iconicWindow.error();
  ASSERT_TRUE(otherWindow) << otherWindow.error();
  auto& iconic = *iconicWindow;
  XIconifyWindow(dpy, iconic->window(), DefaultScreen(dpy));
  XSync(dpy, False);
  ASSERT_TRUE(test::waitUntil(dpy, 3s, [&] {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy, iconic->window(), &attributes) && attributes.map_state != IsViewable;
  }));

  EwmhWindowEnumerator enumerator((*display)->name());
  std::optional<WindowInfo> info;
  for (auto& listed : enumerator.windows({})) {
    if (listed.windowID == iconic->window()) info = listed;
  }
  ASSERT_TRUE(info) << "the iconified window is not listed";
  EwmhWindowFocuser focuser((*display)->name());
  EXPECT_TRUE(focuser.raise(*info));
  EXPECT_TRUE(focusIsIn(dpy, iconic->window()));
  XWindowAttributes attributes{};
  XGetWindowAttributes(dpy, iconic->window(), &attributes);
  EXPECT_EQ(attributes.map_state, IsViewable);
}

INSTANTIATE_TEST_SUITE_P(Managers, FocuserUnderManagerTest,
                         ::testing::Values(XvfbDisplay::WindowManager::openbox, XvfbDisplay::WindowManager::xfwm4),
                         [](const auto& info) { return XvfbDisplay::name(info.param); });

}  // namespace
}  // namespace orvane
