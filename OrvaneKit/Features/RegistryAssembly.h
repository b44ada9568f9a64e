#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Features/HTTPReachability.h"
#include "OrvaneKit/Features/ModelRegistry.h"

namespace orvane {

struct Configuration;

// Builds, from a configuration, the registry that tells the status of every
// model the application may use: in-process models probed on the disk,
// endpoint models by asking the endpoint whether it answers. A fresh registry
// for every model-manager refresh and every selection reconciliation.
struct RegistryAssembly {
  RegistryAssembly() = delete;

  // The registry gives up on any single probe after this long.
  static constexpr std::chrono::seconds probeTimeout{2};

  // Disk probe over the models directory for system, coreML, mlx and native;
  // the reachability probe over libcurl for localAPI and remoteAPI; the
  // catalogue registered in order (only the registered features' models when a
  // set is given). Nothing is probed yet. Any thread.
  static std::unique_ptr<ModelRegistry> make(const Configuration& config,
                                             const std::optional<std::set<FeatureID>>& registeredFeatures);

  // The same over a given models directory and reachability check.
  static std::unique_ptr<ModelRegistry> make(const Configuration& config,
                                             const std::optional<std::set<FeatureID>>& registeredFeatures,
                                             const std::filesystem::path& modelsDirectory,
                                             std::shared_ptr<HTTPReachability> reachability);
};

}  // namespace orvane
