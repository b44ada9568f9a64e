#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <utility>

#include "OrvaneKit/Support/BackgroundTask.h"
#include "OrvaneKit/Support/Executor.h"

namespace orvane {

// Several BackgroundTasks owned together: each one leaves the group once its
// result has been delivered, and stopAll() stops and joins those still
// running. For an owner with many short main-thread tasks that await
// background work, so that none outlives it. Main thread only.
class BackgroundTaskGroup {
public:
  using TaskID = std::uint64_t;

  explicit BackgroundTaskGroup(Executor& mainThread) : mainThread_(mainThread) {}
  ~BackgroundTaskGroup() { stopAll(); }
  BackgroundTaskGroup(const BackgroundTaskGroup&) = delete;
  BackgroundTaskGroup& operator=(const BackgroundTaskGroup&) = delete;

  // Starts `work` on its own thread; `deliver` gets the result on the main
  // thread unless the task is stopped first.
  template <class T, class Work, class Deliver>
  TaskID start(Work&& work, Deliver&& deliver) {
    const TaskID id = nextID_++;
    auto finish = [this, alive = std::weak_ptr<int>(alive_), id,
                   deliver = std::forward<Deliver>(deliver)](auto&&... result) {
      deliver(std::forward<decltype(result)>(result)...);
      // The delivery may have stopped the whole group (or destroyed its owner).
      if (!alive.expired()) tasks_.erase(id);
    };
    auto task = std::make_unique<Holder<T>>(
        BackgroundTask<T>(mainThread_, std::forward<Work>(work), std::move(finish)));
    tasks_.emplace(id, std::move(task));
    return id;
  }

  // Stops one task (joining its thread); its result is dropped. Unknown ids
  // (finished tasks) are ignored.
  void stop(TaskID id) {
    auto found = tasks_.find(id);
    if (found == tasks_.end()) return;
    auto task = std::move(found->second);
    tasks_.erase(found);
    task->stop();
  }

  // Stops and joins every task still running; their results are dropped.
  void stopAll() {
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& [id, task] : tasks) task->stop();
  }

  // Tasks started and neither delivered nor stopped.
  std::size_t activeCount() const { return tasks_.size(); }

private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual void stop() = 0;
  };
  template <class T>
  struct Holder final : HolderBase {
    explicit Holder(BackgroundTask<T> task) : task(std::move(task)) {}
    void stop() override { task.stop(); }
    BackgroundTask<T> task;
  };

  Executor& mainThread_;
  TaskID nextID_ = 1;
  std::map<TaskID, std::unique_ptr<HolderBase>> tasks_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvane
