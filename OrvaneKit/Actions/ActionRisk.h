#pragma once

#include <optional>

namespace orvane {

// How much harm an action can do, ordered by raw value:
//   none      no effect on the system (wait, done)
//   low       window arrangement, pointer moves, scrolling, harmless shortcuts
//   elevated  clicks and held keys
//   high      drags, typing, key chords and shortcuts that change documents;
//             the safety gate treats these as destructive
enum class ActionRisk : int { none = 0, low = 1, elevated = 2, high = 3 };

// The risk with this raw value; nothing outside 0…3.
constexpr std::optional<ActionRisk> actionRiskFromRawValue(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<ActionRisk>(raw);
}

}  // namespace orvane
