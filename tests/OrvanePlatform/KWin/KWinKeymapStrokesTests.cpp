/*
 * Compiles real layouts with xkbcommon, gives their text to xkbPostingKeymap and checks which key
 * and modifiers it finds for a keysym. The same maps then go into a FakeInputPoster, whose
 * recorded calls show how SeatKeymapPastePoster reads the map, looks at the held keys and presses
 * the paste chord. The layouts come from the XKB data of the machine running the tests, so the
 * results depend on that data being installed.
 */
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanePlatform/KWin/KWinFakeInputPoster.h"
#include "OrvanePlatform/KWin/KWinKeymapStrokes.h"
#include "tests/support/FakeInputPoster.h"

namespace orvane {
namespace {

// X keycodes (evdev + 8) of the keys the cases name.
constexpr std::uint8_t keyA = 38, keyQ = 24, keyY = 29, key1 = 10, keyDot = 60, keyV = 55;
// The offset of 8 at work: evdev numbers left Shift 42, left Control 29 and right Alt 100, which
// gives 50, 37 and 108 here.
constexpr std::uint8_t shiftL = 50, controlL = 37, rightAlt = 108;

// A layout's keymap in the text form a compositor hands to clients.
std::string keymapText(const char* layout, const char* variant = "") {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     &xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
  // An unknown layout or variant does not compile and gives an empty string, which the layout
  // cases assert against before they look for strokes.
  if (!keymap) return {};
  // xkbcommon allocates this text with malloc and leaves it to the caller, hence free as the
  // deleter; the returned std::string is a copy made before that happens.
  std::unique_ptr<char, decltype(&free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                              &free);
  return text.get();
}

struct StrokeCase {
  const char* name;
  const char* layout;
  const char* variant;
  xkb_keysym_t keysym;
  std::optional<KeyStroke> stroke;  // nothing: the layout cannot type it
};

class XkbPostingKeymapTest : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(XkbPostingKeymapTest, TypesEachSymbolWithTheKeysOfTheLayoutInUse) {
  const auto& c = GetParam();
  const std::string text = keymapText(c.layout, c.variant);
  ASSERT_FALSE(text.empty()) << "xkbcommon has no " << c.layout << "(" << c.variant << ") here";
  const PostingKeymap keymap = xkbPostingKeymap(text);
  // Nothing can be bound on the compositor's map.
  EXPECT_TRUE(keymap.spareKeycodes.empty());
  const auto found = keymap.strokes.find(c.keysym);
  // A symbol the layout lacks must be absent from the map, not present with an empty stroke. The
  // return keeps the code below from dereferencing end().
  if (!c.stroke) {
    EXPECT_EQ(found, keymap.strokes.end());
    return;
  }
  ASSERT_NE(found, keymap.strokes.end());
  EXPECT_EQ(found->second, *c.stroke);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, XkbPostingKeymapTest,
    ::testing::Values(StrokeCase{"UsPlainLetter", "us", "", XKB_KEY_a, KeyStroke{keyA, {}}},
                      StrokeCase{"UsCapitalTakesShift", "us", "", XKB_KEY_A, KeyStroke{keyA, {shiftL}}},
                      StrokeCase{"GermanZIsWhereUsHasY", "de", "", XKB_KEY_z, KeyStroke{keyY, {}}},
                      StrokeCase{"GermanAtTakesAltGr", "de", "", XKB_KEY_at, KeyStroke{keyQ, {rightAlt}}},
                      StrokeCase{"FrenchDigitTakesShift", "fr", "", XKB_KEY_1, KeyStroke{key1, {shiftL}}},
                      StrokeCase{"DvorakVIsOnTheDotKey", "us", "dvorak", XKB_KEY_v, KeyStroke{keyDot, {}}},
                      StrokeCase{"ModifierKeyIsItsOwnStroke", "us", "", XKB_KEY_Control_L, KeyStroke{controlL, {}}},
                      StrokeCase{"UsLacksCyrillic", "us", "", XKB_KEY_Cyrillic_a, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XkbPostingKeymapTest, RefusedTextGivesNoStrokes) {
  // The text breaks off inside the block, so it cannot be parsed; the caller gets an empty map to
  // test for.
  EXPECT_TRUE(xkbPostingKeymap(std::string("xkb_keymap { nonsense")).strokes.empty());
}

struct PasteCase {
  const char* name;
  const char* layout;
  const char* variant;
  PasteChord chord;
  std::vector<std::uint8_t> held;  // keys the poster holds before
  // Leaves out "keymap" and "held", which the test body puts before each list.
  std::vector<std::string> calls;  // after the keymap reading
  std::vector<std::uint8_t> heldAfter;
};

class SeatKeymapPastePosterTest : public ::testing::TestWithParam<PasteCase> {};

TEST_P(SeatKeymapPastePosterTest, PressesTheChordWithTheKeysTheMapGivesIt) {
  const auto& c = GetParam();
  auto poster = std::make_shared<test::FakeInputPoster>();
  poster->map = xkbPostingKeymap(keymapText(c.layout, c.variant));
  ASSERT_FALSE(poster->map.strokes.empty());
  // Set before the paste, since the poster asks for the held keys during postPaste and works out
  // from them what to release and what to reuse.
  poster->keysDown = c.held;
  SeatKeymapPastePoster paste(poster);
  ASSERT_TRUE(paste.postPaste(c.chord));
  std::vector<std::string> expected{"keymap", "held"};
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  EXPECT_EQ(poster->calls, expected);
  // The end state is checked apart from the calls: the chord's own keys must be up again, while a
  // Control that was down beforehand must still be down.
  EXPECT_EQ(poster->keysDown, c.heldAfter);
}

// Keys go down modifiers first and come up in reverse, with one sync at the end. In the last case
// 37 and 38 are held: 38 is released, 37 already serves as Control, so only 55 is pressed and
// released.
INSTANTIATE_TEST_SUITE_P(
    Chords, SeatKeymapPastePosterTest,
    ::testing::Values(
        PasteCase{"UsControlV", "us", "", PasteChord::controlV, {},
                  {"press 37", "press 55", "release 55", "release 37", "sync"}, {}},
        PasteCase{"DvorakVOnTheDotKey", "us", "dvorak", PasteChord::controlV, {},
                  {"press 37", "press 60", "release 60", "release 37", "sync"}, {}},
        PasteCase{"TerminalTakesShift", "us", "", PasteChord::controlShiftV, {},
                  {"press 37", "press 50", "press 55", "release 55", "release 50", "release 37", "sync"}, {}},
        // A key the poster still holds (a typed character's) goes up; a
        // held Control stays and serves the chord.
        PasteCase{"HeldKeysGoUpButControlServes", "us", "", PasteChord::controlV, {controlL, keyA},
                  {"release 38", "press 55", "release 55", "sync"}, {controlL}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Russian map has strokes but none for a Latin v. The lone "keymap" call shows that the paste
// gives up before it reads the held keys or presses Control, so no half chord is left behind.
TEST(SeatKeymapPastePosterTest, MapWithoutVPostsNothing) {
  auto poster = std::make_shared<test::FakeInputPoster>();
  poster->map = xkbPostingKeymap(keymapText("ru"));
  ASSERT_FALSE(poster->map.strokes.empty());
  SeatKeymapPastePoster paste(poster);
  EXPECT_FALSE(paste.postPaste(PasteChord::controlV));
  EXPECT_EQ(poster->calls, std::vector<std::string>{"keymap"});
}

TEST(SeatKeymapPastePosterTest, NoMapPostsNothing) {
  auto poster = std::make_shared<test::FakeInputPoster>();
  SeatKeymapPastePoster paste(poster);
  EXPECT_FALSE(paste.postPaste(PasteChord::controlV));
  EXPECT_EQ(poster->calls, std::vector<std::string>{"keymap"});
}

}  // namespace
}  // namespace orvane
