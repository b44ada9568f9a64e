#pragma once

#include <cstdint>
#include <variant>

namespace orvane {

// The one answer of a picker presentation: a window was picked, the user asked
// to search again, or the picker was dismissed.
struct WindowPickerOutcome {
  struct Pick {
    std::uint32_t windowID = 0;
    bool operator==(const Pick&) const = default;
  };
  struct Retry {
    bool operator==(const Retry&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };

  std::variant<Pick, Retry, Cancel> value;

  static WindowPickerOutcome pick(std::uint32_t windowID) { return {Pick{windowID}}; }
  static WindowPickerOutcome retry() { return {Retry{}}; }
  static WindowPickerOutcome cancel() { return {Cancel{}}; }

  bool operator==(const WindowPickerOutcome&) const = default;
};

}  // namespace orvane
