#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// What every optional feature's configuration section offers, so the feature
// host, the descriptors and the settings code treat the sections alike: an
// on/off switch, a default, a validation that clamps or repairs every field (it
// never fails, and validating a validated value changes nothing), JSON coding,
// equality and hashing. The sections are plain values.
template <class T>
concept FeatureConfiguration = std::regular<T> &&
    requires(T section, const T& constSection, const nlohmann::json& json) {
  { section.enabled } -> std::same_as<bool&>;
  { T::defaultValue() } -> std::convertible_to<const T&>;
  { constSection.validated() } -> std::same_as<T>;
  // decltype so the JSON type may stay incomplete where the concept is checked.
  requires std::same_as<decltype(constSection.toJSON()), nlohmann::json>;
  { T::fromJSON(json) } -> std::same_as<std::expected<T, DecodeError>>;
  { std::hash<T>{}(constSection) } -> std::convertible_to<std::size_t>;
};

}  // namespace orvane
