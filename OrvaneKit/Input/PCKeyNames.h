#pragma once

#include <span>
#include <string>
#include <string_view>

#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// Chords and hot keys as a person reads them, in the names printed on a PC
// keyboard: fn is Super (the logo key), option Alt, command Hyper, control
// Ctrl. The glyph form (Modifier::description) stays for stored values and log
// lines.

// "Super + Alt", "Ctrl + Shift", "Left Alt", "Right Alt + Left Hyper"; Super
// first, then Ctrl, Alt, Shift, Hyper. "none" when no modifier kind is set.
std::string pcKeys(Modifier modifiers);

// One modifier key as a PC keyboard names it: its kind, the side bits (empty
// for Super, which has none), and its name.
struct PCKey {
  Modifier kind;
  Modifier left;
  Modifier right;
  std::string_view name;
};

// The five keys in the order chords are written: Super, Ctrl, Alt, Shift, Hyper.
std::span<const PCKey> pcKeyTable();

// The key name of one modifier kind, sides ignored: "Ctrl", "Alt", "Shift",
// "Hyper" or "Super"; empty for anything else.
std::string_view pcKeyName(Modifier kind);

}  // namespace orvane
