#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

// A timer that calls its tick on the main thread at a fixed interval until
// cancelled or destroyed. The app uses a QTimer; tests fire ticks by hand.
class RepeatingTimer {
public:
  RepeatingTimer() = default;
  virtual ~RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // No tick runs after this returns. Main thread.
  virtual void cancel() = 0;
};

// Schedules a repeating timer on the current thread's event loop. Main thread.
using RepeatingTimerFactory =
    std::function<std::unique_ptr<RepeatingTimer>(std::chrono::milliseconds interval, std::function<void()> tick)>;

}  // namespace orvane
