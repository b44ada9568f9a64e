#include "OrvaneKit/Models/BackendCategory.h"

#include <array>

namespace orvane {
namespace {

constexpr std::array kCategories = {BackendCategory::system, BackendCategory::coreML,   BackendCategory::mlx,
                                    BackendCategory::native, BackendCategory::localAPI, BackendCategory::remoteAPI};

}  // namespace

std::string_view toString(BackendCategory category) {
  switch (category) {
    case BackendCategory::system: return "system";
    case BackendCategory::coreML: return "coreML";
    case BackendCategory::mlx: return "mlx";
    case BackendCategory::native: return "native";
    case BackendCategory::localAPI: return "localAPI";
    case BackendCategory::remoteAPI: return "remoteAPI";
  }
  return "system";
}

template <>
std::optional<BackendCategory> fromString<BackendCategory>(std::string_view text) {
  for (BackendCategory category : kCategories) {
    if (toString(category) == text) return category;
  }
  return std::nullopt;
}

template <>
std::span<const BackendCategory> allCases<BackendCategory>() {
  return kCategories;
}

std::string_view runsLabel(BackendCategory category) {
  switch (category) {
    case BackendCategory::system: return "built-in";
    case BackendCategory::coreML: return "on-device (sherpa-onnx)";
    case BackendCategory::mlx: return "on-device (llama.cpp GGUF)";
    case BackendCategory::native: return "on-device (native)";
    case BackendCategory::localAPI: return "local API";
    case BackendCategory::remoteAPI: return "remote API";
  }
  return "built-in";
}

std::string_view pickerLabel(BackendCategory category) {
  switch (category) {
    case BackendCategory::system: return "Built-in";
    case BackendCategory::coreML:
    case BackendCategory::mlx:
    case BackendCategory::native: return "On-device";
    case BackendCategory::localAPI: return "Local API";
    case BackendCategory::remoteAPI: return "Remote API";
  }
  return "Built-in";
}

}  // namespace orvane
