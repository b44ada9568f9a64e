#pragma once

#include <string>

#include "OrvaneKit/Features/ModelModality.h"
#include "OrvaneKit/Inference/CapabilitySet.h"

namespace orvane {

// Describes one model adapter.
struct ModelAdapterSpec {
  std::string id;              // unique; the model catalogue and the adapter registry use the same ids
  std::string displayName;     // for people
  ModelModality modality;      // vision (describing) or planner (agent planning)
  CapabilitySet capabilities;  // what the adapter can produce
  bool isStateful = false;     // carries state from turn to turn through threadState
  bool supportsNativeTools = false;  // offers tool definitions and reads native tool calls

  bool operator==(const ModelAdapterSpec&) const = default;
};

}  // namespace orvane
