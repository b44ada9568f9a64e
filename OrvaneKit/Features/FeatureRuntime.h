#pragma once

#include <chrono>

namespace orvane {

struct Configuration;

// A running feature: brought up, torn down and reconfigured by its owner. The
// feature host (and the shell, for the window engine) calls all three on the
// main thread; a runtime moves its own work to its own queues.
class FeatureRuntime {
public:
  virtual ~FeatureRuntime() = default;
  FeatureRuntime(const FeatureRuntime&) = delete;
  FeatureRuntime& operator=(const FeatureRuntime&) = delete;

  // Brings the feature up. False: it could not start; the caller then calls
  // stop() on the same object and discards it. Main thread.
  virtual bool start() = 0;

  // Tears the feature down: once when it leaves the running set, after a failed
  // start(), and on shutdown. Main thread.
  virtual void stop() = 0;

  // Takes over a new root configuration while running; the runtime reads its
  // own section and whatever else it needs. Main thread.
  virtual void apply(const Configuration& configuration) = 0;

  // After stop(): waits, until `deadline` at the latest, for the work stop()
  // left running in the background (an engine being unloaded, a cancelled job
  // winding down). The host calls it when the application quits, so nothing of
  // a runtime still runs while the process exits. False when the deadline came
  // first. Main thread.
  virtual bool waitUntilStopped(std::chrono::steady_clock::time_point /*deadline*/) { return true; }

protected:
  FeatureRuntime() = default;
};

}  // namespace orvane
