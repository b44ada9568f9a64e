/*
 * Works out model statuses from the disk and merges them into statuses already held. diskStatuses
 * goes from modality to feature, to the selected model id, to the catalogue's descriptor, and
 * probes the disk only when that descriptor has a disk category. reconcile only combines two maps
 * and touches no disk.
 */
#include "OrvaneKit/Features/FeatureModelResolver.h"

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelManagerRenderer.h"
#include "OrvaneKit/Models/DiskProbe.h"

namespace orvane {
namespace {

bool isDiskCategory(BackendCategory category) {
  switch (category) {
    case BackendCategory::system:
    case BackendCategory::coreML:
    case BackendCategory::mlx:
    case BackendCategory::native: return true;
    case BackendCategory::localAPI:
    case BackendCategory::remoteAPI: return false;
  }
  return false;
}

}  // namespace

const std::map<ModelModality, FeatureID>& FeatureModelResolver::featureForModality() {
  static const std::map<ModelModality, FeatureID> map = {
      {ModelModality::speechToText, FeatureID::speechToText},
      {ModelModality::vision, FeatureID::windowSearch},
      {ModelModality::planner, FeatureID::agent},
  };
  return map;
}

std::map<FeatureID, ModelStatus> FeatureModelResolver::diskStatuses(const Configuration& config,
                                                                    const std::set<FeatureID>& registeredFeatures,
                                                                    const std::filesystem::path& modelsDirectory,
                                                                    std::stop_token stop) {
  const auto catalogue = ModelCatalog::descriptors(config, registeredFeatures);
  const auto selected = ModelManagerRenderer::selectedIDs(config);
  std::map<FeatureID, ModelStatus> statuses;
  for (const auto& [modality, feature] : featureForModality()) {
    if (!registeredFeatures.contains(feature)) continue;
    const auto id = selected.find(modality);
    // A modality without a selection leaves its feature out of the result, so a missing entry
    // means nothing was probed, not that the model is absent from the disk.
    if (id == selected.end()) continue;
    for (const auto& descriptor : catalogue) {
      if (descriptor.id != id->second) continue;
      if (isDiskCategory(descriptor.category)) {
        statuses.insert_or_assign(feature, DiskProbe::probe(descriptor, modelsDirectory, stop).status);
      }
      // The search ends at the selected descriptor whatever its category, so an endpoint model is
      // found but adds no entry.
      break;
    }
  }
  return statuses;
}

std::map<FeatureID, ModelStatus> FeatureModelResolver::reconcile(const std::map<FeatureID, ModelStatus>& current,
                                                                 const std::map<FeatureID, ModelStatus>& baseline) {
  // Starting from a copy keeps the features that the baseline lacks. With agent downloading and
  // speechToText failed in `current`, and a baseline for agent and windowSearch, agent stays
  // downloading, speechToText stays failed and windowSearch is added.
  auto merged = current;
  for (const auto& [feature, status] : baseline) {
    if (auto it = current.find(feature); it != current.end()) {
      const auto kind = it->second.kind();
      if (kind == ModelStatus::Kind::downloading || kind == ModelStatus::Kind::failed) continue;
    }
    merged.insert_or_assign(feature, status);
  }
  return merged;
}

}  // namespace orvane
