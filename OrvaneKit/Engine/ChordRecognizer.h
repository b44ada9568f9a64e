#pragma once

#include "OrvaneKit/Engine/Gesture.h"
#include "OrvaneKit/Input/Chord.h"
#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

struct Configuration;

// Turns the held modifiers into an intent. A small value rebuilt whenever the
// configuration changes; consulted on the event-tap thread and on the
// engine's queue. No mouse button is involved.
struct ChordRecognizer {
  Chord moveChord;
  Chord resizeChord;
  bool moveEnabled = true;
  bool resizeEnabled = true;

  // Copies the chords and switches of an already validated configuration.
  static ChordRecognizer fromConfiguration(const Configuration& configuration);

  // Resize is tried first; since chords match kinds exactly, this order only
  // decides when both chords have the same kinds.
  constexpr Gesture gesture(Modifier held) const {
    if (resizeEnabled && resizeChord.matches(held)) return Gesture::resize;
    if (moveEnabled && moveChord.matches(held)) return Gesture::move;
    return Gesture::none;
  }

  bool operator==(const ChordRecognizer&) const = default;
};

}  // namespace orvane
