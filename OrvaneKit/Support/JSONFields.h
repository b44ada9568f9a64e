#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

// Readers for the fields of the configuration sections. Each reader takes the
// value and the key it was found under (for the error message) and accepts only
// the JSON type its field has: no string "true", no number for a Boolean.
namespace orvane::json_fields {

using Json = nlohmann::json;

// The value under `key`, or nullptr when the key is missing or holds null: both
// keep a field's default in every section.
inline const Json* present(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

inline DecodeError mismatch(std::string_view key, std::string_view expected) {
  return DecodeError::typeMismatch(std::string(key) + ": expected " + std::string(expected));
}

inline std::expected<bool, DecodeError> readBool(const Json& value, std::string_view key) {
  if (!value.is_boolean()) return std::unexpected(mismatch(key, "a Boolean"));
  return value.get<bool>();
}

// Any JSON number, integer or not.
inline std::expected<double, DecodeError> readDouble(const Json& value, std::string_view key) {
  if (!value.is_number()) return std::unexpected(mismatch(key, "a number"));
  return value.get<double>();
}

// A signed 64-bit integer. A number written with a fraction part is accepted only
// when it is a whole number in range (5.0 reads as 5, 5.5 fails).
inline std::expected<std::int64_t, DecodeError> readInt(const Json& value, std::string_view key) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(raw);
    }
    return std::unexpected(DecodeError::dataCorrupted(std::string(key) + ": number does not fit an integer"));
  }
  if (value.is_number_float()) {
    const double raw = value.get<double>();
    // 2^63 is the first double past the range; -2^63 itself fits.
    if (std::isfinite(raw) && std::trunc(raw) == raw && raw >= -9223372036854775808.0 &&
        raw < 9223372036854775808.0) {
      return static_cast<std::int64_t>(raw);
    }
    return std::unexpected(DecodeError::dataCorrupted(std::string(key) + ": number does not fit an integer"));
  }
  return std::unexpected(mismatch(key, "an integer"));
}

inline std::expected<std::string, DecodeError> readString(const Json& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(mismatch(key, "a string"));
  return value.get<std::string>();
}

inline std::expected<std::vector<std::string>, DecodeError> readStringArray(const Json& value,
                                                                            std::string_view key) {
  if (!value.is_array()) return std::unexpected(mismatch(key, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return std::unexpected(mismatch(key, "an array of strings"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

// An enumeration stored by its exact raw name.
template <class E>
std::expected<E, DecodeError> readEnum(const Json& value, std::string_view key) {
  if (!value.is_string()) return std::unexpected(mismatch(key, "a string"));
  if (auto parsed = fromString<E>(value.get_ref<const std::string&>())) return *parsed;
  return std::unexpected(
      DecodeError::dataCorrupted(std::string(key) + ": unknown value \"" + value.get<std::string>() + "\""));
}

// A key read strictly: missing or null keeps `field`; a value of the wrong form
// fails, and the caller fails its whole section.
template <class T, class Reader>
std::expected<void, DecodeError> strict(const Json& object, std::string_view key, T& field, Reader&& read) {
  const Json* value = present(object, key);
  if (value == nullptr) return {};
  auto result = read(*value, key);
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// A key that must be there: missing or null fails like a value of the wrong form.
template <class T, class Reader>
std::expected<void, DecodeError> required(const Json& object, std::string_view key, T& field, Reader&& read) {
  if (!object.is_object()) return std::unexpected(mismatch(key, "a member of an object"));
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(DecodeError::keyNotFound(std::string(key) + ": required"));
  if (it->is_null()) return std::unexpected(DecodeError::valueNotFound(std::string(key) + ": required"));
  auto result = read(*it, key);
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// A key read leniently: missing, null or a value of the wrong form keeps `field`.
template <class T, class Reader>
void lenient(const Json& object, std::string_view key, T& field, Reader&& read) {
  const Json* value = present(object, key);
  if (value == nullptr) return;
  auto result = read(*value, key);
  if (result) field = std::move(*result);
}

// Adapts a type's own `fromJSON` to the reader shape above.
template <class T>
auto via() {
  return [](const Json& value, std::string_view) { return T::fromJSON(value); };
}

inline std::expected<void, DecodeError> requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(mismatch(what, "an object"));
  return {};
}

// Combines hashes in field order.
inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace orvane::json_fields
