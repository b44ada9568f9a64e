/*
 * Turns hot keys into sway binding commands and reads those commands back out of sway's binding
 * events. swayHotKeyBindings makes the press and release bindings; each prints its own bind and
 * unbind text, and the tagged command inside carries the edge, the held modifiers and the key as
 * numbers. parseSwayHotKeyCommand is the inverse of eventCommand, so the two must change together.
 * usKeysymName fits the KeysymName parameter and keeps the only state here, a keymap built once.
 */
#include "OrvanePlatform/Sway/HotKeys/SwayHotKeyBindings.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <charconv>

#include "OrvanePlatform/Input/X11KeyCodes.h"
#include "OrvanePlatform/Sway/SwayChordBindings.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeymap.h"

namespace orvane {
namespace {

// The trailing space counts: the parser strips the tag by its size and expects the edge word right
// after it.
constexpr std::string_view tag = "nop orvane-hotkey ";

// sway's names of the modifier kinds, in the order it writes them.
std::string modifierPrefix(Modifier held) {
  struct Name {
    Modifier kind;
    const char* sway;
  };
  static const Name names[] = {{Modifier::shift, "Shift"}, {Modifier::control, "Control"},
                               {Modifier::option, "Mod1"},  {Modifier::fn, "Mod4"},
                               {Modifier::command, "Mod4"}};
  std::string prefix;
  // Fn and command share Mod4, so a name already in the prefix is not added again: fn with command
  // gives "Mod4+", control with option "Control+Mod1+".
  for (const Name& n : names) {
    if (!held.contains(n.kind)) continue;
    const std::string part = std::string(n.sway) + "+";
    if (prefix.find(part) == std::string::npos) prefix += part;
  }
  return prefix;
}

// Compares edge and keys only, so the first hot key to claim a combination also decides the held
// set and key reported for it.
void addOnce(std::vector<SwayHotKeyBinding>& out, SwayHotKeyBinding binding) {
  if (std::ranges::none_of(out, [&](const SwayHotKeyBinding& b) { return b.edge == binding.edge && b.keys == binding.keys; })) {
    out.push_back(std::move(binding));
  }
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "49x" stops before the end and fails, as do empty and
  // overflowing input.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string SwayHotKeyBinding::bindCommand() const {
  return std::string(edge == Edge::press ? "bindsym --no-repeat " : "bindsym --release ") + keys + " " + eventCommand();
}

// Press and release share the same keys, so the flag is what tells the two bindings apart.
std::string SwayHotKeyBinding::unbindCommand() const {
  return std::string(edge == Edge::press ? "unbindsym --no-repeat " : "unbindsym --release ") + keys;
}

std::string SwayHotKeyBinding::eventCommand() const {
  return std::string(tag) + (edge == Edge::press ? "down " : "up ") + std::to_string(held.rawValue) + " " +
         (key ? std::to_string(key->rawValue) : std::string("-1"));
}

std::vector<SwayHotKeyBinding> swayHotKeyBindings(const std::vector<HotKey>& hotKeys, const KeysymName& keysymName) {
  std::vector<SwayHotKeyBinding> out;
  for (const HotKey& hotKey : hotKeys) {
    if (!hotKey.key) {
      if (hotKey.modifiers.isEmpty()) continue;
      // A modifier's own key, bound as the chords are.
      for (const SwayChordBinding& chord : swayChordBindings({hotKey.modifiers})) {
        addOnce(out, {chord.edge == SwayChordBinding::Edge::press ? SwayHotKeyBinding::Edge::press
                                                                  : SwayHotKeyBinding::Edge::release,
                      chord.keys, chord.held, std::nullopt});
      }
      continue;
    }
    const auto name = keysymName(*hotKey.key);
    if (!name) continue;
    const std::string keys = modifierPrefix(hotKey.modifiers) + *name;
    addOnce(out, {SwayHotKeyBinding::Edge::press, keys, hotKey.modifiers, hotKey.key});
    addOnce(out, {SwayHotKeyBinding::Edge::release, keys, hotKey.modifiers, hotKey.key});
  }
  return out;
}

std::optional<SwayHotKeyEvent> parseSwayHotKeyCommand(std::string_view command) {
  if (!command.starts_with(tag)) return std::nullopt;
  command.remove_prefix(tag.size());
  SwayHotKeyEvent event;
  if (command.starts_with("down ")) {
    event.edge = SwayHotKeyBinding::Edge::press;
    command.remove_prefix(5);
  } else if (command.starts_with("up ")) {
    event.edge = SwayHotKeyBinding::Edge::release;
    command.remove_prefix(3);
  } else {
    return std::nullopt;
  }
  // Once "down 262144 49" has lost its edge word, the space at index 6 splits held 262144 from key
  // 49.
  const auto space = command.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto held = number<std::uint64_t>(command.substr(0, space));
  const auto key = number<int>(command.substr(space + 1));
  // -1 stands for a modifier-only hot key and leaves the event's key empty; above 0xFFFF the cast
  // to 16 bits would cut the number.
  if (!held || !key || *key < -1 || *key > 0xFFFF) return std::nullopt;
  event.held = Modifier(*held);
  if (*key >= 0) event.key = KeyCode(static_cast<std::uint16_t>(*key));
  return event;
}

std::optional<std::string> usKeysymName(KeyCode key) {
  // Built on the first call and kept, a failed build included, so the lookup then answers nothing
  // for the whole process.
  static const auto keymap = VirtualKeymap::standard();
  if (!keymap) return std::nullopt;
  const auto code = x11KeyCode(key);
  if (!code) return std::nullopt;
  const auto found = keymap->keys().find(*code);
  if (found == keymap->keys().end()) return std::nullopt;
  char name[64] = {};
  if (xkb_keysym_get_name(found->second.front(), name, sizeof name) <= 0) return std::nullopt;
  return std::string(name);
}

}  // namespace orvane
