/*
 * Checks MainThreadExecutor against a real Qt event loop: jobs posted from any thread wait in the
 * queue until the main thread processes events. The tests therefore post first and then turn the
 * loop by hand through spinUntil, which gives up after ten seconds. The fixture needs the shared
 * test application to exist before any test body runs.
 */
#include "OrvaneApp/MainThreadExecutor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <mutex>
#include <thread>
#include <vector>

#include "OrvaneKit/Support/BackgroundTask.h"
#include "tests/OrvaneApp/Menu/MenuTestApplication.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class MainThreadExecutorTest : public ::testing::Test {
protected:
  // Runs the event loop until `done` holds or ten seconds pass.
  template <class Done>
  bool spinUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 10'000) return false;
      // Each pass handles events for at most about 20 ms, so the condition and the time limit are
      // checked again soon.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  void SetUp() override { ASSERT_NE(test::menuTestApplication(), nullptr); }
};

TEST_F(MainThreadExecutorTest, PostsFromWorkersRunOnTheMainThreadInOrder) {
  MainThreadExecutor executor;
  const auto mainID = std::this_thread::get_id();
  std::vector<int> order;
  // Plain variables suffice, since the jobs that write them run on this thread while it spins.
  bool allOnMain = true;
  constexpr int count = 500;

  std::jthread worker([&] {
    for (int i = 0; i < count; ++i) {
      executor.post([&, i] {
        if (std::this_thread::get_id() != mainID) allOnMain = false;
        order.push_back(i);
      });
    }
  });
  // All 500 jobs are queued before the loop first turns.
  worker.join();
  ASSERT_TRUE(spinUntil([&] { return order.size() == count; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < count; ++i) ASSERT_EQ(order[i], i);
  EXPECT_TRUE(executor.isMainThread());
}

TEST_F(MainThreadExecutorTest, APostFromTheMainThreadRunsAfterTheCurrentCall) {
  MainThreadExecutor executor;
  std::vector<std::string> steps;
  executor.post([&] {
    steps.push_back("outer begins");
    executor.post([&] { steps.push_back("inner"); });
    steps.push_back("outer ends");
  });
  // Recorded first, because post only queues the job even when called on the main thread.
  steps.push_back("posted");
  ASSERT_TRUE(spinUntil([&] { return steps.size() == 4; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"posted", "outer begins", "outer ends", "inner"}));
}

TEST_F(MainThreadExecutorTest, JobsStillQueuedWhenTheExecutorGoesAreDropped) {
  bool ran = false;
  {
    MainThreadExecutor executor;
    // The executor is destroyed before the loop turns, so the job is still waiting then.
    executor.post([&] { ran = true; });
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadExecutorTest, BackgroundTaskDeliversThroughTheEventLoop) {
  MainThreadExecutor executor;
  std::optional<int> delivered;
  BackgroundTask<int> task(executor, [](std::stop_token) { return 7; }, [&](int value) { delivered = value; });
  ASSERT_TRUE(spinUntil([&] { return delivered.has_value(); }));
  EXPECT_EQ(*delivered, 7);
}

}  // namespace
}  // namespace orvane
