#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane {

// Reads an inventory item number from spoken or typed text: digits with an
// optional ordinal suffix ("21st"), or one of the English words "one" to
// "twenty" and "first" to "twentieth". Pure; any thread.
struct ScreenInventoryAddressing {
  // The text is split into runs of letters, marks and digits, each folded for
  // case and diacritics. One word: its number. Several: none unless one is
  // "item", "number", "box", "target" or "control"; then the first word that
  // names a number. Zero never names one. "twenty" followed by a units word
  // ("item twenty one") names 21…29; other adjacent number words name nothing.
  static std::optional<std::int64_t> parseItemNumber(std::string_view text);
  // The snapshot's item named by the text; nothing when there is none.
  static std::optional<ScreenInventoryItem> resolve(std::string_view text, const ScreenInventorySnapshot& snapshot);
};

}  // namespace orvane
