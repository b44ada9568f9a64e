#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// Where and how a model runs. Stored and coded by its raw value, equal to the
// case name:
//   system     built into the operating system or needing no model file
//   coreML     an on-device speech engine with downloaded model files
//   mlx        a local model run on the GPU
//   native     a model file run by the run-time-loaded native detection library
//   localAPI   an OpenAI-compatible endpoint on a loopback host
//   remoteAPI  an OpenAI-compatible endpoint elsewhere
enum class BackendCategory { system, coreML, mlx, native, localAPI, remoteAPI };

std::string_view toString(BackendCategory category);
// Exactly the six raw values; letter case counts.
template <>
std::optional<BackendCategory> fromString<BackendCategory>(std::string_view text);
// The six categories in declaration order.
template <>
std::span<const BackendCategory> allCases<BackendCategory>();

// How a model of this category runs, as the model manager's rows say it.
std::string_view runsLabel(BackendCategory category);
// The category's entry in a category picker.
std::string_view pickerLabel(BackendCategory category);

// True for the two endpoint categories.
constexpr bool isAPICategory(BackendCategory category) {
  return category == BackendCategory::localAPI || category == BackendCategory::remoteAPI;
}

}  // namespace orvane
