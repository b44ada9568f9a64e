/*
 * Drives SerialQueue from the test thread and its worker at once, and ManualExecutor from one
 * thread alone. Jobs write to the test's local variables by reference, so sync() serves both to
 * wait for them and to make their results readable here.
 */
#include "OrvaneKit/Support/Executor.h"
#include "OrvaneKit/Support/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(SerialQueue, RunsJobsInOrderOneAtATime) {
  SerialQueue queue("test");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      // fetch_add gives the count before this job, so anything but 0 means another job is still
      // inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  bool onQueue = false;
  // Being queued last, this job ends after the 100 before it, so order can be read without a lock.
  queue.sync([&] { onQueue = queue.isCurrent(); });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, RunsAJobOnTheCallerOnlyWhenIdleAndKeepsJobsApart) {
  SerialQueue queue("test");
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  bool onQueue = false;
  EXPECT_TRUE(queue.runHereIfIdle([&] {
    ranOn = std::this_thread::get_id();
    onQueue = queue.isCurrent();
  }));
  EXPECT_EQ(ranOn, caller);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());

  // While a job runs on the worker, the queue is busy: nothing runs here.
  std::promise<void> release;
  std::promise<void> started;
  auto releaseSignal = release.get_future().share();
  queue.async([&, releaseSignal] {
    started.set_value();
    releaseSignal.wait();
  });
  // Without this wait the worker might not have begun the job when the next check runs.
  started.get_future().wait();
  bool ran = false;
  EXPECT_FALSE(queue.runHereIfIdle([&] { ran = true; }));
  EXPECT_FALSE(ran);

  // While a job runs here, jobs queued meanwhile wait for it, in order.
  release.set_value();
  queue.sync([] {});
  std::vector<int> order;
  std::atomic<bool> inside{false};
  bool overlapped = false;
  const auto job = [&] {
    inside = true;
    queue.async([&] {
      if (inside) overlapped = true;
      order.push_back(2);
    });
    // Gives the worker 20 ms to start the queued job too early; that would set overlapped or put 2
    // before 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    order.push_back(1);
    inside = false;
  };
  // sync() returns as its job ends, a moment before the worker is idle again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool ranHere = false;
  // The loop stops at the first success, so job runs at most once; the deadline keeps a queue that
  // never turns idle from hanging the test.
  while (!(ranHere = queue.runHereIfIdle(job)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(ranHere);
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ManualExecutor, RunsNothingUntilPumpedThenEverythingIncludingFollowUps) {
  ManualExecutor main;
  std::vector<std::string> ran;
  main.post([&] {
    ran.push_back("first");
    main.post([&] { ran.push_back("follow-up"); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(main.pendingCount(), 1u);
  // The count includes the job posted while pumping.
  EXPECT_EQ(main.runPending(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "follow-up"}));
}

}  // namespace
}  // namespace orvane
