#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneAgent/AgentPlannerFactory.h"
#include "OrvaneAgent/AgentRuntime.h"
#include "OrvaneAgent/LiveWindowActor.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Session/DesktopServices.h"

namespace orvane {

// The agent's pieces on this desktop: input, the frontmost window, window
// owners and capture from the session's desktop services, the Qt confirmation
// alert and the QTimer sweep. The one place the live agent is wired together.
struct LiveAgentServices {
  LiveAgentServices() = delete;

  // What the planner factory needs of the desktop: the monitor capture for a
  // usable setup, the main display for the placeholder.
  static AgentPlannerFactory::LiveServices plannerServices(const DesktopServices& desktop = DesktopBackend::current());

  // The runtime's services. The executor snaps windows by `snap`, the values
  // handed to the feature (a later snap edit reaches it when the runtime is
  // built again).
  static AgentRuntime::Services runtimeServices(const SnapConfiguration& snap,
                                                const InferenceTransportFactory& transportFactory,
                                                const DesktopServices& desktop = DesktopBackend::current());

  // Whether `desktop` has every service the agent needs (input, capture,
  // window listing, the frontmost window).
  static bool desktopSupports(const DesktopServices& desktop);

  // A runtime on this desktop; the feature's default runtime maker.
  static std::shared_ptr<AgentRuntime> makeRuntime(const AgentConfiguration& config, const SnapConfiguration& snap,
                                                   double captureScale,
                                                   const InferenceTransportFactory& transportFactory,
                                                   const DesktopServices& desktop = DesktopBackend::current());

  // A window actor on this desktop, its setup made now from the planner settings.
  static std::shared_ptr<LiveWindowActor> makeWindowActor(const AgentConfiguration& agentConfig,
                                                          const SnapConfiguration& snap, double captureScale,
                                                          std::shared_ptr<ConfirmationProviding> confirmer,
                                                          const std::vector<std::string>& sensitiveBundleDenylist,
                                                          const AgentPlannerFactory::SubStepSink& onSubStep,
                                                          const InferenceTransportFactory& transportFactory,
                                                          const DesktopServices& desktop = DesktopBackend::current());
};

}  // namespace orvane
