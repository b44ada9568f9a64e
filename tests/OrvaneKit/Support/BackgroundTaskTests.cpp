/*
 * Checks a task that runs its work on another thread and hands the result back through an
 * executor. The tests pump that executor by hand, so they choose when a delivery can happen and
 * can stop or replace a task before that point. They cover normal delivery, results that can only
 * be moved, and stops before and after the result is queued.
 */
#include "OrvaneKit/Support/BackgroundTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Pumps the executor until `done` holds or the deadline passes.
template <class Done>
bool pumpUntil(ManualExecutor& executor, Done done, std::chrono::milliseconds limit = 10s) {
  // A steady clock keeps the limit correct if the system time is changed during the test.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Yields only when nothing was queued, giving the worker a chance to run; after real work the
    // condition is checked again at once.
    if (executor.runPending() == 0) std::this_thread::yield();
  }
  return true;
}

TEST(BackgroundTask, DeliversTheResultOnTheExecutorThread) {
  // Queued work runs only inside runPending, which this thread calls, so the delivery must carry
  // this thread's id.
  ManualExecutor mainThread;
  const auto mainID = std::this_thread::get_id();
  std::thread::id workerID;
  std::optional<std::string> delivered;
  std::thread::id deliveredOn;

  BackgroundTask<std::string> task(
      mainThread,
      [&](std::stop_token) {
        workerID = std::this_thread::get_id();
        return std::string("done");
      },
      [&](std::string result) {
        delivered = std::move(result);
        deliveredOn = std::this_thread::get_id();
      });

  ASSERT_TRUE(pumpUntil(mainThread, [&] { return delivered.has_value(); }));
  EXPECT_EQ(*delivered, "done");
  EXPECT_EQ(deliveredOn, mainID);
  EXPECT_NE(workerID, mainID);
  EXPECT_TRUE(task.isDelivered());
}

TEST(BackgroundTask, ResultsThatCannotBeCopiedArrive) {
  ManualExecutor mainThread;
  int delivered = 0;
  // A unique_ptr has no copy constructor, so this would not compile if the result were copied
  // anywhere on its way.
  BackgroundTask<std::unique_ptr<int>> task(
      mainThread, [](std::stop_token) { return std::make_unique<int>(42); },
      [&](std::unique_ptr<int> value) { delivered = *value; });
  ASSERT_TRUE(pumpUntil(mainThread, [&] { return delivered != 0; }));
  EXPECT_EQ(delivered, 42);
}

TEST(BackgroundTask, StoppedBeforeTheWorkEndsDeliversNothing) {
  ManualExecutor mainThread;
  std::promise<void> started;
  bool delivered = false;
  bool sawStop = false;

  BackgroundTask<int> task(
      mainThread,
      [&](std::stop_token stop) {
        // Tells the test that the work is really running, so that the stop below interrupts it and
        // does not come before its start.
        started.set_value();
        // Long work that checks its token between steps.
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        sawStop = true;
        return 1;
      },
      [&](int) { delivered = true; });

  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  task.stop();  // joins: the work has ended when this returns
  EXPECT_TRUE(sawStop);
  // Pumps once more, so that a result posted in spite of the stop would show up in the check
  // below.
  mainThread.runPending();
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(task.isDelivered());
  EXPECT_FALSE(task.isActive());
}

TEST(BackgroundTask, StoppedAfterTheResultWasPostedDropsIt) {
  ManualExecutor mainThread;
  bool delivered = false;
  BackgroundTask<void> task(mainThread, [](std::stop_token) {}, [&] { delivered = true; });

  // Wait until the result sits in the queue, then stop before pumping it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (mainThread.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(mainThread.pendingCount(), 1u);
  task.stop();
  // The queued entry is not removed by the stop. It still runs and is counted, but it no longer
  // calls the callback.
  EXPECT_EQ(mainThread.runPending(), 1u);
  EXPECT_FALSE(delivered);
}

TEST(BackgroundTask, DestroyingOrReplacingATaskStopsIt) {
  ManualExecutor mainThread;
  int deliveries = 0;
  // Ends only when a stop is requested, so destroying or replacing the task without requesting one
  // would hang the test.
  auto waitForStop = [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    return 0;
  };
  {
    BackgroundTask<int> task(mainThread, waitForStop, [&](int) { ++deliveries; });
  }
  BackgroundTask<int> replaced(mainThread, waitForStop, [&](int) { ++deliveries; });
  // Assigning over a running task must stop the old one. The total shows who delivered: the new
  // task adds 5, and each stopped one would add 1.
  replaced = BackgroundTask<int>(mainThread, [](std::stop_token) { return 5; }, [&](int value) { deliveries += value; });
  ASSERT_TRUE(pumpUntil(mainThread, [&] { return replaced.isDelivered(); }));
  // Runs whatever is still queued, so a late delivery from a stopped task would change the total.
  mainThread.runPending();
  EXPECT_EQ(deliveries, 5);
}

}  // namespace
}  // namespace orvane
