/*
 * Builds chords from token lists, free text or JSON, leaving the spelling of modifiers to
 * `Modifier` and wrapping the bits it returns. The token and text paths pass its error on
 * unchanged, while JSON decoding turns it into a `DecodeError`. The first failure ends the work,
 * so no partial chord comes back.
 */
#include "OrvaneKit/Input/Chord.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {

std::expected<Chord, Modifier::UnknownTokenError> Chord::fromTokens(std::span<const std::string> tokens) {
  auto parsed = Modifier::fromTokens(tokens);
  if (!parsed) return std::unexpected(parsed.error());
  return Chord(*parsed);
}

std::expected<Chord, Modifier::UnknownTokenError> Chord::fromTokens(
    std::initializer_list<std::string_view> tokens) {
  auto parsed = Modifier::fromTokens(tokens);
  if (!parsed) return std::unexpected(parsed.error());
  return Chord(*parsed);
}

std::expected<Chord, Modifier::UnknownTokenError> Chord::parsing(std::string_view text) {
  auto parsed = Modifier::parsing(text);
  if (!parsed) return std::unexpected(parsed.error());
  return Chord(*parsed);
}

nlohmann::json Chord::toJSON() const {
  return nlohmann::json{{"modifiers", modifiers.tokens()}};
}

std::expected<Chord, DecodeError> Chord::fromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(DecodeError::typeMismatch("chord: expected an object"));
  auto it = json.find("modifiers");
  if (it == json.end()) return std::unexpected(DecodeError::keyNotFound("chord: missing key \"modifiers\""));
  if (it->is_null()) return std::unexpected(DecodeError::valueNotFound("chord: \"modifiers\" is null"));
  if (!it->is_array())
    return std::unexpected(DecodeError::typeMismatch("chord: \"modifiers\" must be an array of strings"));

  // With no tokens, or only blank ones, this stays empty: decoding succeeds, but the chord matches
  // no held set.
  Modifier result;
  for (const nlohmann::json& entry : *it) {
    if (!entry.is_string()) {
      return std::unexpected(DecodeError::typeMismatch("chord: \"modifiers\" must be an array of strings"));
    }
    std::string_view token = trimWhitespace(entry.get_ref<const std::string&>());
    if (token.empty()) continue;
    auto parsed = Modifier::parseToken(token);
    if (!parsed) return std::unexpected(DecodeError::dataCorrupted(parsed.error().description()));
    // Tokens are united, so a repeated one changes nothing, and "left shift" with "right shift"
    // keeps both side bits.
    result |= *parsed;
  }
  return Chord(result);
}

}  // namespace orvane
