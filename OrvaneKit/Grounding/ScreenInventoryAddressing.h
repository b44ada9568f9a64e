#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// Reads an inventory item number from spoken or typed text: digits with an
// optional ordinal suffix ("21st"), or one of the English words "one" to
// "twenty" and "first" to "twentieth". Pure; any thread.
struct ScreenInventoryAddressing {
  // The text is split into runs of letters, marks and digits, each folded for
  // case and diacritics. One word: its number. Several: none unless one is
  // "item", "number", "box", "target" or "control"; then the first word that
  // names a number. Zero never names one.
  static std::optional<std::int64_t> parseItemNumber(std::string_view text);
};

}  // namespace orvane
