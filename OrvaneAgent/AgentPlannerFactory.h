#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Agent/ActionPlanning.h"
#include "OrvaneKit/Agent/DeliberatingPlanner.h"
#include "OrvaneKit/Agent/PlannerConfiguration.h"
#include "OrvaneKit/Agent/RegionLocating.h"
#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Inference/ModelAdapter.h"
#include "OrvaneKit/Support/HTTP/HTTPMessage.h"

namespace orvane {

// Turns the planner settings into a ready planner setup: the planner chain the
// goal loop asks, the screen observer it looks through, and an optional
// warm-up that loads a local model ahead of the first goal. Holds nothing;
// every call builds new objects.
namespace AgentPlannerFactory {

struct Setup {
  std::shared_ptr<ActionPlanning> planner;  // NoPlannerConfigured in the placeholder setup
  std::shared_ptr<ScreenObserving> observer;  // MainDisplayObserver in the placeholder setup
  std::function<bool(std::stop_token)> warmup;  // empty: nothing to load
};

// The desktop's live pieces the factory does not build itself.
struct LiveServices {
  // The screen observer of a usable setup, from the capture scale and denylist.
  std::function<std::shared_ptr<ScreenObserving>(double captureScale, const std::vector<std::string>& denylist)>
      makeObserver;
  // The main display, for the placeholder setup's observer.
  std::function<std::shared_ptr<ScreenObserving>()> makePlaceholderObserver;
  // An endpoint planner's idle limit and deadlines; empty: 30 s idle and the
  // endpoint's own deadlines (OpenAICompatibleClient::defaultDeadlines).
  std::optional<double> endpointIdleSeconds;
  std::optional<HTTPDeadlines> endpointDeadlines;
};

using SubStepSink = std::function<void(const std::string&)>;

// Never fails: an unusable backend gives the placeholder setup, an unavailable
// detection model the coarse-to-fine locator (with one sub-step line).
Setup make(const VLMPlannerConfiguration& config, double captureScale, const std::vector<std::string>& denylist,
           const SubStepSink& onSubStep, const InferenceTransportFactory& transportFactory,
           const LiveServices& services);

// The placeholder setup: a planner that refuses every goal, the main-display
// observer, no warm-up.
Setup placeholder(const LiveServices& services);

// The model the planner's questions go to: the endpoint's model name for an
// endpoint backend, else the on-device model id. Its catalogue entry, when it
// has one, fixes the adapter, the coordinate space and the settle time.
std::string askedModel(const VLMPlannerConfiguration& config);

struct PlannerAdapterChoice {
  std::shared_ptr<const ModelAdapter> adapter;
  std::optional<ModelCoordinateSpace> fixedSpace;
};
PlannerAdapterChoice plannerAdapter(const std::string& modelID, NativeToolsMode nativeTools);
// The space the vision-language planner reads points in: the asked model's
// catalogue convention, else the configured coordinate space.
ModelCoordinateSpace effectiveSpace(const VLMPlannerConfiguration& config);

std::string describeLocate(const LocateStep& step);
std::string describeDeliberate(const DeliberationStep& step);

}  // namespace AgentPlannerFactory

}  // namespace orvane
