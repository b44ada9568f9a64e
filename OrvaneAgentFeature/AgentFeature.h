#pragma once

#include <functional>
#include <memory>

#include "OrvaneAgent/AgentRuntime.h"
#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneKit/Features/FeatureDescriptor.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneKit/Support/Executor.h"

namespace orvane {

// Presents the agent to the feature host.
struct AgentFeature {
  AgentFeature() = delete;

  // A new runtime for the agent section, the snap settings its executor
  // snaps windows by, the capture scale and the shell's local transports.
  using RuntimeMaker =
      std::function<std::shared_ptr<AgentRuntime>(const AgentConfiguration&, const SnapConfiguration& snap,
                                                  double captureScale, const InferenceTransportFactory&)>;

  // The descriptor: id agent, its permissions, enabled by the section's flag.
  // makeRuntime builds a runtime (by default on this desktop, through
  // LiveAgentServices) from the agent section and the snap section of the
  // configuration it is given, with a capture scale of 1, forwards its model
  // statuses through `mainThread` to the context's status sink (dropped with no
  // `forward` set), and applies the whole configuration before the host starts
  // it, so the window-search capture scale and denylist hold from the first goal.
  static FeatureDescriptor descriptor(const AppFeatureContext& context, std::shared_ptr<Executor> mainThread,
                                      RuntimeMaker makeRuntime = {});
};

}  // namespace orvane
