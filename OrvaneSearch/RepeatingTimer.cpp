/*
 * Runs a callback repeatedly on a dedicated thread, which sleeps on a condition variable so that a
 * stop request cuts the wait short.
 */
#include "OrvaneSearch/RepeatingTimer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane {
namespace {

class ThreadRepeatingTimer final : public RepeatingTimer {
public:
  ThreadRepeatingTimer(std::chrono::nanoseconds interval, std::function<void()> fire)
      : thread_([this, interval, fire = std::move(fire)](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          while (!stop.stop_requested()) {
            // The predicate is never true, so only a timeout or a stop ends the wait. Each
            // interval starts after the previous firing has returned.
            if (wake_.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) break;
            lock.unlock();
            fire();
            lock.lock();
          }
        }) {}

  ~ThreadRepeatingTimer() override {
    thread_.request_stop();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  // Declared last, so the mutex and condition variable exist before the thread starts.
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> makeThreadRepeatingTimer(std::chrono::nanoseconds interval,
                                                         std::function<void()> fire) {
  return std::make_unique<ThreadRepeatingTimer>(interval, std::move(fire));
}

}  // namespace orvane
