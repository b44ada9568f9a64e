#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/JSONFields.h"

// Readers and writers shared by the window-search records. Records write
// `ordered_json`, so keys come out in declaration order; they read plain JSON.
namespace orvane::record_coding {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Date = std::chrono::system_clock::time_point;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference
// date of every stored timestamp.
inline constexpr std::int64_t referenceDateOffset = 978307200;

inline double secondsSinceReferenceDate(Date date) {
  const auto sinceUnix = std::chrono::duration<double>(date.time_since_epoch()).count();
  return sinceUnix - static_cast<double>(referenceDateOffset);
}

// The seconds from the Unix epoch a Date holds either way (nanoseconds: about
// 292 years), less one so that rounding stays inside.
inline constexpr double maximumUnixSeconds = std::chrono::duration<double>(Date::duration::max()).count() - 1;

// Whether a stored timestamp names a date a Date can hold.
inline bool isRepresentableReferenceSeconds(double seconds) {
  const double sinceUnix = seconds + static_cast<double>(referenceDateOffset);
  return std::isfinite(sinceUnix) && std::abs(sinceUnix) <= maximumUnixSeconds;
}

// Dates beyond what a Date holds become its first or last one (converting
// them would be undefined); not a number is the epoch.
inline Date dateFromReferenceSeconds(double seconds) {
  const double sinceUnix = seconds + static_cast<double>(referenceDateOffset);
  if (std::isnan(sinceUnix)) return Date{};
  if (sinceUnix > maximumUnixSeconds) return Date::max();
  if (sinceUnix < -maximumUnixSeconds) return Date::min();
  return Date(std::chrono::round<Date::duration>(std::chrono::duration<double>(sinceUnix)));
}

template <class T>
std::expected<T, DecodeError> readIntegerIn(const Json& value, std::string_view key) {
  auto raw = json_fields::readInt(value, key);
  if (!raw) return std::unexpected(raw.error());
  if (*raw < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      *raw > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::unexpected(DecodeError::dataCorrupted(std::string(key) + ": number out of range"));
  }
  return static_cast<T>(*raw);
}

inline std::expected<std::uint32_t, DecodeError> readUInt32(const Json& value, std::string_view key) {
  return readIntegerIn<std::uint32_t>(value, key);
}

inline std::expected<std::int32_t, DecodeError> readInt32(const Json& value, std::string_view key) {
  return readIntegerIn<std::int32_t>(value, key);
}

inline std::expected<int, DecodeError> readIntValue(const Json& value, std::string_view key) {
  return readIntegerIn<int>(value, key);
}

inline std::expected<Date, DecodeError> readDate(const Json& value, std::string_view key) {
  auto seconds = json_fields::readDouble(value, key);
  if (!seconds) return std::unexpected(seconds.error());
  if (!isRepresentableReferenceSeconds(*seconds)) {
    return std::unexpected(DecodeError::dataCorrupted(std::string(key) + ": not a date"));
  }
  return dateFromReferenceSeconds(*seconds);
}

// An optional field: missing or null reads as absent, any other value must read.
template <class T, class Reader>
std::expected<void, DecodeError> optional(const Json& object, std::string_view key, std::optional<T>& field,
                                          Reader&& read) {
  const Json* value = json_fields::present(object, key);
  if (value == nullptr) {
    field.reset();
    return {};
  }
  auto result = read(*value, key);
  if (!result) return std::unexpected(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// [[x, y], [width, height]], as stored (not normalised).
inline OrderedJson frameJSON(const Rect& frame) {
  return OrderedJson::array({OrderedJson::array({frame.origin.x, frame.origin.y}),
                             OrderedJson::array({frame.size.width, frame.size.height})});
}

inline std::expected<Rect, DecodeError> readFrame(const Json& value, std::string_view key) {
  auto pair = [&](const Json& element) -> std::optional<std::pair<double, double>> {
    if (!element.is_array() || element.size() != 2 || !element[0].is_number() || !element[1].is_number()) {
      return std::nullopt;
    }
    return std::pair{element[0].get<double>(), element[1].get<double>()};
  };
  if (!value.is_array() || value.size() != 2) {
    return std::unexpected(json_fields::mismatch(key, "[[x, y], [width, height]]"));
  }
  auto origin = pair(value[0]);
  auto size = pair(value[1]);
  if (!origin || !size) return std::unexpected(json_fields::mismatch(key, "[[x, y], [width, height]]"));
  return Rect(origin->first, origin->second, size->first, size->second);
}

// A double with both zeros made +0, for hashing values whose equality treats
// -0 and +0 alike.
inline double positiveZero(double value) { return value == 0 ? 0.0 : value; }

template <class T>
void hashOptional(std::size_t& seed, const std::optional<T>& value) {
  json_fields::hashCombine(seed, value.has_value() ? 1 : 0);
  if (value) json_fields::hashCombine(seed, std::hash<T>{}(*value));
}

}  // namespace orvane::record_coding
