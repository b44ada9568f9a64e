#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One physical key as keyboard events report it: the macOS virtual key code of its
// US ANSI position. Every 16-bit value is valid; the X11 input layer translates
// X keycodes to these numbers and back.
struct KeyCode {
  std::uint16_t rawValue = 0;

  constexpr KeyCode() = default;
  constexpr explicit KeyCode(std::uint16_t raw) : rawValue(raw) {}

  static const KeyCode a;
  static const KeyCode b;
  static const KeyCode c;
  static const KeyCode t;
  static const KeyCode u;
  static const KeyCode quote;
  static const KeyCode space;
  static const KeyCode escape;

  // JSON form: {"rawValue": <integer 0…65535>}; extra members are ignored.
  nlohmann::json toJSON() const;
  static std::expected<KeyCode, DecodeError> fromJSON(const nlohmann::json& json);

  constexpr bool operator==(const KeyCode&) const = default;
};

inline constexpr KeyCode KeyCode::a{0};
inline constexpr KeyCode KeyCode::b{11};
inline constexpr KeyCode KeyCode::c{8};
inline constexpr KeyCode KeyCode::t{17};
inline constexpr KeyCode KeyCode::u{32};
inline constexpr KeyCode KeyCode::quote{39};
inline constexpr KeyCode KeyCode::space{49};
inline constexpr KeyCode KeyCode::escape{53};

}  // namespace orvane

template <>
struct std::hash<orvane::KeyCode> {
  std::size_t operator()(orvane::KeyCode k) const noexcept { return std::hash<std::uint16_t>{}(k.rawValue); }
};
