/*
 * Folds partial settings layers into a copy of the model defaults, so neither input changes and an
 * empty list gives the defaults back as they are.
 */
#include "OrvaneKit/Inference/SettingsLayering.h"

namespace orvane {

ResolvedSettings resolve(const std::vector<SettingsOverride>& overrides, const ResolvedSettings& modelDefaults) {
  ResolvedSettings result = modelDefaults;
  for (const SettingsOverride& layer : overrides) {
    if (layer.systemPrompt) result.systemPrompt = *layer.systemPrompt;
    if (layer.maxTokens) result.maxTokens = *layer.maxTokens;
    if (layer.reasoningEffort) result.reasoningEffort = *layer.reasoningEffort;
    if (layer.maxImages) result.maxImages = *layer.maxImages;
    if (layer.coordinateSpace) result.coordinateSpace = *layer.coordinateSpace;
    if (layer.customAdapterID) result.customAdapterID = *layer.customAdapterID;
    // Intersects with what is left so far, so a capability the model defaults lack stays missing
    // whatever a layer allows.
    if (layer.allowedCapabilities) result.capabilities = result.capabilities.intersection(*layer.allowedCapabilities);
  }
  return result;
}

}  // namespace orvane
