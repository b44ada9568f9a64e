/*
 * Wires a new registry in two steps: a probe is set for each backend category, then the
 * catalogue's descriptors are registered. The short overload supplies the real models directory
 * and a libcurl checker, and the long one does the work with whatever it is given. The probes own
 * copies of what they need, so they do not depend on the arguments outliving the call.
 */
#include "OrvaneKit/Features/RegistryAssembly.h"

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/CurlHTTPReachability.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ReachabilityProbe.h"
#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelStorage.h"

namespace orvane {

std::unique_ptr<ModelRegistry> RegistryAssembly::make(const Configuration& config,
                                                      const std::optional<std::set<FeatureID>>& registeredFeatures) {
  return make(config, registeredFeatures, ModelStorage::directory(),
              std::make_shared<CurlHTTPReachability>(CurlHTTPReachability::defaultTimeout));
}

std::unique_ptr<ModelRegistry> RegistryAssembly::make(const Configuration& config,
                                                      const std::optional<std::set<FeatureID>>& registeredFeatures,
                                                      const std::filesystem::path& modelsDirectory,
                                                      std::shared_ptr<HTTPReachability> reachability) {
  auto registry = std::make_unique<ModelRegistry>(probeTimeout);

  // The disk probe captures only the directory, read once here.
  const ModelProbe disk = [modelsDirectory](const ModelDescriptor& descriptor, std::stop_token stop) {
    return DiskProbe::probe(descriptor, modelsDirectory, stop);
  };
  for (auto category : {BackendCategory::system, BackendCategory::coreML, BackendCategory::mlx,
                        BackendCategory::native}) {
    registry->setProbe(disk, category);
  }

  // Capturing the shared pointer by value keeps the checker alive as long as the probe; each call
  // builds a small ReachabilityProbe around that same checker.
  const ModelProbe endpoint = [reachability](const ModelDescriptor& descriptor, std::stop_token stop) {
    return ReachabilityProbe(reachability).probe(descriptor, stop);
  };
  for (auto category : {BackendCategory::localAPI, BackendCategory::remoteAPI}) {
    registry->setProbe(endpoint, category);
  }

  // No set means the whole catalogue, whereas an empty set is still passed on as a filter.
  registry->registerDescriptors(registeredFeatures ? ModelCatalog::descriptors(config, *registeredFeatures)
                                                   : ModelCatalog::descriptors(config));
  return registry;
}

}  // namespace orvane
