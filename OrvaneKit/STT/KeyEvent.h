#pragma once

#include <optional>

#include "OrvaneKit/Input/KeyCode.h"
#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// One snapshot of the keyboard chord, the input of the hot-key interpreter. A
// modifier change gives (none, held); a key press (the key, held); a key release
// (none, held), so a release reads as a chord without key carrying the
// modifiers still down. Mouse events are not key events.
struct KeyEvent {
  std::optional<KeyCode> key;  // the non-modifier key that went down, if any
  Modifier modifiers;          // every modifier bit held, kinds and sides

  bool operator==(const KeyEvent&) const = default;
};

}  // namespace orvane
