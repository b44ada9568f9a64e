#pragma once

#include <functional>
#include <optional>

#include "OrvaneKit/Agent/ActionPlanning.h"
#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The planner of the placeholder setup: no planner model is usable, so every
// goal fails at once with PlanningError::modelUnavailable. Touches nothing.
class NoPlannerConfigured final : public ActionPlanning {
public:
  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token stop) override;
};

// The main display as the desktop reports it: bounds in desktop points and the
// backing scale (device pixels per point).
struct MainDisplayDescription {
  Rect bounds;
  double backingScale = 1;
  bool operator==(const MainDisplayDescription&) const = default;
};

// Reads the main display now; nothing when there is none. Any thread.
using MainDisplayDescribing = std::function<std::optional<MainDisplayDescription>()>;

// Describes the main display without taking a screenshot: the observer of the
// placeholder setup.
class MainDisplayObserver final : public ScreenObserving {
public:
  explicit MainDisplayObserver(MainDisplayDescribing describe);

  // No image; pixel size = bounds × backing scale; scale factor = the backing
  // scale; no chain. Nothing without a main display.
  std::optional<AgentObservation> observe(std::stop_token stop) override;

private:
  MainDisplayDescribing describe_;
};

}  // namespace orvane
