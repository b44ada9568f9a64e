/*
 * Builds the descriptor through which the feature host enables the agent and creates its runtime.
 * descriptor itself starts nothing: it captures the context, the main-thread executor and a maker,
 * and a runtime is made only when the host calls makeRuntime with a configuration. That call wires
 * the new runtime before applying the configuration to it.
 */
#include "OrvaneAgentFeature/AgentFeature.h"

#include "OrvaneAgentFeature/LiveAgentServices.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureID.h"

namespace orvane {

FeatureDescriptor AgentFeature::descriptor(const AppFeatureContext& context, std::shared_ptr<Executor> mainThread,
                                           RuntimeMaker makeRuntime) {
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::agent;
  descriptor.requiredPermissions = requiredPermissions(FeatureID::agent);
  descriptor.isEnabled = [](const Configuration& configuration) { return configuration.agent.enabled; };
  if (!makeRuntime) {
    makeRuntime = [desktop = context.desktop](const AgentConfiguration& config, const SnapConfiguration& snap,
                                              double captureScale, const InferenceTransportFactory& transportFactory) {
      return LiveAgentServices::makeRuntime(config, snap, captureScale, transportFactory, desktop);
    };
  }
  descriptor.makeRuntime = [context, mainThread,
                            makeRuntime](const Configuration& configuration) -> std::shared_ptr<FeatureRuntime> {
    // The snap values come from the configuration the coordinator has just
    // saved; reading the file again here would make the agent a second writer.
    auto runtime = makeRuntime(configuration.agent, configuration.snap, 1.0, context.transportFactory);
    // The default maker gives null on a desktop without the services the agent needs, and the host
    // then gets null too.
    if (!runtime) return nullptr;
    runtime->ownWindows = context.ownWindows;
    // Context and status are captured by value, so the posted task does not depend on the
    // callback's arguments still being alive.
    runtime->onModelStatusChanged = [context, mainThread](const ModelStatus& status) {
      if (!mainThread) return;
      mainThread->post([context, status] {
        if (context.statusSink && context.statusSink->forward) context.statusSink->forward(FeatureID::agent, status);
      });
    };
    // Comes after the callback is set, so a status raised while applying is forwarded as well.
    runtime->apply(configuration);
    return runtime;
  };
  return descriptor;
}

}  // namespace orvane
