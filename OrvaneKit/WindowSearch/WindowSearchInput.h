#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// How a window-search query was entered, stored by its raw name.
//   text   typed into the query panel
//   voice  spoken and transcribed
enum class WindowSearchInput { text, voice };

inline std::string_view toString(WindowSearchInput input) {
  return input == WindowSearchInput::voice ? "voice" : "text";
}

template <>
inline std::optional<WindowSearchInput> fromString<WindowSearchInput>(std::string_view text) {
  if (text == "text") return WindowSearchInput::text;
  if (text == "voice") return WindowSearchInput::voice;
  return std::nullopt;
}

template <>
inline std::span<const WindowSearchInput> allCases<WindowSearchInput>() {
  static constexpr std::array cases = {WindowSearchInput::text, WindowSearchInput::voice};
  return cases;
}

}  // namespace orvane
