#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Input/Modifier.h"

struct xkb_keymap;

namespace orvane {

// The modifiers a key of `keymap` can give, in the stored bits (kind and
// side): a key counts by the keysym of its first level in the first layout,
// as the X11 build reads its keymap. Control, Shift, Alt and Meta (option),
// Hyper (command) count with their side, AltGr as right option, Super as fn.
// The keys the pc keymap keeps only to hold a virtual modifier (Hyper, Super
// and Meta with nothing on their first level) cannot be pressed and do not
// count, so on most PC keymaps `command` (Hyper) is missing.
Modifier xkbKeymapModifiers(xkb_keymap* keymap);

// The same for the keymap of the compositor's seat keyboard, as wl_keyboard's
// keymap event hands it to every client, on a connection of its own to
// WAYLAND_DISPLAY (or `display`). A seat without a keyboard yet (a headless
// session before any device joins) gets the keymap the compositor gives a new
// keyboard its configuration leaves alone: xkbcommon's default names
// (XKB_DEFAULT_LAYOUT and the like, else evdev, pc105, us). Nothing when no
// compositor answers. Any thread.
std::optional<Modifier> seatKeymapModifiers(const std::string& display = {});

}  // namespace orvane
