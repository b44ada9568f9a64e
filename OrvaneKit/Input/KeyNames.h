#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Input/KeyCode.h"

namespace orvane {

// One key name a model may write in a chord, and the key code it stands for.
struct KeyNameEntry {
  std::string_view name;
  std::uint16_t code;
};

// The names of the keys the agent can press, shared by the key-chord parser
// (name to code) and the texts shown to the user (code to name). Synonyms
// follow their canonical name, which is the one shown.
struct KeyNames {
  // Named keys: "return"/"enter", "tab", "space", "delete"/"backspace",
  // "escape"/"esc" and the four arrows.
  static std::span<const KeyNameEntry> namedKeys();
  // Single letters and digits at their US ANSI positions.
  static std::span<const KeyNameEntry> letterDigitKeys();

  // The code of a lower-case key name: a named key, or one letter or digit.
  static std::optional<KeyCode> keyCode(std::string_view name);
  // The name shown for a code: the canonical named key, else the letter or
  // digit; nothing for any other code.
  static std::optional<std::string_view> name(KeyCode key);
};

}  // namespace orvane
