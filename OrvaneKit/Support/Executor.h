#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace orvane {

// Where results go back to be handled: the application's main thread. The app
// posts through Qt's event loop; tests use ManualExecutor and pump it.
class Executor {
public:
  virtual ~Executor() = default;
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a job to run later on the executor's thread. Any thread; never blocks.
  virtual void post(std::function<void()> job) = 0;
};

// An executor that runs nothing until it is pumped, so a test decides when the
// "main thread" work happens.
class ManualExecutor final : public Executor {
public:
  void post(std::function<void()> job) override;

  // Runs every job queued so far, and those they queue, until none is left.
  // Returns how many ran.
  size_t runPending();

  size_t pendingCount() const;

private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace orvane
