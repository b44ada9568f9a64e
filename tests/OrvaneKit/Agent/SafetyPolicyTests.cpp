#include "OrvaneKit/Agent/SafetyPolicy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

const std::string kFixture = std::string(ORVANE_AGENT_FIXTURES) + "/safety-policy.json";

TEST(SafetyPolicy, FixtureCases) {
  test::runDecodingFixture<SafetyPolicy>(kFixture);
}

TEST(SafetyPolicy, ValidationClampsAtTheRangeEnds) {
  struct Row {
    std::int64_t steps, interval, expectedSteps, expectedInterval;
  };
  const Row rows[] = {
      {0, -1, 1, 0}, {-3, 0, 1, 0}, {1, 10000, 1, 10000}, {200, 20000, 200, 10000}, {500, 9999, 200, 9999},
  };
  for (const Row& row : rows) {
    SafetyPolicy policy;
    policy.maxStepsPerGoal = row.steps;
    policy.minInterActionMs = row.interval;
    policy.allowedBundleIDs = {" firefox "};
    const SafetyPolicy v = policy.validated();
    EXPECT_EQ(v.maxStepsPerGoal, row.expectedSteps) << row.steps;
    EXPECT_EQ(v.minInterActionMs, row.expectedInterval) << row.interval;
    // The other fields pass untouched, identifiers untrimmed.
    EXPECT_EQ(v.allowedBundleIDs, std::set<std::string>{" firefox "});
    EXPECT_EQ(v.mode, policy.mode);
  }
}

TEST(SafetyPolicy, UserConfirmedLiveAllowsOneBenignStep) {
  const SafetyPolicy both = SafetyPolicy::userConfirmedLive("orvane", "firefox");
  EXPECT_EQ(both.mode, ExecutionMode::autoExecuteBenign);
  EXPECT_EQ(both.confirmation, ConfirmationPolicy::destructiveOnly);
  EXPECT_EQ(both.allowedBundleIDs, (std::set<std::string>{"orvane", "firefox"}));
  EXPECT_EQ(both.maxStepsPerGoal, 1);
  EXPECT_EQ(both.minInterActionMs, 0);
  EXPECT_FALSE(both.allowDestructive);

  EXPECT_TRUE(SafetyPolicy::userConfirmedLive(std::nullopt, std::nullopt).allowedBundleIDs.empty());
  EXPECT_EQ(SafetyPolicy::userConfirmedLive("firefox", "firefox").allowedBundleIDs.size(), 1u);
  EXPECT_EQ(SafetyPolicy::userConfirmedLive(std::nullopt, "firefox").allowedBundleIDs,
            std::set<std::string>{"firefox"});
  // The owners of the windows under the confirmed action join; unknown owners add nothing.
  EXPECT_EQ(SafetyPolicy::userConfirmedLive("orvane", "firefox", {"thunderbird", std::nullopt, "thunderbird"})
                .allowedBundleIDs,
            (std::set<std::string>{"orvane", "firefox", "thunderbird"}));
}

TEST(SafetyPolicy, InsertionOrderOfBundleIDsDoesNotMatter) {
  SafetyPolicy a, b;
  a.allowedBundleIDs.insert("x");
  a.allowedBundleIDs.insert("y");
  b.allowedBundleIDs.insert("y");
  b.allowedBundleIDs.insert("x");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SafetyPolicy>{}(a), std::hash<SafetyPolicy>{}(b));
}

TEST(SafetyPolicy, RawValuesAreExact) {
  EXPECT_EQ(fromString<ExecutionMode>("autoExecuteBenign"), ExecutionMode::autoExecuteBenign);
  EXPECT_EQ(fromString<ExecutionMode>("autoexecutebenign"), std::nullopt);
  EXPECT_EQ(fromString<ConfirmationPolicy>("never"), ConfirmationPolicy::never);
  EXPECT_EQ(fromString<ConfirmationPolicy>("Never"), std::nullopt);
  EXPECT_EQ(allCases<ExecutionMode>().size(), 3u);
  EXPECT_EQ(allCases<ConfirmationPolicy>().front(), ConfirmationPolicy::everyAction);
}

}  // namespace
}  // namespace orvane
