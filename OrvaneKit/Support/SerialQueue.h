#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvane {

// One worker thread draining a FIFO of jobs: jobs never run concurrently with
// each other and run in the order they were queued. The destructor stops the
// worker after the job in progress; jobs still queued are dropped.
class SerialQueue {
public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues a job and returns at once. Any thread.
  void async(std::function<void()> job);

  // Queues a job and waits until it has run. Never call it from the queue itself
  // or from the main thread of the application.
  void sync(std::function<void()> job);

  // Runs `job` on the calling thread, as a job of this queue, when the queue
  // is idle (no job running or waiting): no other job of the queue runs
  // meanwhile, and jobs queued while it runs wait for it. This saves waking
  // the worker for a short job. Returns false, without running `job`, when
  // the queue is busy; the caller then queues it. Never from a job of this
  // queue; never from the main thread of the application with a job that
  // could block.
  bool runHereIfIdle(const std::function<void()>& job);

  // True when called from a job running on this queue, on its worker or
  // through runHereIfIdle.
  bool isCurrent() const;

  const std::string& label() const { return label_; }

private:
  void run(std::stop_token stop);

  std::string label_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is running, on the worker or elsewhere
  std::jthread worker_;
};

}  // namespace orvane
