#pragma once

#include <memory>
#include <stop_token>

#include "OrvaneKit/Features/HTTPReachability.h"
#include "OrvaneKit/Models/ModelInfo.h"

namespace orvane {

// Judges an endpoint model by one reachability check of its endpoint URL.
class ReachabilityProbe {
public:
  explicit ReachabilityProbe(std::shared_ptr<HTTPReachability> reachability)
      : reachability_(std::move(reachability)) {}

  // No endpoint: failed "no endpoint" without any request. Otherwise ready
  // when reachable, else failed "unreachable". On-disk bytes are always 0.
  ModelInfo probe(const ModelDescriptor& descriptor, std::stop_token stop = {}) const;

private:
  std::shared_ptr<HTTPReachability> reachability_;
};

}  // namespace orvane
