#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Input/Modifier.h"
#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// The modifiers that must be held for a gesture.
struct Chord {
  Modifier modifiers;

  constexpr Chord() = default;
  constexpr explicit Chord(Modifier m) : modifiers(m) {}

  static std::expected<Chord, Modifier::UnknownTokenError> fromTokens(std::span<const std::string> tokens);
  static std::expected<Chord, Modifier::UnknownTokenError> fromTokens(
      std::initializer_list<std::string_view> tokens);
  static std::expected<Chord, Modifier::UnknownTokenError> parsing(std::string_view text);

  // A chord without any kind bit never matches, not even an empty held set.
  constexpr bool matches(Modifier held) const {
    return !modifiers.kindsOnly().isEmpty() && held.satisfies(modifiers);
  }

  std::string description() const { return modifiers.description(); }

  // {"modifiers": [tokens in canonical order]}. A rejected token makes decoding
  // fail with a dataCorrupted error whose message is the tokenizer's text.
  nlohmann::json toJSON() const;
  static std::expected<Chord, DecodeError> fromJSON(const nlohmann::json& json);

  constexpr bool operator==(const Chord&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::Chord> {
  std::size_t operator()(const orvane::Chord& c) const noexcept {
    return std::hash<orvane::Modifier>{}(c.modifiers);
  }
};
