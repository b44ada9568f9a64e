#pragma once

#include <string>

#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/ModelOutput.h"
#include "OrvaneKit/Inference/TurnState.h"

namespace orvane {

// How long each stage of a turn took, in milliseconds with their fraction.
struct InferenceTiming {
  double assembleMs = 0;  // building the request
  double inferMs = 0;     // the transport call
  double parseMs = 0;     // reading the reply

  bool operator==(const InferenceTiming&) const = default;
};

// Who served a turn.
struct InferenceProvenance {
  std::string adapterID;       // the adapter spec's id
  std::string transportLabel;  // the transport's label
  CapabilitySet capabilities;  // the settings' capabilities intersected with the adapter's

  bool operator==(const InferenceProvenance&) const = default;
};

struct InferenceResult {
  ModelOutput output;
  TurnState nextState;  // pass as the previous state of the next turn
  InferenceTiming timing;
  InferenceProvenance provenance;

  bool operator==(const InferenceResult&) const = default;
};

}  // namespace orvane
