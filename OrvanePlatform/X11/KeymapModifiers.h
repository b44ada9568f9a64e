#pragma once

#include <optional>

#include "OrvaneKit/Input/Modifier.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane {

// The modifiers a key of the current keymap can give, in the stored bits
// (kind and side): a key counts by the keysym of its first level, as the event
// tap reads it. The keys the pc keymap keeps only to hold a virtual modifier
// (Hyper, Super, Meta, with nothing on their first level) cannot be pressed and
// do not count, so on most PC keymaps `command` (Hyper) is missing.
Modifier keymapModifiers(Display* display);

// The same on a connection of its own to $DISPLAY; nothing when no display
// opens. Any thread.
std::optional<Modifier> currentKeymapModifiers();

}  // namespace orvane
