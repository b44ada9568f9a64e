#include "OrvanePlatform/Wayland/WaylandKeymapModifiers.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "tests/support/ScopedVariable.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

// Super, both Ctrl, both Shift and both Alt keys; Hyper only on the virtual
// key that holds mod4, which no key press reaches.
const Modifier pcKeys = Modifier::fn | Modifier::control | Modifier::leftControl | Modifier::rightControl |
                        Modifier::shift | Modifier::leftShift | Modifier::rightShift | Modifier::option |
                        Modifier::leftOption | Modifier::rightOption;

struct KeymapCase {
  const char* name;
  const char* layout;
  const char* options;
  Modifier expected;
};

TEST(WaylandKeymapModifiers, CountsTheKeysAKeymapCanPress) {
  const KeymapCase cases[] = {
      {"the PC keymap has no Hyper key", "us", "", pcKeys},
      {"Caps Lock made a Hyper key", "us", "caps:hyper", pcKeys | Modifier::command | Modifier::leftCommand},
      {"AltGr counts as right Alt", "de", "lv3:ralt_switch", pcKeys},
      {"Win keys made Hyper keys take Super away", "us", "altwin:hyper_win",
       (pcKeys - Modifier::fn) | Modifier::command | Modifier::leftCommand | Modifier::rightCommand},
  };
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                      &xkb_context_unref);
  ASSERT_TRUE(context);
  for (const KeymapCase& row : cases) {
    SCOPED_TRACE(row.name);
    const xkb_rule_names names{"evdev", "pc105", row.layout, "", row.options};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    ASSERT_TRUE(keymap);
    EXPECT_EQ(xkbKeymapModifiers(keymap.get()), row.expected);
  }
}

// The seat's keymap is the one its keyboard gave sway, not one compiled here:
// a keyboard whose Caps Lock is a Hyper key makes Hyper available.
TEST(WaylandKeymapModifiers, ReadsTheSeatKeyboardsKeymap) {
  ORVANE_SKIP_WITHOUT_SWAY();
  // xkbcommon's defaults for a seat without a keyboard: the US layout.
  test::ScopedVariable layout("XKB_DEFAULT_LAYOUT", nullptr);
  test::ScopedVariable options("XKB_DEFAULT_OPTIONS", nullptr);
  test::SwaySession::Options sessionOptions;
  sessionOptions.bar = false;
  sessionOptions.xwayland = false;
  auto sway = test::SwaySession::start(sessionOptions);
  ASSERT_TRUE(sway) << sway.error();

  // No input device yet: the keymap sway would give a new keyboard.
  EXPECT_EQ(seatKeymapModifiers((*sway)->waylandSocket()), std::optional<Modifier>(pcKeys));

  auto keyboard = test::WaylandInjector::connect((*sway)->waylandSocket(), (*sway)->width(), (*sway)->height(),
                                                 "caps:hyper");
  ASSERT_TRUE(keyboard) << keyboard.error();
  EXPECT_EQ(seatKeymapModifiers((*sway)->waylandSocket()),
            std::optional<Modifier>(pcKeys | Modifier::command | Modifier::leftCommand));

  EXPECT_EQ(seatKeymapModifiers((*sway)->runtimeDir().string() + "/no-such-socket"), std::nullopt);
}

}  // namespace
}  // namespace orvane
