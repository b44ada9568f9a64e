#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Input/HotKey.h"

namespace orvane {

// One runtime key binding Orvane adds to sway for a hot key: the keys as sway
// writes them ("Control+space", or a modifier's own key, "Mod1+Alt_R"), the
// held set the tap reports when it fires and, for a hot key with a key, that
// key. Its command is a tagged `nop`, answered with an IPC binding event only.
struct SwayHotKeyBinding {
  enum class Edge { press, release };

  Edge edge = Edge::press;
  std::string keys;
  Modifier held;
  std::optional<KeyCode> key;

  // `bindsym --no-repeat Control+space nop orvane-hotkey down 262144 49` (or
  // `--release … up …`; a modifier-only hot key's key is written as -1).
  std::string bindCommand() const;
  std::string unbindCommand() const;
  // The binding event's command for this binding.
  std::string eventCommand() const;

  bool operator==(const SwayHotKeyBinding&) const = default;
};

// The sway key symbol name of a key ("space", "a", "F5"); nothing for a key
// the US layout does not have.
using KeysymName = std::function<std::optional<std::string>(KeyCode)>;

// The bindings that report `hotKeys`' presses and releases. A hot key with a
// key binds its modifiers (sway's names; sway tells no side of a modifier, so
// a sided one matches either) with the key's symbol; a modifier-only hot key
// binds each of its modifier keys as the last to go down, with the others
// held, as the chords are bound. Each press has a release of the same keys,
// which sway runs at the next key release. Duplicates appear once; a hot key
// whose key has no symbol is left out.
std::vector<SwayHotKeyBinding> swayHotKeyBindings(const std::vector<HotKey>& hotKeys, const KeysymName& keysymName);

// What a binding event's command reports, or nothing when it is not one of
// the hot-key bindings.
struct SwayHotKeyEvent {
  SwayHotKeyBinding::Edge edge = SwayHotKeyBinding::Edge::press;
  Modifier held;
  std::optional<KeyCode> key;
  bool operator==(const SwayHotKeyEvent&) const = default;
};
std::optional<SwayHotKeyEvent> parseSwayHotKeyCommand(std::string_view command);

// The key symbol names of the US layout, through the X keycode table.
std::optional<std::string> usKeysymName(KeyCode key);

}  // namespace orvane
