#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelDescriptor.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

struct Configuration;

// Every model the application can show, probe, select, download or delete,
// rebuilt from the configuration on each call, so a changed endpoint, planner
// repository or vision model shows at once. Pure; any thread.
struct ModelCatalog {
  ModelCatalog() = delete;

  // In this order: the four local speech engines, the speech endpoint, the
  // three vision rows, the known planner models, a custom planner model when
  // the configured one is not among them, the planner endpoint, the
  // planner-grounding row and the supported detection models.
  static std::vector<ModelDescriptor> descriptors(const Configuration& config);

  // The same, keeping only the models of registered features (speech to text
  // needs speechToText, vision windowSearch, planner and grounding agent).
  static std::vector<ModelDescriptor> descriptors(const Configuration& config,
                                                  const std::set<FeatureID>& registeredFeatures);

  // "planner.mlx:" + repository id.
  static std::string plannerModelID(std::string_view repoID);
  // The rest of an id after "planner.mlx:" (maybe empty); none without it.
  static std::optional<std::string> plannerRepoID(std::string_view id);

  // localAPI for an endpoint on a loopback host, remoteAPI otherwise
  // (also when the base URL is empty or does not parse).
  static BackendCategory inferAPICategory(const APIEndpointConfig& api);
};

}  // namespace orvane
