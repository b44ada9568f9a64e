/*
 * Writes and reads stored hot keys as JSON, handing the key to `KeyCode` and each modifier token
 * to `Modifier`, and hashes them for unordered containers. Reading starts from an unbound hot key
 * and fills in the parts that are present, so an empty object decodes to an unbound one.
 */
#include "OrvaneKit/Input/HotKey.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {

nlohmann::json HotKey::toJSON() const {
  nlohmann::json json{{"modifiers", modifiers.tokens()}};
  if (key) json["key"] = key->toJSON();
  return json;
}

std::expected<HotKey, DecodeError> HotKey::fromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(DecodeError::typeMismatch("hot key: expected an object"));
  HotKey hotkey;

  if (const auto* key = json_fields::present(json, "key")) {
    auto code = KeyCode::fromJSON(*key);
    if (!code) return std::unexpected(code.error());
    hotkey.key = *code;
  }

  if (const auto* tokens = json_fields::present(json, "modifiers")) {
    auto list = json_fields::readStringArray(*tokens, "hot key: \"modifiers\"");
    if (!list) return std::unexpected(list.error());
    for (const std::string& entry : *list) {
      const std::string_view token = trimWhitespace(entry);
      if (token.empty()) continue;
      auto parsed = Modifier::parseToken(token);
      if (!parsed) return std::unexpected(DecodeError::dataCorrupted(parsed.error().description()));
      hotkey.modifiers |= *parsed;
    }
  }
  return hotkey;
}

}  // namespace orvane

std::size_t std::hash<orvane::HotKey>::operator()(const orvane::HotKey& hotkey) const noexcept {
  using orvane::json_fields::hashCombine;
  // The added 1 tells "no key" from key code 0, which is a real key: where integers hash to
  // themselves, that key gives 1 and no key gives 0.
  std::size_t seed = hotkey.key ? std::hash<orvane::KeyCode>{}(*hotkey.key) + 1 : 0;
  hashCombine(seed, std::hash<orvane::Modifier>{}(hotkey.modifiers));
  return seed;
}
