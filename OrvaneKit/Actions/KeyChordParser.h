#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "OrvaneKit/Actions/PlanningError.h"
#include "OrvaneKit/Input/KeyCode.h"
#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// Reads chords such as "cmd+shift+s" or "Return".
struct KeyChordParser {
  struct Chord {
    std::vector<Modifier> modifiers;  // in the order written, repeats kept
    KeyCode key;
    bool operator==(const Chord&) const = default;
  };

  static std::expected<Chord, PlanningError> parse(std::string_view chord);
  // A named key ("return", "esc", "left"), or one letter or digit.
  static std::optional<KeyCode> keyCode(std::string_view name);
};

}  // namespace orvane
