/*
 * Checks when the transport loads its model, shares a load between callers, gives up waiting and
 * unloads again, and how it decides that a model is on disk. The fake runtime can hold a load or a
 * generation until it is released, so a test can stop at a known point, act from another thread
 * and then let the work finish. Idle time is simulated by handing the sweep a later time.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "tests/OrvaneMLX/MLXTestRig.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using test::eventually;
using test::LogCapture;
using test::MLXRig;
using namespace std::chrono_literals;

TEST(MLXTransportLoad, ConcurrentPreparesShareOneLoad) {
  MLXRig rig;
  LogCapture logs;
  auto transport = rig.make();
  // Set before the first call starts, or the load could finish before the second caller arrives.
  rig.runtime->holdLoads();
  auto first = std::async(std::launch::async, [&] { return transport->prepare({}); });
  ASSERT_TRUE(rig.runtime->waitForLoads(1));
  auto second = std::async(std::launch::async, [&] { return transport->prepare({}); });
  // While the load is held, the model answers questions that need no model.
  EXPECT_FALSE(transport->isAvailable({}));
  // An idle limit of 0 would unload a ready model at once, so this sweep shows that a load in
  // progress is left alone.
  transport->idleSweep(ModelLifecyclePolicy{0, 30}, rig.now);
  // The timeout shows that the second caller did not return early; the load count of 1 below is
  // what proves it shared the load.
  EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);
  rig.runtime->releaseLoads();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(rig.runtime->loads(), 1);
  EXPECT_TRUE(transport->isLoaded());
  EXPECT_EQ(logs.count("MLX ready: org/model"), 1u);
  // Progress belongs to the load and is logged once, however many callers wait for it.
  EXPECT_EQ(logs.count("MLX org/model loading 42%"), 1u);
  ASSERT_EQ(rig.runtime->configurations().size(), 1u);
  EXPECT_EQ(rig.runtime->configurations()[0].id, "org/model");
  EXPECT_EQ(rig.runtime->configurations()[0].revision, "main");
}

TEST(MLXTransportLoad, AFailedSharedLoadFailsEveryWaiterAndIsNotCached) {
  MLXRig rig;
  LogCapture logs;
  auto transport = rig.make();
  rig.runtime->failNextLoads({"no network"});
  rig.runtime->holdLoads();
  auto first = std::async(std::launch::async, [&] { return transport->prepare({}); });
  ASSERT_TRUE(rig.runtime->waitForLoads(1));
  auto second = std::async(std::launch::async, [&] { return transport->prepare({}); });
  EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);
  rig.runtime->releaseLoads();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(rig.runtime->loads(), 1);
  // One load fails but two lines appear, because both waiting callers report the failure.
  EXPECT_EQ(logs.count("MLX load failed: no network"), 2u);
  EXPECT_FALSE(transport->isLoaded());

  // The next call starts afresh.
  EXPECT_TRUE(transport->prepare({}));
  EXPECT_EQ(rig.runtime->loads(), 2);
}

TEST(MLXTransportLoad, PrepareOnALoadedModelRefreshesLastUse) {
  MLXRig rig;
  auto transport = rig.make();
  // Empty until the model has been used; loading it counts as a use.
  EXPECT_FALSE(transport->lastUsed());
  ASSERT_TRUE(transport->prepare({}));
  EXPECT_EQ(transport->lastUsed(), rig.now);
  rig.now += 90s;
  EXPECT_TRUE(transport->prepare({}));
  EXPECT_EQ(transport->lastUsed(), rig.now);
  EXPECT_EQ(rig.runtime->loads(), 1);
}

TEST(MLXTransportLoad, AStoppedWaiterGivesUpWhileTheLoadGoesOn) {
  MLXRig rig;
  auto transport = rig.make();
  rig.runtime->holdLoads();
  auto owner = std::async(std::launch::async, [&] { return transport->prepare({}); });
  ASSERT_TRUE(rig.runtime->waitForLoads(1));
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return transport->openConversation(64, stop.get_token()); });
  stop.request_stop();
  // The load is still held at this point, so the waiter can only have returned because of its own
  // stop. The owner's call below succeeds regardless.
  EXPECT_FALSE(waiter.get());
  rig.runtime->releaseLoads();
  EXPECT_TRUE(owner.get());
}

TEST(MLXTransportLoad, DestroyingTheTransportStopsALoadInFlight) {
  MLXRig rig;
  auto transport = rig.make();
  rig.runtime->holdLoads();
  std::stop_source stop;
  auto caller = std::async(std::launch::async, [&] { return transport->prepare(stop.get_token()); });
  ASSERT_TRUE(rig.runtime->waitForLoads(1));
  // Stopped and collected before the reset, so that no other thread is inside the transport when
  // it is destroyed.
  stop.request_stop();
  EXPECT_FALSE(caller.get());
  // The test never releases the held load, so this line would hang if destruction did not stop it.
  transport.reset();  // joins the load thread, which its stop releases
  SUCCEED();
}

TEST(MLXTransportDisk, AvailabilityFollowsTheDiskRule) {
  struct Row {
    const char* name;
    std::int64_t expected;
    std::int64_t onDisk;
    bool incomplete;
    bool available;
  };
  // With 4,000,000,000 bytes expected, 2,000,000,000 are enough and one fewer is not. An expected
  // size of 0 still needs at least one byte, and an incomplete blob rules the model out whatever
  // the total is.
  const Row rows[] = {
      {"nothing on disk", 0, 0, false, false},
      {"any byte without an expected size", 0, 1, false, true},
      {"one byte short of half", 4'000'000'000, 1'999'999'999, false, false},
      {"exactly half", 4'000'000'000, 2'000'000'000, false, true},
      {"incomplete blob despite the bytes", 4'000'000'000, 3'000'000'000, true, false},
  };
  for (const Row& row : rows) {
    // A new rig for each row keeps the blobs of one row from adding to the next.
    MLXRig rig;
    auto transport = rig.make("org/model", false, row.expected);
    if (row.onDisk > 0) rig.putOnDisk("org", "model", row.onDisk);
    if (row.incomplete) rig.putOnDisk("org", "model", 10, "other.incomplete");
    EXPECT_EQ(transport->isAvailable({}), row.available) << row.name;
    // The answer comes from the disk alone, without starting a load.
    EXPECT_EQ(rig.runtime->loads(), 0) << row.name;
  }
}

TEST(MLXTransportDisk, ExpectedSizeComesFromTheCatalogue) {
  MLXRig rig;
  EXPECT_EQ(rig.make("mlx-community/LFM2-VL-450M-8bit", false, std::nullopt)->expectedBytes(), 564495154);
  EXPECT_EQ(rig.make("Hcompany/Holo-3.1-4B", false, std::nullopt)->expectedBytes(),
            VLMModelCatalog::spec("Hcompany/Holo-3.1-4B", ModelModality::planner)->approxBytes);
  // An ID outside the catalogue has an expected size of 0, so by the disk rule one byte is enough.
  EXPECT_EQ(rig.make("someone/custom", false, std::nullopt)->expectedBytes(), 0);
}

TEST(MLXTransportDisk, TheModelIsFoundInTheFolderOfItsOwnID) {
  MLXRig rig;
  auto transport = rig.make("mlx-community/LFM2-VL-450M-8bit", false, std::nullopt);
  // The full size is present, but under the GGUF repository's name, which does not count for this
  // ID.
  rig.putOnDisk("LiquidAI", "LFM2-VL-450M-GGUF", 564495154);
  EXPECT_FALSE(transport->isAvailable({}));
  // Half of 564495154 is 282247577 with no remainder, so this lands exactly on the threshold.
  rig.putOnDisk("mlx-community", "LFM2-VL-450M-8bit", 564495154 / 2);
  EXPECT_TRUE(transport->isAvailable({}));
}

TEST(MLXTransportPrefixSwitch, EnvironmentTurnsItOnOnlyForExactlyOne) {
  struct Row {
    std::optional<std::string> value;
    std::optional<bool> explicitChoice;
    bool enabled;
  };
  // The comparison is exact: "01" and "1 " with a trailing space leave the cache off. An explicit
  // choice outranks the variable in both directions.
  const Row rows[] = {
      {"1", std::nullopt, true},   {"true", std::nullopt, false}, {"01", std::nullopt, false},
      {"1 ", std::nullopt, false}, {"", std::nullopt, false},     {std::nullopt, std::nullopt, false},
      {"1", false, false},         {std::nullopt, true, true},
  };
  for (const Row& row : rows) {
    MLXRig rig;
    rig.environment.set("ORVANE_PREFIX_CACHE", row.value);
    EXPECT_EQ(rig.make("org/model", row.explicitChoice)->prefixCacheEnabled(), row.enabled)
        << (row.value ? "\"" + *row.value + "\"" : "unset") << " explicit "
        << (row.explicitChoice ? std::to_string(*row.explicitChoice) : "none");
  }
}

TEST(MLXTransportIdle, AnIdleModelIsUnloadedOnceWithItsConversations) {
  MLXRig rig;
  LogCapture logs;
  auto transport = rig.make();
  rig.putOnDisk();
  ASSERT_TRUE(transport->openConversation(64, {}));
  ASSERT_EQ(transport->conversationCount(), 1u);
  const std::string line = "MLX model unloaded after idle — memory reclaimed (reloads on next use)";

  // One second short of the limit of 300, so the model stays.
  transport->idleSweep(ModelLifecyclePolicy{300, 30}, rig.now + 299s);
  EXPECT_TRUE(transport->isLoaded());

  transport->idleSweep(ModelLifecyclePolicy{0, 30}, rig.now);
  EXPECT_FALSE(transport->isLoaded());
  // Unloading clears the last use along with the conversations, as if the model had never been
  // loaded.
  EXPECT_FALSE(transport->lastUsed());
  EXPECT_EQ(transport->conversationCount(), 0u);
  EXPECT_EQ(logs.count(line), 1u);

  // With nothing loaded a further sweep does nothing, so the log line is not repeated.
  transport->idleSweep(ModelLifecyclePolicy{0, 30}, rig.now);
  EXPECT_EQ(logs.count(line), 1u);

  // The next use loads again.
  EXPECT_TRUE(transport->infer(rig.request("", "hi"), {}));
  EXPECT_EQ(rig.runtime->loads(), 2);
}

TEST(MLXTransportIdle, NothingIsUnloadedDuringATurnOrALoad) {
  MLXRig rig;
  auto transport = rig.make();
  rig.putOnDisk();

  rig.runtime->holdLoads();
  auto loading = std::async(std::launch::async, [&] { return transport->prepare({}); });
  ASSERT_TRUE(rig.runtime->waitForLoads(1));
  // Far beyond the limit by the clock, yet the sweep must not pull the model away from a load that
  // callers are waiting on.
  transport->idleSweep(ModelLifecyclePolicy{0, 30}, rig.now + 1000s);
  rig.runtime->releaseLoads();
  ASSERT_TRUE(loading.get());
  EXPECT_TRUE(transport->isLoaded());

  rig.runtime->holdGenerations();
  auto turn = std::async(std::launch::async, [&] { return transport->infer(rig.request("", "hi"), {}); });
  ASSERT_TRUE(rig.runtime->waitForGenerations(1));
  EXPECT_EQ(transport->inFlightTurns(), 1);
  // The turn in flight protects the model in the same way, however long ago it was last used.
  transport->idleSweep(ModelLifecyclePolicy{0, 30}, rig.now + 1000s);
  EXPECT_TRUE(transport->isLoaded());
  rig.runtime->releaseGenerations();
  EXPECT_TRUE(turn.get());
  // The count returns to zero when the turn ends, which leaves the model open to unloading again.
  EXPECT_EQ(transport->inFlightTurns(), 0);
}

}  // namespace
}  // namespace orvane
