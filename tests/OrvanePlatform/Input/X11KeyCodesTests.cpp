/*
 * Checks the translation of X keycodes to macOS key codes and back. Forward lookups are compared
 * with a table of fixed pairs, and keys without a counterpart must give nullopt. The way back is
 * checked over all 256 byte values, by translating there and back again and comparing macOS codes.
 */
#include "OrvanePlatform/Input/X11KeyCodes.h"

#include <gtest/gtest.h>

#include <set>

namespace orvane {
namespace {

// One expected pair; the name only labels a failure.
struct KeyRow {
  const char* name;
  std::uint8_t x11;
  std::uint16_t mac;
};

// X keycodes of the evdev keyboard (evdev + 8) against the macOS code of the
// same US ANSI position.
const KeyRow kKnownKeys[] = {
    {"A", 38, 0},        {"S", 39, 1},          {"B", 56, 11},         {"C", 54, 8},
    {"T", 28, 17},       {"U", 30, 32},         {"Z", 52, 6},          {"Q", 24, 12},
    {"1", 10, 18},       {"5", 14, 23},         {"6", 15, 22},         {"0", 19, 29},
    {"quote", 48, 39},   {"grave", 49, 50},     {"ISO section", 94, 10}, {"space", 65, 49},
    {"Escape", 9, 53},   {"Return", 36, 36},    {"Tab", 23, 48},       {"BackSpace", 22, 51},
    {"Delete", 119, 117}, {"Left", 113, 123},   {"Right", 114, 124},   {"Down", 116, 125},
    {"Up", 111, 126},    {"F1", 67, 122},       {"F4", 70, 118},       {"F12", 96, 111},
    {"KP Enter", 104, 76}, {"KP 5", 84, 87},    {"Control_L", 37, 59}, {"Control_R", 105, 62},
    {"Shift_R", 62, 60}, {"Alt_L", 64, 58},     {"Alt_R", 108, 61},    {"Super_L is fn", 133, 63},
    {"Super_R is fn", 134, 63},
};

TEST(X11KeyCodes, TranslatesKnownKeysToTheirMacCodes) {
  for (const KeyRow& row : kKnownKeys) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(macKeyCode(row.x11), KeyCode(row.mac));
  }
  EXPECT_EQ(macKeyCode(38), KeyCode::a);
  EXPECT_EQ(macKeyCode(65), KeyCode::space);
  EXPECT_EQ(macKeyCode(9), KeyCode::escape);
  EXPECT_EQ(macKeyCode(48), KeyCode::quote);
}

TEST(X11KeyCodes, KeysWithoutCounterpartTranslateToNothing) {
  // 0…7 are below every X keycode; 207 is the keymap's virtual Hyper key;
  // 255 is unused by evdev keyboards.
  for (std::uint8_t code : {0, 7, 8, 207, 255}) {
    SCOPED_TRACE(int(code));
    EXPECT_EQ(macKeyCode(code), std::nullopt);
  }
}

TEST(X11KeyCodes, BackwardsLookupRoundTripsAndHasNoCommandKey) {
  std::set<std::uint16_t> seen;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int x = 0; x < 256; ++x) {
    auto mac = macKeyCode(std::uint8_t(x));
    // Each macOS code is tried once, at the lowest X keycode that gives it. Keycodes 133 and 134
    // both give 63, so 134 is skipped.
    if (!mac || !seen.insert(mac->rawValue).second) continue;
    auto back = x11KeyCode(*mac);
    ASSERT_TRUE(back.has_value()) << "mac code " << mac->rawValue;
    // The macOS codes are compared, not the X keycodes, since two X keys may share one code and
    // only one of them can come back.
    EXPECT_EQ(macKeyCode(*back), mac) << "mac code " << mac->rawValue;
  }
  EXPECT_EQ(x11KeyCode(KeyCode::a), 38);
  EXPECT_EQ(x11KeyCode(KeyCode(63)), 133);  // fn is posted as Super_L
  EXPECT_EQ(x11KeyCode(KeyCode(55)), std::nullopt);  // command
  EXPECT_EQ(x11KeyCode(KeyCode(54)), std::nullopt);  // right command
  EXPECT_EQ(x11KeyCode(KeyCode(0xFFFF)), std::nullopt);
}

TEST(X11KeyCodes, EveryLetterAndDigitIsDistinct) {
  // The 26 letters (X 24…58 region) and 10 digits map to 36 different codes.
  const std::uint8_t letters[] = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                  57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};
  const std::uint8_t digits[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::set<std::uint16_t> codes;
  // value() throws for a letter without a translation, so a gap in the table fails the test here
  // and not only in the count below.
  for (auto x : letters) codes.insert(macKeyCode(x).value().rawValue);
  for (auto x : digits) codes.insert(macKeyCode(x).value().rawValue);
  // The set drops duplicates, so two keys sharing a code would leave fewer than 36.
  EXPECT_EQ(codes.size(), 36u);
}

}  // namespace
}  // namespace orvane
