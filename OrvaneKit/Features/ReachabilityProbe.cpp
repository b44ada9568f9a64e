/*
 * Turns one endpoint check into a model status, settling a missing or empty endpoint before the
 * checker is consulted.
 */
#include "OrvaneKit/Features/ReachabilityProbe.h"

namespace orvane {

ModelInfo ReachabilityProbe::probe(const ModelDescriptor& descriptor, std::stop_token stop) const {
  if (!descriptor.endpoint || descriptor.endpoint->empty()) {
    return ModelInfo{descriptor, ModelStatus::failed("no endpoint"), 0};
  }
  // The null test comes first, so a probe built without a checker reports "unreachable".
  const bool reachable =
      reachability_ != nullptr && reachability_->reachable(*descriptor.endpoint, std::move(stop));
  return ModelInfo{descriptor, reachable ? ModelStatus::ready() : ModelStatus::failed("unreachable"), 0};
}

}  // namespace orvane
