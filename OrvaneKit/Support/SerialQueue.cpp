#include "OrvaneKit/Support/SerialQueue.h"

#include <future>

namespace orvane {
namespace {

// The queue whose job the current thread is running, if any.
thread_local const SerialQueue* currentQueue = nullptr;

// Marks the current thread as running a job of `queue` until it leaves scope.
class RunningOn {
public:
  explicit RunningOn(const SerialQueue* queue) : previous_(currentQueue) { currentQueue = queue; }
  ~RunningOn() { currentQueue = previous_; }
  RunningOn(const RunningOn&) = delete;
  RunningOn& operator=(const RunningOn&) = delete;

private:
  const SerialQueue* previous_;
};

}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

SerialQueue::~SerialQueue() {
  worker_.request_stop();
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::sync(std::function<void()> job) {
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    job();
    done.set_value();
  });
  finished.wait();
}

bool SerialQueue::runHereIfIdle(const std::function<void()>& job) {
  {
    std::lock_guard lock(mutex_);
    if (running_ || !jobs_.empty()) return false;
    running_ = true;
  }
  {
    RunningOn marker(this);
    job();
  }
  bool queued;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    queued = !jobs_.empty();
  }
  // Jobs queued meanwhile were left to the worker, which waits for this one.
  if (queued) wake_.notify_one();
  return true;
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::run(std::stop_token stop) {
  RunningOn marker(this);
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty() && !running_; })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = true;
    }
    job();
    std::lock_guard lock(mutex_);
    running_ = false;
  }
}

}  // namespace orvane
