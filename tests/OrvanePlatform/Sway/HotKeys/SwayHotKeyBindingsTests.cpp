/*
 * Checks, with no sway running, how hot keys become sway bindsym lines and how the nop commands
 * inside them are read back. swayHotKeyBindings takes the hot keys and a function that names a
 * key's symbol, and gives press and release bindings; parseSwayHotKeyCommand turns a binding's
 * event command into edge, modifiers and key again. Both ends must agree on that text, so it is
 * compared exactly once and also sent round.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "OrvanePlatform/Sway/HotKeys/SwayHotKeyBindings.h"

namespace orvane {
namespace {

// Keeps the order of the bindings, so a comparison with the result also checks that the press
// comes before the release.
std::vector<std::string> commandsOf(const std::vector<SwayHotKeyBinding>& bindings) {
  std::vector<std::string> out;
  for (const auto& b : bindings) out.push_back(b.bindCommand());
  return out;
}

TEST(SwayHotKeyBindings, AKeyWithModifiersBindsItsSymbolUnderSwaysModifierNames) {
  const Modifier controlOption(Modifier::control.rawValue | Modifier::option.rawValue);
  const HotKey hotKey{KeyCode::space, controlOption};
  const auto bindings = swayHotKeyBindings({hotKey, hotKey}, usKeysymName);  // a duplicate binds once
  // The command carries the modifier bits and the key code as decimal numbers, modifiers first.
  const std::string held = std::to_string(controlOption.rawValue);
  const std::string key = std::to_string(KeyCode::space.rawValue);
  EXPECT_EQ(commandsOf(bindings),
            (std::vector<std::string>{"bindsym --no-repeat Control+Mod1+space nop orvane-hotkey down " + held + " " + key,
                                      "bindsym --release Control+Mod1+space nop orvane-hotkey up " + held + " " + key}));
  EXPECT_EQ(bindings[1].unbindCommand(), "unbindsym --release Control+Mod1+space");
}

TEST(SwayHotKeyBindings, AModifierOnlyHotKeyBindsTheModifiersOwnKey) {
  // Right Option alone: its own key, pressed and released.
  const Modifier rightOption(Modifier::option.rawValue | Modifier::rightOption.rawValue);
  const auto bindings = swayHotKeyBindings({HotKey{std::nullopt, rightOption}}, usKeysymName);
  // Ends the test on a wrong count, since the lines below index both elements.
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].edge, SwayHotKeyBinding::Edge::press);
  EXPECT_NE(bindings[0].keys.find("Alt_R"), std::string::npos) << bindings[0].keys;
  EXPECT_EQ(bindings[0].keys.find("Alt_L"), std::string::npos) << bindings[0].keys;
  EXPECT_EQ(bindings[1].edge, SwayHotKeyBinding::Edge::release);
  EXPECT_FALSE(bindings[0].key);
  // Two kinds: each key may go down last, so more than one press binding.
  const Modifier controlShift(Modifier::control.rawValue | Modifier::shift.rawValue);
  const auto both = swayHotKeyBindings({HotKey{std::nullopt, controlShift}}, usKeysymName);
  EXPECT_GT(std::ranges::count_if(both, [](const auto& b) { return b.edge == SwayHotKeyBinding::Edge::press; }), 1);
  // Nothing bound: no bindings; a key the layout lacks: left out.
  EXPECT_TRUE(swayHotKeyBindings({HotKey{}}, usKeysymName).empty());
  EXPECT_TRUE(
      swayHotKeyBindings({HotKey{KeyCode(0x7F), Modifier::control}}, [](KeyCode) { return std::optional<std::string>(); })
          .empty());
}

TEST(SwayHotKeyBindings, BindingEventsReadBackAndOthersAreNotOurs) {
  const HotKey hotKey{KeyCode::space, Modifier::control};
  // fn alone adds a hot key without a key, so an empty key has to survive the trip too.
  for (const auto& binding : swayHotKeyBindings({hotKey, HotKey{std::nullopt, Modifier::fn}}, usKeysymName)) {
    const auto event = parseSwayHotKeyCommand(binding.eventCommand());
    ASSERT_TRUE(event) << binding.eventCommand();
    EXPECT_EQ(event->edge, binding.edge);
    EXPECT_EQ(event->held, binding.held);
    EXPECT_EQ(event->key, binding.key);
  }
  // In turn: another feature's word, an unknown edge, modifiers that are no number, a missing key
  // field, a negative key, and a command that is no nop.
  for (const char* other : {"nop orvane-chord down 12", "nop orvane-hotkey sideways 1 2", "nop orvane-hotkey down x 2",
                            "nop orvane-hotkey down 1", "nop orvane-hotkey up 1 -2", "exec foot"}) {
    EXPECT_FALSE(parseSwayHotKeyCommand(other)) << other;
  }
}

TEST(SwayHotKeyBindings, KeysHaveTheirUSSymbolNames) {
  EXPECT_EQ(usKeysymName(KeyCode::space), "space");
  EXPECT_EQ(usKeysymName(KeyCode::a), "a");
  EXPECT_EQ(usKeysymName(KeyCode(0x60)), "F5");  // the stored code of F5
}

}  // namespace
}  // namespace orvane
