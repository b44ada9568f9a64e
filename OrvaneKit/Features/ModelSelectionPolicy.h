#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Models/ModelInfo.h"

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
  // probe merely timed out. Their rows show the failure instead. An on-device
  // model the user chose that is not downloaded yet, or downloading, stays
  // chosen too (choosing it starts its download); only a failed download
  // gives it up. Grounding is the exception for a detection model that is
  // not downloaded: the planner locates targets meanwhile.
  static Configuration reconcile(const Configuration& config, const std::vector<ModelInfo>& infos);

  // What a reconcile that turned `before` into `after` tells the user: one
  // sentence per modality whose model changed, such as "Whisper could not be
  // downloaded (HTTP 404); dictation uses Moonshine", joined by a space; none
  // when no model changed. `downloadFailures` holds, by model id, why a
  // download failed; the names come from `infos`.
  static std::optional<std::string> notice(const Configuration& before, const Configuration& after,
                                           const std::vector<ModelInfo>& infos,
                                           const std::map<std::string, std::string>& downloadFailures = {});
};

}  // namespace orvane
