/*
 * Drives single turns of the orchestrator against a fake transport and a fake adapter, and checks
 * both the result and which stages ran. A turn passes the capability gate, then isAvailable,
 * assemblePrompt, infer, parse and threadState, and the first stage that fails ends it with its
 * own error. The fakes log their calls, so the tests can prove that later stages were not reached.
 * Most tests build a fresh Fixture, because those logs add up over its lifetime.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "OrvaneKit/Inference/InferenceOrchestrator.h"
#include "tests/support/FakeInference.h"

namespace orvane {
namespace {

using test::FakeInferenceTransport;
using test::FakeModelAdapter;
using namespace std::chrono_literals;

const CapabilitySet kDescribe{CapabilitySet::describe};
const CapabilitySet kPlanAct{CapabilitySet::plan, CapabilitySet::act};

// The id given here comes back as the adapter part of the provenance in the successful turn below.
ModelAdapterSpec specWith(CapabilitySet capabilities) {
  return ModelAdapterSpec{"test.adapter", "Test Adapter", ModelModality::vision, capabilities, false, false};
}

ResolvedSettings settingsWith(CapabilitySet capabilities) {
  return ResolvedSettings{"system", 256, std::nullopt, 1, std::nullopt, capabilities, std::nullopt};
}

InferenceObservation windowObservation() {
  return InferenceObservation::window(CapturedImage{CapturedImage::ImageHandle::png({0x89, 'P', 'N', 'G'}), 2,
                                                    WindowInfo{7, 42, std::nullopt, "Editor", "notes.txt",
                                                               Rect(0, 0, 800, 600), true, false},
                                                    std::chrono::system_clock::now(), std::nullopt});
}

// With no observation there is no coordinate mapping, so the outputs in these tests cannot depend
// on one.
const ParseContext kContext{ModelCoordinateSpace::imagePixels(), std::nullopt};

// The orchestrator is built from transport, so transport has to stay declared above it: members
// are initialised in declaration order. The pointer is shared so that a test can still configure
// and inspect the fake the orchestrator is using.
struct Fixture {
  std::shared_ptr<FakeInferenceTransport> transport = std::make_shared<FakeInferenceTransport>("fake-transport");
  FakeModelAdapter adapter;
  InferenceOrchestrator orchestrator{transport};

  explicit Fixture(CapabilitySet adapterCapabilities = kDescribe) : adapter(specWith(adapterCapabilities)) {}

  // The defaults describe a stand-alone turn with empty history. A default stop_token has no stop
  // source behind it, so such a turn can never be cancelled.
  std::expected<InferenceResult, InferenceFailure> run(CapabilitySet settings, CapabilitySet required,
                                                       std::optional<ConversationToken> conversation = std::nullopt,
                                                       TurnState previous = TurnState::empty(),
                                                       std::stop_token stop = {}) {
    return orchestrator.run(adapter, windowObservation(), settingsWith(settings), kContext, previous, required,
                            conversation, stop);
  }
};

TEST(InferenceOrchestratorTest, CapabilityGateAsksNothingOfTheTransport) {
  struct Case {
    const char* name;
    CapabilitySet adapter, settings, required;
    bool passes;
    // What the turn may use: the capabilities that adapter and settings have in common. The gate
    // passes when required is a subset of it. With an adapter of plan and act (6) and settings of
    // plan (2), have is 6 & 2 = 2, so a requirement of 6 is refused.
    CapabilitySet have;
  };
  // The first case passes although nothing is shared, because the empty set is a subset of every
  // set, the empty one included.
  const std::vector<Case> cases = {
      {"empty requirement, empty have", kDescribe, CapabilitySet{}, CapabilitySet{}, true, CapabilitySet{}},
      {"describe adapter asked to plan", kDescribe, kDescribe, CapabilitySet::plan, false, kDescribe},
      {"settings with nothing", kPlanAct, CapabilitySet{}, CapabilitySet::act, false, CapabilitySet{}},
      {"settings narrower than adapter", kPlanAct, CapabilitySet::plan, kPlanAct, false, CapabilitySet::plan},
      {"planner asked to plan", kPlanAct, kPlanAct, CapabilitySet::plan, true, kPlanAct},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the calls of a passing turn out of the empty-log checks of
    // the next one.
    Fixture f(c.adapter);
    const auto result = f.run(c.settings, c.required);
    if (c.passes) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(result->provenance.capabilities, c.have) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    // The skip reason carries both sets, so a caller can tell what was asked for and what was
    // there.
    EXPECT_EQ(result.error(),
              InferenceFailure(InferenceError::skipped(InferenceSkipReason::capabilityUnsatisfied(c.required, c.have))))
        << c.name;
    // A refused turn does not even ask isAvailable, so the gate has to stay ahead of the first
    // transport call.
    EXPECT_TRUE(f.transport->calls().empty()) << c.name;
    EXPECT_TRUE(f.adapter.calls().empty()) << c.name;
  }
}

TEST(InferenceOrchestratorTest, UnavailableTransportSkipsBeforeAnyAssembly) {
  Fixture f;
  f.transport->setAvailable(false);
  const auto result = f.run(kDescribe, kDescribe);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable())));
  // Comparing the whole list shows that availability is asked once and that no infer follows.
  EXPECT_EQ(f.transport->calls(), std::vector<std::string>{"isAvailable"});
  EXPECT_TRUE(f.adapter.calls().empty());
}

TEST(InferenceOrchestratorTest, EachFailingStageStopsTheTurnWithItsErrorUnchanged) {
  {
    Fixture f;
    f.adapter.setRequest(std::unexpected(AdapterError::wrongObservation));
    const auto result = f.run(kDescribe, kDescribe);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), InferenceFailure(AdapterError::wrongObservation));
    // isAvailable is logged although assembly failed, since it is asked before the adapter does
    // any work.
    EXPECT_EQ(f.transport->calls(), std::vector<std::string>{"isAvailable"});
    EXPECT_EQ(f.adapter.calls(), std::vector<std::string>{"assemblePrompt"});
  }
  {
    Fixture f;
    f.transport->setReply(std::unexpected(OpenAIClientError::http(503)));
    const auto result = f.run(kDescribe, kDescribe);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), InferenceFailure(OpenAIClientError::http(503)));
    // A single infer entry means the 503 is handed back at once, without a second attempt.
    EXPECT_EQ(f.transport->calls(), (std::vector<std::string>{"isAvailable", "infer"}));
    EXPECT_EQ(f.adapter.calls(), std::vector<std::string>{"assemblePrompt"});
  }
  {
    Fixture f;
    f.adapter.setOutput(std::unexpected(PlanningError::malformedToolOutput("no JSON object in model output: hi")));
    const auto result = f.run(kDescribe, kDescribe);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), InferenceFailure(PlanningError::malformedToolOutput("no JSON object in model output: hi")));
    // threadState is missing: without a parsed output no next state is worked out.
    EXPECT_EQ(f.adapter.calls(), (std::vector<std::string>{"assemblePrompt", "parse"}));
  }
}

TEST(InferenceOrchestratorTest, SuccessfulTurnRunsTheStagesInOrderAndReportsWhoServedIt) {
  Fixture f(kPlanAct);
  // The limit of 99 differs from the 256 in the settings, so the later comparison proves that the
  // transport received the adapter's request as it was, not one rebuilt from the settings.
  const WireRequest request{"planner system", "Goal: x", std::vector<std::uint8_t>{1}, 99, std::nullopt, std::nullopt};
  const WireResponse reply{"{\"action\":\"done\"}", std::nullopt};
  const ModelOutput output = ModelOutput::actions({AgentAction{AgentAction::Done{"finished"}}});
  f.adapter.setRequest(request);
  f.transport->setReply(reply);
  f.adapter.setOutput(output);
  f.adapter.setNextState(TurnState{{"turn 1"}});

  // The settings allow plan, act and describe (7), the adapter offers plan and act (6), and 7 & 6
  // = 6 just covers the requirement.
  const auto result = f.run(CapabilitySet{CapabilitySet::plan, CapabilitySet::act, CapabilitySet::describe}, kPlanAct);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(f.transport->calls(), (std::vector<std::string>{"isAvailable", "infer"}));
  EXPECT_EQ(f.adapter.calls(), (std::vector<std::string>{"assemblePrompt", "parse", "threadState"}));
  EXPECT_EQ(f.transport->lastRequest(), request);
  EXPECT_EQ(f.adapter.lastResponse(), reply);
  EXPECT_EQ(result->output, output);
  // The turn started from an empty state, so this history can only have come from the adapter's
  // threadState.
  EXPECT_EQ(result->nextState, TurnState{{"turn 1"}});
  // The turn had what settings and adapter share, not what the settings allow.
  EXPECT_EQ(result->provenance, (InferenceProvenance{"test.adapter", "fake-transport", kPlanAct}));
  // Zero is allowed because a fake stage can finish in less than a millisecond.
  EXPECT_GE(result->timing.assembleMs, 0);
  EXPECT_GE(result->timing.inferMs, 0);
  EXPECT_GE(result->timing.parseMs, 0);
}

TEST(InferenceOrchestratorTest, TheTransportCallIsTimedAsTheInferStage) {
  Fixture f;
  f.transport->setInferDelay(30ms);
  const auto result = f.run(kDescribe, kDescribe);
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(result->timing.inferMs, 30);
  // The upper bounds on the neighbouring stages show that the 30 ms delay is booked to infer
  // alone.
  EXPECT_LT(result->timing.assembleMs, 30);
  EXPECT_LT(result->timing.parseMs, 30);
}

TEST(InferenceOrchestratorTest, DefaultThreadStateCarriesThePreviousStateOn) {
  // No next state is set on the fake adapter here, so its threadState passes on the one it was
  // given.
  Fixture f;
  const TurnState previous{{"kept"}};
  const auto result = f.run(kDescribe, kDescribe, std::nullopt, previous);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->nextState, previous);
}

TEST(InferenceOrchestratorTest, ConversationTokenSelectsTheConversationTurn) {
  Fixture f;
  const auto result = f.run(kDescribe, kDescribe, ConversationToken{"conv-1"});
  ASSERT_TRUE(result.has_value());
  // The token replaces the plain infer with the conversation call; the two are not both made.
  EXPECT_EQ(f.transport->calls(), (std::vector<std::string>{"isAvailable", "inferInConversation"}));
  EXPECT_EQ(f.transport->lastConversation(), ConversationToken{"conv-1"});
}

// A transport that keeps the default conversation behaviour answers a turn with
// a token exactly like one without.
class StatelessTransport final : public InferenceTransport {
public:
  std::string label() const override { return "stateless"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest& request, std::stop_token) override {
    return WireResponse{"reply to " + request.userText, std::nullopt};
  }
};

TEST(InferenceOrchestratorTest, TokenForADefaultTransportGivesTheSameReply) {
  FakeModelAdapter adapter(specWith(kDescribe));
  adapter.setOutput(ModelOutput::text(WindowDescription{"parsed", 1}));
  const InferenceOrchestrator orchestrator(std::make_shared<StatelessTransport>());
  const auto with = orchestrator.run(adapter, windowObservation(), settingsWith(kDescribe), kContext,
                                     TurnState::empty(), kDescribe, ConversationToken{"t"});
  // The second run overwrites the adapter's last response, so the first one has to be copied
  // before it starts.
  const auto lastWith = adapter.lastResponse();
  const auto without = orchestrator.run(adapter, windowObservation(), settingsWith(kDescribe), kContext,
                                        TurnState::empty(), kDescribe, std::nullopt);
  ASSERT_TRUE(with.has_value());
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(lastWith, adapter.lastResponse());
  // The request was left at the fake adapter's default, whose user text is "user".
  EXPECT_EQ(lastWith->rawText, "reply to user");
  EXPECT_EQ(with->provenance.transportLabel, "stateless");
}

TEST(InferenceOrchestratorTest, CancelledTurnReturnsPromptly) {
  Fixture f;
  f.transport->blockInferUntilStopped();
  std::stop_source stop;
  // The turn needs its own thread because infer blocks until the stop arrives. A future from
  // std::async waits for its task when destroyed, so f and stop are declared before it and outlive
  // the turn.
  auto turn = std::async(std::launch::async, [&] {
    return f.run(kDescribe, kDescribe, std::nullopt, TurnState::empty(), stop.get_token());
  });
  // The stop must not be sent before infer has begun, or the turn would end ahead of the
  // transport, which is the case the next test covers. The deadline keeps a turn that never gets
  // to infer from looping here forever.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!f.transport->inferStarted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(f.transport->inferStarted());

  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  // Waiting with a limit first means that get below finds a finished turn and does not block.
  ASSERT_EQ(turn.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  const auto result = turn.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), InferenceFailure(Cancelled{}));
  // parse is missing, so a cancelled infer ends the turn like any other transport failure.
  EXPECT_EQ(f.adapter.calls(), std::vector<std::string>{"assemblePrompt"});
}

TEST(InferenceOrchestratorTest, StopRequestedBeforehandCallsNoTransport) {
  Fixture f;
  std::stop_source stop;
  stop.request_stop();
  const auto result = f.run(kDescribe, kDescribe, std::nullopt, TurnState::empty(), stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), InferenceFailure(Cancelled{}));
  // The stop is checked ahead of availability, so a turn cancelled in advance leaves both logs
  // empty.
  EXPECT_TRUE(f.transport->calls().empty());
  EXPECT_TRUE(f.adapter.calls().empty());
}

TEST(InferenceOrchestratorTest, WallClockDefaultsToTheSystemTime) {
  const InferenceOrchestrator orchestrator(std::make_shared<StatelessTransport>());
  const auto before = std::chrono::system_clock::now();
  // now() returns the clock function itself, and the second pair of parentheses reads the time.
  const auto read = orchestrator.now()();
  EXPECT_GE(read, before);

  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  // The clock captures the time by value and returns the same instant on each call, which lets a
  // caller replace system time with a fixed one.
  const InferenceOrchestrator pinned(std::make_shared<StatelessTransport>(), [fixed] { return fixed; });
  EXPECT_EQ(pinned.now()(), fixed);
}

}  // namespace
}  // namespace orvane
