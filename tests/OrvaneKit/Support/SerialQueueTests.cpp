#include "OrvaneKit/Support/Executor.h"
#include "OrvaneKit/Support/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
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
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  bool onQueue = false;
  queue.sync([&] { onQueue = queue.isCurrent(); });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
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
  EXPECT_EQ(main.runPending(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "follow-up"}));
}

}  // namespace
}  // namespace orvane
