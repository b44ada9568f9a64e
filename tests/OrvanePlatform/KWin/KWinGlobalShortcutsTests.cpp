/*
 * Checks that kglobalaccelKeyOf turns a hot key into a single Qt integer, the key code ORed with
 * its modifier bits, or into nothing when the hot key has no such form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "OrvanePlatform/Input/X11KeyCodes.h"
#include "OrvanePlatform/KWin/KWinGlobalShortcuts.h"

namespace orvane {
namespace {

// Qt's modifier bits and key codes, as KGlobalAccel stores them.
constexpr int shift = 0x02000000, control = 0x04000000, alt = 0x08000000, meta = 0x10000000;

struct KeyCase {
  const char* name;
  std::optional<std::uint8_t> x11Key;  // nothing: a modifier-only hot key
  Modifier modifiers;
  std::optional<int> qtKey;
};

class KGlobalAccelKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KGlobalAccelKeyTest, NamesTheHotKeyAsQtDoes) {
  const auto& c = GetParam();
  HotKey hotKey;
  if (c.x11Key) {
    // The table names keys by X11 code while HotKey holds the result of macKeyCode; the assertion
    // stops an unmapped code from passing on as a hot key without a key.
    hotKey.key = macKeyCode(*c.x11Key);
    ASSERT_TRUE(hotKey.key);
  }
  hotKey.modifiers = c.modifiers;
  // Comparing optionals covers value and absence alike: X11 key 42 with control and option must
  // give 'G' (0x47) | 0x04000000 | 0x08000000 = 0x0C000047.
  EXPECT_EQ(kglobalaccelKeyOf(hotKey), c.qtKey);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KGlobalAccelKeyTest,
    ::testing::Values(KeyCase{"LetterByItsCapital", 42, Modifier::control | Modifier::option, 'G' | control | alt},
                      KeyCase{"SuperIsMeta", 65, Modifier::fn, ' ' | meta},
                      KeyCase{"SidedModifierCountsAsItsKind", 30, Modifier::leftShift | Modifier::shift, 'U' | shift},
                      KeyCase{"FunctionKey", 71, Modifier::control, 0x01000034 | control},
                      KeyCase{"Escape", 9, Modifier::option, 0x01000000 | alt},
                      KeyCase{"DigitAsItself", 11, Modifier::control, '2' | control},
                      KeyCase{"ModifiersAloneAreNotTaken", std::nullopt, Modifier::control | Modifier::option,
                              std::nullopt},
                      KeyCase{"HyperHasNoQtBit", 42, Modifier::command, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
