/*
 * Jobs wait in a mutex-guarded queue and run oldest first on the thread that pumps it.
 */
#include "OrvaneKit/Support/Executor.h"

namespace orvane {

void ManualExecutor::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

size_t ManualExecutor::runPending() {
  size_t ran = 0;
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return ran;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run with the mutex released, so a job can call post() without deadlocking.
    job();
    ++ran;
  }
}

size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace orvane
