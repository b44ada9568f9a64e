#include "OrvaneKit/Agent/VLMPlanner.h"

#include <gtest/gtest.h>

#include "OrvaneKit/Adapters/PlannerAdapters.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/FakeInference.h"

namespace orvane {
namespace {

std::shared_ptr<test::FakeInferenceTransport> transport() {
  auto t = std::make_shared<test::FakeInferenceTransport>();
  t->setReply(WireResponse{"{\"action\":\"left_click\",\"coordinate\":[500,250]}", std::nullopt});
  return t;
}

VLMPlanner planner(std::shared_ptr<InferenceTransport> t, bool conversational, std::string prompt = "custom") {
  return VLMPlanner(std::move(t), std::make_shared<JSONToolPlannerAdapter>(),
                    ModelCoordinateSpace::downsampledPixels({1000, 1000}), 512, std::move(prompt), conversational);
}

TEST(VLMPlanner, OneTurnThroughTheAdapter) {
  auto t = transport();
  VLMPlanner p = planner(t, false);
  const OutcomeFeedback outcome{"wait 1ms", true, "ok", std::nullopt, std::nullopt};
  const PlanResult plan = p.plan("goal", AgentObservation::testStub(), {}, outcome, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, std::vector<AgentAction>{AgentAction::click({500, 250})});
  const WireRequest request = *t->lastRequest();
  // The customised prompt is told the grid the reply is read on.
  EXPECT_TRUE(request.systemPrompt.starts_with("custom\n\nCoordinates are integers on a 0–1000 grid"))
      << request.systemPrompt;
  EXPECT_EQ(request.maxTokens, 512);
  EXPECT_EQ(request.outcome, outcome);
  EXPECT_TRUE(request.userText.starts_with("Previous action: wait 1ms — executed (ok).\nGoal: goal\n"));
  EXPECT_EQ(t->calls(), (std::vector<std::string>{"isAvailable", "infer"}));
  // An empty prompt is sent empty.
  VLMPlanner empty = planner(t, false, "");
  ASSERT_TRUE(empty.plan("goal", AgentObservation::testStub(), {}, {}));
  EXPECT_EQ(t->lastRequest()->systemPrompt, "");
}

TEST(VLMPlanner, ConversationPerGoal) {
  auto t = transport();
  t->setConversationToken(ConversationToken{"c1"});
  VLMPlanner p = planner(t, true);
  p.beginGoal("goal");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.plan("goal", AgentObservation::testStub(), {}, std::nullopt, {}));
    EXPECT_EQ(t->lastConversation(), ConversationToken{"c1"});
  }
  p.endGoal();
  p.endGoal();
  const auto calls = t->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "openConversation"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "inferInConversation"), 3);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "closeConversation"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "infer"), 0);
  // A failed turn leaves the conversation open.
  p.beginGoal("again");
  t->setReply(std::unexpected(TransportError(OpenAIClientError::http(500))));
  EXPECT_EQ(p.plan("g", AgentObservation::testStub(), {}, std::nullopt, {}).error(),
            InferenceFailure(OpenAIClientError::http(500)));
  EXPECT_EQ(t->lastConversation(), ConversationToken{"c1"});
  p.endGoal();
  const auto after = t->calls();
  EXPECT_EQ(std::count(after.begin(), after.end(), "closeConversation"), 2);
}

TEST(VLMPlanner, NoConversationWhenNotConversational) {
  auto t = transport();
  t->setConversationToken(ConversationToken{"c1"});
  VLMPlanner p = planner(t, false);
  p.beginGoal("goal");
  ASSERT_TRUE(p.plan("goal", AgentObservation::testStub(), {}, std::nullopt, {}));
  p.endGoal();
  EXPECT_EQ(t->calls(), (std::vector<std::string>{"isAvailable", "infer"}));
}

TEST(VLMPlanner, CapabilityMismatchFailsBeforeAvailability) {
  auto t = transport();
  auto describer = std::make_shared<test::FakeModelAdapter>(
      ModelAdapterSpec{"vlm.describe", "Describe", ModelModality::vision, CapabilitySet::describe, false, false});
  VLMPlanner p(t, describer, ModelCoordinateSpace::imagePixels(), 512, "x", false);
  const auto plan = p.plan("goal", AgentObservation::testStub(), {}, std::nullopt, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), InferenceFailure(InferenceError::skipped(InferenceSkipReason::capabilityUnsatisfied(
                              CapabilitySet::plan, CapabilitySet{}))));
  EXPECT_TRUE(t->calls().empty());
  t->setAvailable(false);
  VLMPlanner q = planner(t, false);
  EXPECT_EQ(q.plan("goal", AgentObservation::testStub(), {}, std::nullopt, {}).error(),
            InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable())));
  EXPECT_EQ(t->calls(), std::vector<std::string>{"isAvailable"});
}

TEST(VLMPlanner, TextOutputIsAnEmptyPlanAndIdleSweepReachesTheTransport) {
  auto t = transport();
  auto texter = std::make_shared<test::FakeModelAdapter>(ModelAdapterSpec{
      "t", "T", ModelModality::planner, {CapabilitySet::plan, CapabilitySet::act}, false, false});
  texter->setRequest(WireRequest{});
  texter->setOutput(ModelOutput::text(WindowDescription{"hello", 1}));
  VLMPlanner p(t, texter, ModelCoordinateSpace::imagePixels(), 512, "x", false);
  EXPECT_EQ(*p.plan("goal", AgentObservation::testStub(), {}, std::nullopt, {}), std::vector<AgentAction>{});
  p.idleSweep(ModelLifecyclePolicy::defaultValue(), std::chrono::system_clock::now());
  EXPECT_EQ(t->calls().back(), "idleSweep");
}

}  // namespace
}  // namespace orvane
