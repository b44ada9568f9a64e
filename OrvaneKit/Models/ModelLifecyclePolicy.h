#pragma once

#include <chrono>
#include <optional>

namespace orvane {

// When loaded models are released and endpoints re-checked. Runtimes holding a
// loaded model ask shouldUnload() on their periodic sweep.
struct ModelLifecyclePolicy {
  using Date = std::chrono::system_clock::time_point;

  double idleUnloadAfter = 300;      // seconds
  double endpointRecheckEvery = 30;  // seconds

  // 300 seconds idle, 30 seconds between endpoint checks.
  static ModelLifecyclePolicy defaultValue() { return {}; }

  // True when a loaded model has been idle for at least idleUnloadAfter
  // (equality counts); false when not loaded or never used.
  bool shouldUnload(bool loaded, std::optional<Date> lastUsed, Date now) const;
  // True when never checked, or at least endpointRecheckEvery has passed
  // (equality counts).
  bool isRecheckDue(std::optional<Date> lastChecked, Date now) const;

  bool operator==(const ModelLifecyclePolicy&) const = default;
};

}  // namespace orvane
