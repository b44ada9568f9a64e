#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

// A timer that fires every interval until it is destroyed. The destructor
// waits for a firing in progress.
class RepeatingTimer {
public:
  RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  virtual ~RepeatingTimer() = default;
};

using RepeatingTimerFactory =
    std::function<std::unique_ptr<RepeatingTimer>(std::chrono::nanoseconds interval, std::function<void()> fire)>;

// The live timer: a thread of its own that waits out each interval on its stop
// token and fires on that thread.
std::unique_ptr<RepeatingTimer> makeThreadRepeatingTimer(std::chrono::nanoseconds interval, std::function<void()> fire);

}  // namespace orvane
