/*
 * Compiles the text a VirtualKeymap hands out with xkbcommon and asks the result what its keys
 * type, so the map is judged as a receiving client would see it. The tests start from the standard
 * US map and look keys up by keycode, with or without others held down. They also check
 * postingKeymap(), which gives the keycode and held keys for a symbol and lists the spare
 * keycodes. A symbol bound with set() must show in both, and clear() must give its code back.
 */
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>
#include <string>

#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeymap.h"

namespace orvane {
namespace {

// The map as a client compiles it from the text the keyboard uploads.
struct Compiled {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, xkb_keymap_unref};

  explicit Compiled(const std::string& text) {
    // No include path: the text must stand on its own, as a compositor gets it.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    while (xkb_context_num_include_paths(context.get()) > 0) xkb_context_include_path_clear(context.get());
    // Stays null when the text does not compile, so a test has to assert on keymap before it calls
    // typed() or modifierActive().
    keymap.reset(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS));
  }

  // What pressing `keycode` types with `held` keys down first.
  std::string typed(std::uint32_t keycode, std::initializer_list<std::uint32_t> held = {}) const {
    // A new state for each call, so keys held in one lookup are not still down in the next.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
    for (std::uint32_t h : held) xkb_state_update_key(state.get(), h, XKB_KEY_DOWN);
    char buffer[16] = {};
    // The key itself is never put down in the state, only looked up under the held modifiers; a
    // key without text leaves the zeroed buffer empty.
    xkb_state_key_get_utf8(state.get(), keycode, buffer, sizeof buffer);
    return buffer;
  }

  bool modifierActive(std::uint32_t keycode, const char* modifier) const {
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
    xkb_state_update_key(state.get(), keycode, XKB_KEY_DOWN);
    // The call gives -1 for a modifier name the map does not have, and the comparison turns that
    // into false as well.
    return xkb_state_mod_name_is_active(state.get(), modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
  }
};

TEST(VirtualKeymap, StandardMapTypesTheUSLayoutWithItsModifiers) {
  auto standard = VirtualKeymap::standard();
  ASSERT_TRUE(standard) << standard.error().message;
  auto text = standard->text();
  ASSERT_TRUE(text) << text.error().message;
  Compiled compiled(*text);
  ASSERT_TRUE(compiled.keymap) << "a client cannot compile the uploaded map";

  struct Case {
    std::uint32_t keycode;
    std::initializer_list<std::uint32_t> held;
    std::string typed;
  };
  // Keycodes here are evdev codes plus 8: KEY_A is 30, so 38, and the two Shift keys, 42 and 54,
  // are 50 and 62.
  const Case cases[] = {
      {38, {}, "a"}, {38, {50}, "A"}, {10, {}, "1"}, {10, {50}, "!"}, {61, {}, "/"}, {61, {62}, "?"},
      {65, {}, " "}, {36, {}, "\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compiled.typed(c.keycode, c.held), c.typed) << "keycode " << c.keycode;
  }
  EXPECT_TRUE(compiled.modifierActive(37, XKB_MOD_NAME_CTRL));
  EXPECT_TRUE(compiled.modifierActive(64, XKB_MOD_NAME_ALT));
  EXPECT_TRUE(compiled.modifierActive(133, XKB_MOD_NAME_LOGO));
  EXPECT_TRUE(compiled.modifierActive(50, XKB_MOD_NAME_SHIFT));
  EXPECT_FALSE(compiled.modifierActive(38, XKB_MOD_NAME_SHIFT));
}

TEST(VirtualKeymap, BoundSymbolsTypeOnBothLevelsAndClearAgain) {
  auto keymap = VirtualKeymap::standard();
  ASSERT_TRUE(keymap);
  const PostingKeymap before = keymap->postingKeymap();
  ASSERT_GE(before.spareKeycodes.size(), 64u) << "the multimedia keys' codes should be free";
  // A Latin-1 keysym is the character's own code; other characters are 0x1000000 plus the code
  // point, so U+2713 is 0x1002713.
  const std::uint32_t eAcute = 0xe9, check = 0x1002713, uUmlaut = 0xfc;
  const std::uint8_t first = before.spareKeycodes[0], second = before.spareKeycodes[1];
  // The same symbol goes on both levels so that a Shift already held does not change what is
  // typed.
  keymap->set(first, {eAcute, eAcute});
  keymap->set(second, {check, check});
  auto text = keymap->text();
  ASSERT_TRUE(text) << text.error().message;
  Compiled compiled(*text);
  ASSERT_TRUE(compiled.keymap);
  EXPECT_EQ(compiled.typed(first), "é");
  EXPECT_EQ(compiled.typed(first, {50}), "é");  // Shift changes nothing
  EXPECT_EQ(compiled.typed(second), "✓");
  EXPECT_EQ(compiled.typed(38), "a");           // the layout's keys stay

  const PostingKeymap bound = keymap->postingKeymap();
  // Both levels carry the symbol and the stroke takes the first, so no key has to be held.
  EXPECT_EQ(bound.strokes.at(check), (KeyStroke{second, {}}));
  EXPECT_FALSE(bound.strokes.contains(uUmlaut));
  EXPECT_EQ(std::ranges::count(bound.spareKeycodes, first), 0);

  keymap->clear(first);
  keymap->clear(second);
  EXPECT_EQ(keymap->postingKeymap().spareKeycodes, before.spareKeycodes);
}

TEST(VirtualKeymap, StrokesTakeTheLowestLevelAndShiftForTheSecond) {
  auto keymap = VirtualKeymap::standard();
  ASSERT_TRUE(keymap);
  const PostingKeymap posting = keymap->postingKeymap();
  EXPECT_EQ(posting.strokes.at('a'), (KeyStroke{38, {}}));
  EXPECT_EQ(posting.strokes.at('A'), (KeyStroke{38, {50}}));
  EXPECT_EQ(posting.strokes.at('!'), (KeyStroke{10, {50}}));
  EXPECT_EQ(posting.strokes.at(0xff0d), (KeyStroke{36, {}}));  // Return
  for (std::uint8_t code : posting.spareKeycodes) {
    EXPECT_FALSE(keymap->keys().contains(code)) << "spare keycode " << int(code) << " has symbols";
    EXPECT_GT(code, VirtualKeymap::minKeycode);
  }
}

}  // namespace
}  // namespace orvane
