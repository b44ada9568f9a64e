#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Inference/CapabilitySet.h"

namespace orvane {

// One partial layer of turn settings; every field is optional.
struct SettingsOverride {
  std::optional<std::string> systemPrompt;
  std::optional<std::int64_t> maxTokens;
  std::optional<std::int64_t> reasoningEffort;
  std::optional<std::int64_t> maxImages;
  std::optional<ModelCoordinateSpace> coordinateSpace;
  std::optional<CapabilitySet> allowedCapabilities;  // narrows, never widens
  std::optional<std::string> customAdapterID;

  bool operator==(const SettingsOverride&) const = default;
};

// The complete settings of one turn.
struct ResolvedSettings {
  std::string systemPrompt;
  std::int64_t maxTokens = 0;
  std::optional<std::int64_t> reasoningEffort;
  std::int64_t maxImages = 0;
  std::optional<ModelCoordinateSpace> coordinateSpace;
  CapabilitySet capabilities;
  std::optional<std::string> customAdapterID;

  bool operator==(const ResolvedSettings&) const = default;
};

// The model defaults with each layer applied in list order: a present field
// replaces the current value, `allowedCapabilities` intersects. A later layer
// wins; capabilities only shrink; no layer can make a set value absent again.
ResolvedSettings resolve(const std::vector<SettingsOverride>& overrides, const ResolvedSettings& modelDefaults);

}  // namespace orvane
