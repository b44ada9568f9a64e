// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/KeymapModifiers.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

// A server of its own: the test changes its keymap.
TEST(KeymapModifiers, ThePcKeymapHasNoHyperKeyUntilOneIsMapped) {
  auto server = test::XvfbDisplay::start({});
  ASSERT_TRUE(server) << server.error();
  auto display = (*server)->connect();
  ASSERT_TRUE(display);
  Display* dpy = display.get();

  // Xvfb's default keymap (evdev, pc105, us): Super, both Ctrl, both Shift and
  // both Alt keys; Hyper only on the virtual key that holds mod4, which no
  // key press reaches.
  const Modifier pc = Modifier::fn | Modifier::control | Modifier::leftControl | Modifier::rightControl |
                      Modifier::shift | Modifier::leftShift | Modifier::rightShift | Modifier::option |
                      Modifier::leftOption | Modifier::rightOption;
  EXPECT_EQ(keymapModifiers(dpy), pc);

  // Caps Lock made a Hyper key (as the "caps:hyper" option does).
  const KeyCode caps = XKeysymToKeycode(dpy, XK_Caps_Lock);
  ASSERT_NE(caps, 0);
  KeySym hyper = XK_Hyper_L;
  XChangeKeyboardMapping(dpy, caps, 1, &hyper, 1);
  XSync(dpy, False);
  EXPECT_EQ(keymapModifiers(dpy), pc | Modifier::command | Modifier::leftCommand);
}

}  // namespace
}  // namespace orvane
