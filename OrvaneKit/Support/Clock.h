#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orvane {

// Time for the tasks of dictation: wall time for stamps, monotonic time for
// delays, and a monotonic sleep that a stop request ends early. Injected, so
// tests run delays without waiting (ManualClock in tests/support). Every method
// may be called from any thread.
class Clock {
public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonotonicTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;

  virtual WallTime wallNow() const = 0;
  virtual MonotonicTime monotonicNow() const = 0;
  // Sleeps `duration` of monotonic time. True when it ran out, false when the
  // stop request ended it first (also when already requested).
  virtual bool sleepFor(Duration duration, std::stop_token stop) const = 0;

  // The system's clocks.
  static const Clock& system();
};

// A value set once and awaited by others: the first set() wins, later ones
// change nothing. Any thread.
template <class T>
class OneShot {
public:
  // True when this call set the value.
  bool set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return false;
      value_ = std::move(value);
    }
    changed_.notify_all();
    return true;
  }

  std::optional<T> peek() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // The value once set; none when the stop request comes first.
  std::optional<T> wait(std::stop_token stop) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return value_.has_value(); });
    return value_;
  }

  // The value when set before `timeout` passes (or a stop); none otherwise.
  template <class Rep, class Period>
  std::optional<T> waitFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, timeout, [&] { return value_.has_value(); });
    return value_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::optional<T> value_;
};

}  // namespace orvane
