/*
 * Checks the default behaviour of the agent's interfaces and their do-nothing implementations. A
 * planner that implements just the shorter plan call is driven through the ActionPlanning base,
 * which shows that the longer call forwards to it without the outcome and that the lifecycle hooks
 * have no effect. The rest covers the null verifier, the null settler and observation equality.
 */
#include "OrvaneKit/Agent/AgentSeams.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Provides only the outcome-free form and records what it was given.
class PlainPlanner : public ActionPlanning {
public:
  using ActionPlanning::plan;
  // Overriding this overload would hide the base's longer one by C++ name lookup, which is why the
  // using declaration stands above it.
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token) override {
    goals.push_back(goal);
    observations.push_back(observation);
    contexts.push_back(context);
    // The arguments are recorded before this check, so a failed call is counted too.
    if (fail) return std::unexpected(InferenceFailure(PlanningError::refused("no")));
    return std::vector<AgentAction>{AgentAction::wait(1)};
  }
  std::vector<std::string> goals;
  std::vector<AgentObservation> observations;
  std::vector<std::vector<WindowInfo>> contexts;
  bool fail = false;
};

TEST(ActionPlanning, DefaultOutcomeFormDropsTheOutcome) {
  PlainPlanner planner;
  // Going through the base reference is how the agent would see the planner.
  ActionPlanning& seam = planner;
  WindowInfo w;
  w.appName = "Files";
  const OutcomeFeedback feedback{"left click @ (1, 1)", true, "ok", true, "state"};
  const PlanResult plan = seam.plan("goal", AgentObservation::testStub(), {w}, feedback, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, std::vector<AgentAction>{AgentAction::wait(1)});
  EXPECT_EQ(planner.goals, std::vector<std::string>{"goal"});
  EXPECT_EQ(planner.observations, std::vector<AgentObservation>{AgentObservation::testStub()});
  EXPECT_EQ(planner.contexts, std::vector<std::vector<WindowInfo>>{{w}});
  planner.fail = true;
  // A failure from the short form has to come back through the default unchanged.
  const PlanResult failed = seam.plan("goal", AgentObservation::testStub(), {}, std::nullopt, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), InferenceFailure(PlanningError::refused("no")));
  // The lifecycle hooks do nothing by default.
  seam.beginGoal("g");
  seam.idleSweep(ModelLifecyclePolicy::defaultValue(), std::chrono::system_clock::now());
  seam.endGoal();
  // Two plan calls, one good and one failed; the three hooks added none.
  EXPECT_EQ(planner.goals.size(), 2u);
}

TEST(CoreSeams, NoVerificationAndNoSettle) {
  NoActionVerification verifier;
  // nullopt means no verdict at all, which differs from a verdict of unconfirmed.
  EXPECT_EQ(verifier.verify(AgentAction::click({1, 1}), true, {}), std::nullopt);
  NoSettle settler;
  settler.settle(AgentAction::click({1, 1}), {});
}

TEST(AgentObservation, EqualityAndTestStub) {
  const AgentObservation stub = AgentObservation::testStub();
  EXPECT_EQ(stub.pixelSize, (Size{1000, 1000}));
  EXPECT_EQ(stub.displayBounds, (Rect{{0, 0}, {1000, 1000}}));
  EXPECT_EQ(stub.scaleFactor, 1);
  EXPECT_FALSE(stub.imageData);
  EXPECT_FALSE(stub.chain);
  EXPECT_EQ(stub, (AgentObservation{std::nullopt, {1000, 1000}, {{0, 0}, {1000, 1000}}, 1, std::nullopt}));
  AgentObservation a = stub, b = stub;
  // Same length, last byte different: equality has to look at the image contents.
  a.imageData = std::vector<std::uint8_t>{1, 2};
  b.imageData = std::vector<std::uint8_t>{1, 3};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane
