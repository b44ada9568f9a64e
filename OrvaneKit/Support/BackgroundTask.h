#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "OrvaneKit/Support/Executor.h"

namespace orvane {

// The callback type that takes a BackgroundTask's result.
template <class T>
struct BackgroundTaskDelivery {
  using type = std::function<void(T)>;
};
template <>
struct BackgroundTaskDelivery<void> {
  using type = std::function<void()>;
};

// A main-thread task that awaits background work. `work` runs on a thread of
// its own with a stop token; its result is posted to the main-thread executor
// and handed to `deliver` there, unless the task was stopped first. A result
// that arrives after stop() is dropped without a trace.
//
// The owner lives on the main thread: it stops the task (which joins the
// thread) or destroys it (which does the same), so `work` should check its
// token between steps. The executor must outlive the task's thread, which
// stop() guarantees when the owner stops the task before the executor goes.
template <class T>
class BackgroundTask {
public:
  using Work = std::function<T(std::stop_token)>;
  using Deliver = typename BackgroundTaskDelivery<T>::type;

  // No task: stop() does nothing.
  BackgroundTask() = default;

  BackgroundTask(Executor& mainThread, Work work, Deliver deliver) : state_(std::make_shared<State>()) {
    thread_ = std::jthread([state = state_, &mainThread, work = std::move(work),
                            deliver = std::move(deliver)](std::stop_token stop) mutable {
      if constexpr (std::is_void_v<T>) {
        work(stop);
        if (stop.stop_requested()) return;
        mainThread.post([state, deliver = std::move(deliver)] {
          if (state->stopped) return;
          state->delivered = true;
          if (deliver) deliver();
        });
      } else {
        // Boxed so that results which cannot be copied still fit a posted job.
        auto result = std::make_shared<std::optional<T>>(work(stop));
        if (stop.stop_requested()) return;
        mainThread.post([state, result, deliver = std::move(deliver)] {
          if (state->stopped) return;
          state->delivered = true;
          if (deliver) deliver(std::move(**result));
        });
      }
    });
  }

  BackgroundTask(BackgroundTask&& other) noexcept = default;
  // Stops the task this one held before taking over the other's.
  BackgroundTask& operator=(BackgroundTask&& other) noexcept {
    if (this != &other) {
      stop();
      state_ = std::move(other.state_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  ~BackgroundTask() { stop(); }

  // Asks the work to stop, waits for its thread to end and drops a result
  // still on its way. Main thread; harmless when already stopped.
  void stop() {
    if (state_) state_->stopped = true;
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  // Asks the work to stop and drops its result, without waiting for the
  // thread; stop() or destruction joins it later. Main thread.
  void requestStop() {
    if (state_) state_->stopped = true;
    thread_.request_stop();
  }

  // Waits for the work to end without asking it to stop; its result is still
  // delivered. For work that something else ends (a runtime being stopped).
  // Main thread.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // The result has been handed to `deliver`. Main thread.
  bool isDelivered() const { return state_ && state_->delivered; }

  // A task was started and not stopped. Main thread.
  bool isActive() const { return state_ && !state_->stopped; }

private:
  // Read and written on the main thread only: by stop() and the posted job.
  struct State {
    bool stopped = false;
    bool delivered = false;
  };

  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace orvane
