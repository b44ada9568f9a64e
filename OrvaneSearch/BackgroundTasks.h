#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace orvane {

// The runtime's unstructured tasks: each job runs on a thread of its own with
// a stop token. Finished threads are reaped as new jobs arrive. The destructor
// asks every job to stop and joins it, except a job running the destructor
// itself (the last owner let go from inside a task), which is left to finish.
class BackgroundTasks {
public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks();

  // Starts the job; the returned source stops it.
  std::stop_source spawn(std::function<void(std::stop_token)> job);
  // Waits until every job started so far has ended (not from a job).
  void waitAll();

private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Task> tasks_;
};

}  // namespace orvane
