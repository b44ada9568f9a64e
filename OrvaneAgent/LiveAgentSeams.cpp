/*
 * Serves a setup without a usable planner: planning fails at once, and observing turns a
 * description of the main display into an observation without an image.
 */
#include "OrvaneAgent/LiveAgentSeams.h"

#include "OrvaneKit/Actions/PlanningError.h"

namespace orvane {

PlanResult NoPlannerConfigured::plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                     std::stop_token) {
  return std::unexpected(InferenceFailure{PlanningError::modelUnavailable()});
}

MainDisplayObserver::MainDisplayObserver(MainDisplayDescribing describe) : describe_(std::move(describe)) {}

std::optional<AgentObservation> MainDisplayObserver::observe(std::stop_token) {
  if (!describe_) return std::nullopt;
  const auto display = describe_();
  if (!display) return std::nullopt;
  const double scale = display->backingScale;
  // A display of 1440 by 900 points at scale 2 gets a pixel size of 2880 by 1800, while its bounds
  // stay in points.
  return AgentObservation{std::nullopt,
                          {display->bounds.size.width * scale, display->bounds.size.height * scale},
                          display->bounds,
                          scale,
                          std::nullopt};
}

}  // namespace orvane
