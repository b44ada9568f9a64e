#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

// The agent's idle-sweep timer: calls its tick on the main thread at a fixed
// interval until cancelled or destroyed (unlike window search's
// RepeatingTimer, which fires on a thread of its own). The app uses a QTimer;
// tests fire ticks by hand.
class SweepTimer {
public:
  SweepTimer() = default;
  virtual ~SweepTimer() = default;
  SweepTimer(const SweepTimer&) = delete;
  SweepTimer& operator=(const SweepTimer&) = delete;

  // No tick runs after this returns. Main thread.
  virtual void cancel() = 0;
};

// Schedules a repeating timer on the current thread's event loop. Main thread.
using SweepTimerFactory =
    std::function<std::unique_ptr<SweepTimer>(std::chrono::milliseconds interval, std::function<void()> tick)>;

}  // namespace orvane
