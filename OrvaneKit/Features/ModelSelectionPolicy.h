#pragma once

#include <vector>

#include "OrvaneKit/Features/ModelInfo.h"

namespace orvane {

struct Configuration;

// Picks, per modality, a usable model when the configured one is not ready.
// Pure; any thread. The coordinator runs it at launch and the model manager
// after each refresh, and each sends a result that differs from the current
// configuration down the configuration road.
struct ModelSelectionPolicy {
  ModelSelectionPolicy() = delete;

  // `infos` are the probed catalogue, in catalogue order. Returns the
  // configuration with every modality's preferred model applied, validated.
  //
  // A probe failure is not taken as a reason to switch: a selected endpoint
  // that is configured keeps the user's choice while it is unreachable (a
  // local server not yet up at login), and so does any selected model whose
  // probe merely timed out. Their rows show the failure instead.
  static Configuration reconcile(const Configuration& config, const std::vector<ModelInfo>& infos);
};

}  // namespace orvane
