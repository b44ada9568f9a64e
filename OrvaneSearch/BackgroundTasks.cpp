/*
 * Runs each job on a thread of its own and keeps that thread, with a shared done flag, until a
 * later spawn, waitAll or the destructor takes it out. All three move entries out of the list
 * under the lock and join them after releasing it, so a job being waited for can still call spawn.
 */
#include "OrvaneSearch/BackgroundTasks.h"

#include <algorithm>
#include <iterator>

namespace orvane {

BackgroundTasks::~BackgroundTasks() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  // Every job is asked to stop before the first join, so they wind down side by side.
  for (auto& task : tasks) task.thread.request_stop();
  for (auto& task : tasks) {
    if (task.thread.get_id() == std::this_thread::get_id()) {
      task.thread.detach();
    } else if (task.thread.joinable()) {
      task.thread.join();
    }
  }
}

std::stop_source BackgroundTasks::spawn(std::function<void(std::stop_token)> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([job = std::move(job), done](std::stop_token stop) {
    job(stop);
    done->store(true);
  });
  std::stop_source source = thread.get_stop_source();
  std::vector<Task> finished;
  {
    std::lock_guard lock(mutex_);
    // The flag is set after the job returns, so joining a reaped thread waits only for its last
    // steps.
    auto keep = std::partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done->load(); });
    std::move(keep, tasks_.end(), std::back_inserter(finished));
    tasks_.erase(keep, tasks_.end());
    tasks_.push_back(Task{std::move(thread), done});
  }
  for (auto& task : finished) {
    if (task.thread.get_id() == std::this_thread::get_id()) task.thread.detach();
  }
  return source;  // `finished` joins the reaped threads here
}

void BackgroundTasks::waitAll() {
  // Another round picks up jobs that were spawned during the joins.
  while (true) {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (auto& task : tasks) {
      if (task.thread.get_id() == std::this_thread::get_id()) {
        task.thread.detach();
      } else if (task.thread.joinable()) {
        task.thread.join();
      }
    }
  }
}

}  // namespace orvane
