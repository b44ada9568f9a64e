#pragma once

#include <cstdint>
#include <optional>

#include "OrvaneKit/Input/KeyCode.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// Keys found by what they produce, not where they sit. A shortcut such as
// Ctrl+V or a key the agent names is the key that gives that symbol in the
// layout in use: on Dvorak "v" is where a US keyboard has ".", on a German
// layout "z" is where a US keyboard has "y".

// The X key symbol the key at a stored (US ANSI) position gives on a US
// layout without modifiers: "v" for the V key, Return, Left, F5; nothing for
// a position without a symbol of its own (the modifiers).
std::optional<std::uint32_t> usLayoutKeysym(KeyCode macCode);

// Asks the server to tell this connection of keyboard-map changes (the core
// MappingNotify comes unasked; the XKB map and new-keyboard notices are
// selected here). Call once per connection.
void followKeymapChanges(Display* display);

// Reads the pending events of a connection that reads no others and brings
// Xlib's copy of the keyboard map up to date with the changes they announce.
void refreshKeymap(Display* display);

// The key that gives `keysym` in the current map, at its lowest level; 0 when
// no key gives it.
std::uint8_t keycodeForKeysym(Display* display, unsigned long keysym);

}  // namespace orvane
