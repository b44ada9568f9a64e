#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// One runtime key binding Orvane adds to sway for a chord: the key, the
// modifiers sway must see held when it goes down (or up), and the held set the
// tap reports when it fires. Its command is a tagged `nop`, which sway answers
// with an IPC binding event and nothing else.
struct SwayChordBinding {
  enum class Edge { press, release };

  Edge edge = Edge::press;
  // "Mod4+Alt_L": the modifiers held while the key changes, then the key.
  std::string keys;
  // The held set once the key went down or up.
  Modifier held;

  // `bindsym --no-repeat Mod4+Alt_L nop orvane-chord down 9961504` (or `--release … up …`).
  std::string bindCommand() const;
  // The matching `unbindsym`.
  std::string unbindCommand() const;
  // The binding event's command for this binding (`nop orvane-chord down 9961504`).
  std::string eventCommand() const;

  bool operator==(const SwayChordBinding&) const = default;
};

// The bindings that report `chords` to the tap. Sway matches a binding on the
// modifiers held before the key changes, so a chord of n keys gets n press
// bindings (each key may be the last to go down, the others held). Sway picks
// a release binding when its keys go down and runs it at the next key release,
// so each press binding has a release binding of the same keys, which ends
// the chord whichever key goes up first. A kind without a side in the chord
// binds both keys of the pair. Duplicates across chords appear once; fn (the
// Super key) and command (Hyper) are both Mod4 to sway, so they are told apart
// by the key alone.
std::vector<SwayChordBinding> swayChordBindings(const std::vector<Modifier>& chords);

// What a binding event's command reports: the held set after the key went down
// or up, or nothing when it is not one of Orvane's chord bindings.
struct SwayChordEvent {
  SwayChordBinding::Edge edge = SwayChordBinding::Edge::press;
  Modifier held;
  bool operator==(const SwayChordEvent&) const = default;
};
std::optional<SwayChordEvent> parseSwayChordCommand(std::string_view command);

}  // namespace orvane
