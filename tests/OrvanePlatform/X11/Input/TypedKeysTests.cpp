/*
 * Checks how text and chords become key symbols and key codes, and how those codes are named in
 * the audit log, by comparing tables of inputs with exact results; the functions are called
 * directly and need no display.
 */
#include "OrvanePlatform/X11/Input/TypedKeys.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Printable code points up to U+00FF are their own symbol, and higher ones get 0x1000000 added, so
// U+2713 gives 0x1002713. Line breaks and tab have symbols of their own; other control characters
// have none.
TEST(TypedKeys, CodePointsBecomeKeySymbols) {
  const std::pair<char32_t, std::optional<std::uint32_t>> cases[] = {
      {U'a', 0x61},         {U' ', 0x20},        {U'~', 0x7E},          {U'\u00E9', 0xE9},
      {U'\u00A0', 0xA0},    {U'\u00FF', 0xFF},   {U'\u0100', 0x1000100}, {U'\u2713', 0x1002713},
      {U'\U0001F600', 0x101F600}, {U'\n', 0xFF0D}, {U'\r', 0xFF0D},      {U'\t', 0xFF09},
      {U'\x1B', std::nullopt}, {U'\x7F', std::nullopt}, {U'\u0085', std::nullopt}, {U'\0', std::nullopt},
  };
  for (const auto& [codePoint, keysym] : cases) {
    EXPECT_EQ(keysymForCodePoint(codePoint), keysym) << std::hex << std::uint32_t(codePoint);
  }
}

TEST(TypedKeys, TextSplitsIntoUserPerceivedCharacters) {
  // The literal is split before the b because a hex escape takes every hex digit that follows:
  // "\x1Bb" would be read as one escape. The escape character still yields an entry, with no
  // symbols.
  const auto characters = typedCharacters("e\u0301\U0001F44D\U0001F3FD\r\n\x1B" "b");
  const std::vector<TypedCharacter> expected = {
      {"e\u0301", {0x65, 0x1000301}},
      {"\U0001F44D\U0001F3FD", {0x101F44D, 0x101F3FD}},
      {"\r\n", {0xFF0D}},  // one Return for the line break
      {"\x1B", {}},
      {"b", {0x62}},
  };
  EXPECT_EQ(characters, expected);
  EXPECT_TRUE(typedCharacters("").empty());
}

// Command and control share key 37, which is listed once when both are held. A right-hand flag
// alone replaces the left key, and both keys appear only when both sides are flagged. The order of
// the keys is fixed, whatever the order of the flags.
TEST(TypedKeys, ChordModifiersMapToLinuxKeys) {
  struct Case {
    Modifier modifiers;
    std::vector<std::uint8_t> keys;
  };
  const Case cases[] = {
      {Modifier::command, {37}},
      {Modifier::control, {37}},
      {Modifier{Modifier::command, Modifier::rightCommand}, {105}},
      {Modifier{Modifier::control, Modifier::leftControl, Modifier::rightControl}, {37, 105}},
      {Modifier{Modifier::command, Modifier::control}, {37}},
      {Modifier::option, {64}},
      {Modifier{Modifier::option, Modifier::rightOption}, {108}},
      {Modifier{Modifier::shift, Modifier::rightShift}, {62}},
      {Modifier::fn, {133}},
      {Modifier{Modifier::fn, Modifier::shift, Modifier::option, Modifier::control}, {37, 64, 50, 133}},
      {Modifier{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chordModifierKeys(c.modifiers), c.keys) << c.modifiers.description();
}

TEST(TypedKeys, AuditKeyCodesAndKinds) {
  EXPECT_EQ(auditKeyCode(38), 0);    // a
  EXPECT_EQ(auditKeyCode(36), 36);   // Return
  EXPECT_EQ(auditKeyCode(8), 0x10008);  // no macOS key: kept apart from every macOS code
  EXPECT_EQ(auditKind(38, true), "keyDown");
  EXPECT_EQ(auditKind(38, false), "keyUp");
  // Modifiers report the same kind for press and release. 66 belongs here too, though no chord
  // above produces it.
  for (std::uint8_t modifier : {37, 50, 62, 64, 105, 108, 133, 66}) {
    EXPECT_EQ(auditKind(modifier, true), "flagsChanged") << int(modifier);
    EXPECT_EQ(auditKind(modifier, false), "flagsChanged") << int(modifier);
  }
}

}  // namespace
}  // namespace orvane
