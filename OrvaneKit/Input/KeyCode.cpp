/*
 * Converts a key code to and from its JSON object, with separate error kinds for a missing key, a
 * null, a wrong type and a number out of range.
 */
#include "OrvaneKit/Input/KeyCode.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace orvane {

nlohmann::json KeyCode::toJSON() const {
  return nlohmann::json{{"rawValue", rawValue}};
}

std::expected<KeyCode, DecodeError> KeyCode::fromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(DecodeError::typeMismatch("key code: expected an object"));
  auto it = json.find("rawValue");
  if (it == json.end())
    return std::unexpected(DecodeError::keyNotFound("key code: missing key \"rawValue\""));
  if (it->is_null()) return std::unexpected(DecodeError::valueNotFound("key code: \"rawValue\" is null"));
  if (it->is_number_unsigned()) {
    auto raw = it->get<std::uint64_t>();
    if (raw <= std::numeric_limits<std::uint16_t>::max()) return KeyCode(static_cast<std::uint16_t>(raw));
    return std::unexpected(DecodeError::dataCorrupted("key code: \"rawValue\" " + std::to_string(raw) +
                                                      " is out of range 0…65535"));
  }
  // This test is true for unsigned numbers too, so it has to follow the unsigned branch. In parsed
  // text, -1 lands here.
  if (it->is_number_integer()) {
    return std::unexpected(DecodeError::dataCorrupted(
        "key code: \"rawValue\" " + std::to_string(it->get<std::int64_t>()) + " is out of range 0…65535"));
  }
  // 36.0 also ends here, because the JSON library holds it as floating point.
  return std::unexpected(DecodeError::typeMismatch("key code: \"rawValue\" must be an integer"));
}

}  // namespace orvane
