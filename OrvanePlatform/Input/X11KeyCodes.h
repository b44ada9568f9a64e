#pragma once

#include <cstdint>
#include <optional>

#include "OrvaneKit/Input/KeyCode.h"

namespace orvane {

// The one table between X keycodes (evdev code + 8, as the evdev and Xvfb
// keyboards report them) and the stored macOS virtual key codes of the same key
// positions. The tap reads it forwards; synthetic input reads it backwards.
//
// Modifier keys follow the Linux modifier mapping: Super is fn (63), Alt is
// option, Control and Shift are themselves. `command` (55/54) has no fixed X key
// (Hyper lives wherever the keymap puts it), so it has no entry; callers that post
// a command chord use Control instead. PC keys with no Mac counterpart map where
// macOS itself puts them on a PC keyboard (Insert is Help, Print/Scroll/Pause are
// F13/F14/F15, Menu is the contextual-menu key).

// The macOS code of an X keycode; nothing for a key with no counterpart.
std::optional<KeyCode> macKeyCode(std::uint8_t x11KeyCode);

// The X keycode of a macOS code (the first key in the table when several X keys
// share it); nothing when no X key produces it.
std::optional<std::uint8_t> x11KeyCode(KeyCode macCode);

}  // namespace orvane
