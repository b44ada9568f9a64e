#pragma once

#include <expected>
#include <string>

#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/InferenceError.h"
#include "OrvaneKit/Inference/InferenceObservation.h"
#include "OrvaneKit/Inference/ModelOutput.h"
#include "OrvaneKit/Inference/ParseContext.h"
#include "OrvaneKit/Inference/SettingsLayering.h"
#include "OrvaneKit/Inference/TurnState.h"
#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"
#include "OrvaneKit/Models/ModelModality.h"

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

// One model family's prompt and reply format: turns an observation into a
// request and a reply into an output, and knows nothing of how the request
// travels. Adapters hold no stored fields; whatever must survive a turn travels
// in the TurnState. Every method is synchronous, does no input or output and
// may be called from any thread at once.
class ModelAdapter {
public:
  virtual ~ModelAdapter() = default;
  ModelAdapter() = default;
  ModelAdapter(const ModelAdapter&) = delete;
  ModelAdapter& operator=(const ModelAdapter&) = delete;

  // The adapter's description, the same object for every instance.
  virtual const ModelAdapterSpec& spec() const = 0;

  // The request for one turn. Fails with AdapterError or PlanningError.
  virtual std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation& observation,
                                                                    const ResolvedSettings& settings) const = 0;

  // Reads the reply; points are mapped with the context's mapping. Fails with
  // AdapterError or PlanningError.
  virtual std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response,
                                                           const ParseContext& context) const = 0;

  // The state to carry into the next turn. Default: `previous` unchanged.
  virtual TurnState threadState(const TurnState& previous, const ModelOutput& output) const;

  // The capabilities its ModelAdapterSpec declares.
  CapabilitySet capabilities() const { return spec().capabilities; }
};

inline TurnState ModelAdapter::threadState(const TurnState& previous, const ModelOutput&) const { return previous; }

}  // namespace orvane
