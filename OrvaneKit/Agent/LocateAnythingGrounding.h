#pragma once

#include <memory>

#include "OrvaneKit/Agent/RegionLocating.h"
#include "OrvaneKit/Grounding/LocateAnythingRunning.h"

namespace orvane {

// Finds a target with one call to the detection model: every instance of the
// phrase, the best box by label, its centre mapped to the desktop.
class LocateAnythingLocator final : public RegionLocating {
public:
  explicit LocateAnythingLocator(std::shared_ptr<LocateAnythingRunning> runner, LocateStepCallback onStep = {});

  // The budget is not read. A detector failure is logged at error level
  // ("LocateAnything detect failed: …") and reported as not found.
  std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                     const LocateBudget& budget, std::stop_token stop) override;
  // Passes the policy to the runner.
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override;

  // The first detection whose lower-cased label contains the lower-cased
  // target or is contained in it; else the first detection.
  static std::optional<LocateAnythingDetection> bestDetection(const std::vector<LocateAnythingDetection>& detections,
                                                              const std::string& target);

private:
  void send(LocateStep step) const {
    if (onStep_) onStep_(step);
  }

  std::shared_ptr<LocateAnythingRunning> runner_;
  LocateStepCallback onStep_;
};

}  // namespace orvane
