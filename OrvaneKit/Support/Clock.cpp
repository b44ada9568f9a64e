#include "OrvaneKit/Support/Clock.h"

namespace orvane {
namespace {

class SystemClock final : public Clock {
public:
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }

  bool sleepFor(Duration duration, std::stop_token stop) const override {
    // A condition nobody notifies: only the deadline or the stop ends the wait.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    never.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

}  // namespace orvane
