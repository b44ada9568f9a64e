#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

#include "OrvaneKit/Support/Clock.h"

namespace orvane::test {

// A clock that moves only when the test advances it. Sleepers wake when the
// time passes their deadline or their stop is requested. Wall and monotonic
// time move together.
class ManualClock final : public Clock {
public:
  explicit ManualClock(WallTime wallStart = WallTime{} + std::chrono::hours(500'000))
      : wallStart_(wallStart) {}

  WallTime wallNow() const override {
    std::lock_guard lock(mutex_);
    return wallStart_ + elapsed_;
  }
  MonotonicTime monotonicNow() const override {
    std::lock_guard lock(mutex_);
    return MonotonicTime{} + std::chrono::hours(1) + elapsed_;
  }

  bool sleepFor(Duration duration, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    const Duration deadline = elapsed_ + duration;
    ++sleepers_;
    const auto entry = deadlines_.insert(deadline);
    changed_.notify_all();
    const bool ranOut = changed_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
    --sleepers_;
    deadlines_.erase(entry);
    changed_.notify_all();
    return ranOut;
  }

  void advance(Duration by) {
    {
      std::lock_guard lock(mutex_);
      elapsed_ += by;
    }
    changed_.notify_all();
  }

  // Waits until at least `count` threads sleep on this clock; false when the
  // real-time `timeout` passes first.
  bool waitForSleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
  }

  // Waits until a thread sleeps that advance(`remaining`) will wake exactly:
  // its deadline lies `remaining` from now. Unlike a count of sleepers, this
  // is not fooled by other sleepers (an idle sweep, a task of an earlier
  // runtime on its way out). False when the real-time `timeout` passes first.
  bool waitForSleeper(Duration remaining, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return deadlines_.contains(elapsed_ + remaining); });
  }

  // Waits until a thread sleeps whose deadline lies ahead, at most `within`
  // from now (a loop that slept again after its last wake-up).
  bool waitForSleeperWithin(Duration within, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      auto next = deadlines_.upper_bound(elapsed_);
      return next != deadlines_.end() && *next <= elapsed_ + within;
    });
  }

  // Waits until every thread whose deadline has passed has woken; false when
  // the real-time `timeout` passes first.
  bool waitUntilWoken(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return deadlines_.empty() || *deadlines_.begin() > elapsed_;
    });
  }

  int sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

private:
  WallTime wallStart_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  Duration elapsed_{0};
  mutable int sleepers_ = 0;
  mutable std::multiset<Duration> deadlines_;
};

}  // namespace orvane::test
