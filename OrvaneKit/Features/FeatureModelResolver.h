#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <stop_token>

#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Models/ModelModality.h"
#include "OrvaneKit/Models/ModelStatus.h"

namespace orvane {

struct Configuration;

// Per feature, the status of the model it has selected as far as the disk can
// tell, merged with what the runtimes report themselves.
struct FeatureModelResolver {
  FeatureModelResolver() = delete;

  // speechToText → speechToText, vision → windowSearch, planner → agent;
  // grounding has no feature of its own here.
  static const std::map<ModelModality, FeatureID>& featureForModality();

  // The disk status of each registered feature's selected in-process model.
  // Endpoint models, unregistered features, vision with the describe backend
  // off, and grounding get no entry. Walks the models directory on the
  // calling thread (run it off the main thread); `stop` ends the walks early.
  static std::map<FeatureID, ModelStatus> diskStatuses(const Configuration& config,
                                                       const std::set<FeatureID>& registeredFeatures,
                                                       const std::filesystem::path& modelsDirectory,
                                                       std::stop_token stop = {});

  // `current` with each feature of `baseline` taking the baseline status,
  // except where `current` holds downloading or failed: a running download or
  // a runtime's failure is not overwritten by what the disk shows.
  static std::map<FeatureID, ModelStatus> reconcile(const std::map<FeatureID, ModelStatus>& current,
                                                    const std::map<FeatureID, ModelStatus>& baseline);
};

}  // namespace orvane
