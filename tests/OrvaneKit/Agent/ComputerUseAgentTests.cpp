/*
 * Drives ComputerUseAgent's loop of observing, planning, gating, executing and verifying with
 * scripted fakes, then compares the returned results, the reported steps, the log lines and the
 * actions that reached the executor. A Harness owns the fakes and builds the agent when run is
 * called, so a test arms the fakes first, runs, and then reads what they recorded. One table
 * covers ordinary runs, and separate tests cover feedback, the step limit, stops, pacing, the
 * allowlist and log privacy. The last tests exercise the ready-made fixed seams and the text form
 * of inference failures.
 */
#include "OrvaneKit/Agent/ComputerUseAgent.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Agent/JSONActionExtractor.h"
#include "OrvaneKit/Inference/InferenceFailureDescription.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/FakeAgentSeams.h"
#include "tests/support/LogCapture.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;
using Steps = std::vector<AgentStep>;

// Executes without asking, for the one bundle ID that the harness reports as frontmost. An
// interval of 0 means no pacing sleeps; the pacing tests pass 250.
SafetyPolicy allowing(std::int64_t interval = 0) {
  SafetyPolicy p;
  p.mode = ExecutionMode::autoExecuteBenign;
  p.confirmation = ConfirmationPolicy::never;
  p.allowedBundleIDs = {"app"};
  p.minInterActionMs = interval;
  return p;
}

// Same allowlist and pacing as allowing(), but the mode sends actions through the confirmer.
SafetyPolicy confirming() {
  SafetyPolicy p = allowing();
  p.mode = ExecutionMode::confirmEach;
  return p;
}

// Two clicks that differ just in position, enough for the agent to treat them as different
// actions.
const AgentAction kClick = AgentAction::click({10, 20});
const AgentAction kOther = AgentAction::click({30, 40});
const std::string kClickP = "left click @ (10, 20)";
// The answer expected from RecordingActionExecutor for an action it was given: success, executed,
// and its fixed note.
const ActionResult kRecorded{true, true, "recorded (fake)"};

// The size is that of AgentObservation::testStub(), and windows is the number of context windows
// passed to run.
AgentStep observed(std::int64_t windows = 0) { return {AgentStep::Observed{{1000, 1000}, windows}}; }
AgentStep planned(std::vector<std::string> previews) { return {AgentStep::Planned{std::move(previews)}}; }
AgentStep failed(std::string text) { return {AgentStep::PlannerFailed{std::move(text)}}; }
AgentStep gated(std::string action, std::string decision) { return {AgentStep::Gated{std::move(action), std::move(decision)}}; }
AgentStep verified(bool confirmed, std::string detail) { return {AgentStep::Verified{confirmed, std::move(detail)}}; }
// The two numbers often differ. Steps counts executions, repeats included; results counts the
// entries returned. A click followed by done gives one step and two results.
AgentStep finished(std::int64_t steps, std::int64_t results) { return {AgentStep::Finished{steps, results}}; }

PlanResult plan(std::vector<AgentAction> actions) { return actions; }
// The failure has to be wrapped in std::unexpected, since PlanResult is an expected type whose
// plain value is a list of actions.
PlanResult failure(InferenceFailure f) { return std::unexpected(std::move(f)); }
// A reply with no action in it, as the planner adapters read it.
PlanResult answeredInWords(std::string reply) { return failure(JSONActionExtractor::parse(reply).error()); }

// Every fake the loop needs, wired into one agent.
struct Harness {
  // By default the confirmer says yes, the frontmost app is the allowed one, and no owner provider
  // is set. Tests change these members between construction and run.
  explicit Harness(SafetyPolicy policy, std::vector<PlanResult> plans = {},
                   std::vector<std::optional<ActionVerification>> verifications = {})
      : planner(std::make_shared<test::ScriptedPlanner>(std::move(plans))),
        executor(std::make_shared<RecordingActionExecutor>()),
        gate(std::make_shared<DefaultSafetyGate>(policy)),
        observer(std::make_shared<FixedScreenObserver>(AgentObservation::testStub())),
        frontmost(std::make_shared<FixedFrontmostApp>("app")),
        confirmer(std::make_shared<test::ScriptedConfirmer>(true)),
        verifier(std::make_shared<test::ScriptedVerifier>(std::move(verifications))),
        settler(std::make_shared<test::RecordingSettler>()),
        sleeper(clock) {}

  // Reads the members at the moment of the call, so a fake swapped in before run is the one used.
  // The clock and step callbacks capture this, which means the harness must outlive the agent and
  // must not be moved while it runs.
  ComputerUseAgent agent(bool withVerifier = true) {
    return ComputerUseAgent({planner, executor, gate, observerOverride ? observerOverride : observer, frontmost,
                             confirmer,
                             withVerifier ? std::shared_ptr<ActionVerifying>(verifier)
                                          : std::make_shared<NoActionVerification>(),
                             settler, [this] { return clock.now(); }, [this](const AgentStep& s) { steps.push_back(s); },
                             owners, sleeper.function()});
  }

  // The token comes from the harness's own stop source, so a callback inside a fake can request a
  // stop in the middle of the run.
  std::vector<ActionResult> run(int rounds = 100, bool withVerifier = true, std::vector<WindowInfo> context = {}) {
    return agent(withVerifier).run("the goal", context, rounds, stop.get_token());
  }

  std::shared_ptr<test::ScriptedPlanner> planner;
  std::shared_ptr<RecordingActionExecutor> executor;
  std::shared_ptr<DefaultSafetyGate> gate;
  std::shared_ptr<FixedScreenObserver> observer;
  // Takes precedence over observer when set. It has the interface type so that a test can supply
  // an observer class of its own.
  std::shared_ptr<ScreenObserving> observerOverride;
  std::shared_ptr<FixedFrontmostApp> frontmost;
  std::shared_ptr<test::ScriptedConfirmer> confirmer;
  std::shared_ptr<test::ScriptedVerifier> verifier;
  std::shared_ptr<test::RecordingSettler> settler;
  // Null unless a test sets it. When set, the allowlist is judged by the owner of the points an
  // action touches instead of by the frontmost app.
  std::shared_ptr<test::RecordingOwnerProvider> owners;
  // Must stay declared before sleeper: members are initialised in declaration order, and sleeper
  // is constructed from the clock.
  test::FakeSteadyClock clock;
  test::RecordingSleeper sleeper;
  std::stop_source stop;
  Steps steps;
};

// One scripted run and what it must produce. The fields are filled by position in the table, so
// inserting or reordering one shifts the values of the rows below.
struct LoopRow {
  std::string name;
  SafetyPolicy policy;
  // One entry per planning turn. When the script runs out the planner answers with an empty plan,
  // which ends the run; that is why some rows finish with an extra observed and planned({}) pair.
  std::vector<PlanResult> plans;
  // Used up one per executed action, repeats included.
  std::vector<std::optional<ActionVerification>> verifications;
  // When false the agent gets NoActionVerification, so no verified step appears and an action is
  // never repeated for lack of effect.
  bool useVerifier = true;
  // A round is one turn of observing and planning, and a failed plan uses one up: with a single
  // round, the first recoverable error is reported as retry 1/2 and the run then finishes without
  // retrying.
  int rounds = 100;
  std::vector<ActionResult> results;
  // Left empty, the steps are not compared. A run always reports at least the finishing step, so
  // an empty list could not be a real expectation.
  Steps steps;
  std::vector<std::string> log;  // between the start and end lines
  // Compared in every row, so an empty list states that nothing was executed.
  std::vector<AgentAction> recorded;
};

// A negative verdict makes the agent repeat the action up to three times. Four of them in a row
// therefore give four executions, finished(4, 4), and the rest of that plan is dropped: kOther is
// planned after kClick but never reaches the executor.
const ActionVerification kNo{false, "still closed"};
// A positive verdict also marks the action as done. When a later plan asks for the same click
// again it is skipped with a successful, unexecuted result, and the step count does not grow.
const ActionVerification kYes{true, "opened"};

// Runs each row in a fresh harness. Ending conditions covered include done, an empty plan, used-up
// rounds, no progress, a refusal by the user, and planner errors that are retried or final.
TEST(ComputerUseAgent, ScriptedRuns) {
  // Malformed output and out-of-bounds coordinates are recoverable: they are retried twice, and a
  // third failure in a row ends the run. A good plan in between resets the count, so the next
  // failure is again retry 1/2. Refusals, transport errors and skipped turns end it at once.
  const std::string mf = "malformedToolOutput(\"bad\")";
  // The fourth identical action in a row is stopped: three clicks execute, the fourth yields a
  // blocked result, hence finished(3, 4). Waits in between do not reset the count, so click, wait,
  // click, wait, click, wait, click stops at the last click after six executions. A different
  // click does reset it, which lets a fifth action through in that row.
  const LoopRow rows[] = {
      {"zero rounds", allowing(), {plan({kClick})}, {}, true, 0, {}, {finished(0, 0)}, {}, {}},
      {"negative rounds", allowing(), {plan({kClick})}, {}, true, -3, {}, {finished(0, 0)}, {}, {}},
      {"click then done",
       allowing(),
       {plan({kClick, AgentAction::done("opened it"), kOther})},
       {},
       false,
       100,
       {kRecorded, {true, false, "done — opened it"}},
       {observed(), planned({kClickP, "done — opened it", "left click @ (30, 40)"}), gated(kClickP, "allow"),
        finished(1, 2)},
       {"action: left click @ (10, 20) → executed (recorded (fake))"},
       {kClick}},
      {"done that did not reach the goal",
       allowing(),
       {plan({AgentAction::done("target not found: OK", false)})},
       {},
       false,
       100,
       {{false, false, "done — target not found: OK"}},
       {observed(), planned({"done — target not found: OK"}), finished(0, 1)},
       {},
       {}},
      {"empty first plan", allowing(), {plan({})}, {}, true, 100, {}, {observed(), planned({}), finished(0, 0)}, {}, {}},
      {"four identical clicks",
       allowing(),
       {plan({kClick}), plan({kClick}), plan({kClick}), plan({kClick})},
       {},
       false,
       100,
       {kRecorded, kRecorded, kRecorded,
        ActionResult::blocked("no progress — repeated left click @ (10, 20) ×4 (target not responding)")},
       {observed(), planned({kClickP}), gated(kClickP, "allow"), observed(), planned({kClickP}), gated(kClickP, "allow"),
        observed(), planned({kClickP}), gated(kClickP, "allow"), observed(), planned({kClickP}),
        gated(kClickP, "no-progress stop"), finished(3, 4)},
       {"action: left click @ (10, 20) → executed (recorded (fake))",
        "action: left click @ (10, 20) → executed (recorded (fake))",
        "action: left click @ (10, 20) → executed (recorded (fake))", "no-progress stop: left click @ (10, 20) ×4"},
       {kClick, kClick, kClick}},
      {"a wait between identical clicks keeps the count",
       allowing(),
       {plan({kClick, AgentAction::wait(5), kClick, AgentAction::wait(5), kClick, AgentAction::wait(5), kClick})},
       {},
       false,
       100,
       {kRecorded, kRecorded, kRecorded, kRecorded, kRecorded, kRecorded,
        ActionResult::blocked("no progress — repeated left click @ (10, 20) ×4 (target not responding)")},
       {},
       {},
       {kClick, AgentAction::wait(5), kClick, AgentAction::wait(5), kClick, AgentAction::wait(5)}},
      {"a different click breaks the count",
       allowing(),
       {plan({kClick, kClick, kClick, kOther, kClick})},
       {},
       false,
       100,
       {kRecorded, kRecorded, kRecorded, kRecorded, kRecorded},
       {},
       {},
       {kClick, kClick, kClick, kOther, kClick}},
      {"a verified click is skipped later",
       allowing(),
       {plan({kClick}), plan({kClick, AgentAction::done("ok")})},
       {kYes},
       true,
       100,
       {kRecorded, {true, false, "already done (verified) — not repeated"}, {true, false, "done — ok"}},
       {observed(), planned({kClickP}), gated(kClickP, "allow"), verified(true, "opened"), observed(),
        planned({kClickP, "done — ok"}), gated(kClickP, "skip (already done)"), finished(1, 3)},
       {"action: left click @ (10, 20) → executed (recorded (fake))",
        "dedup skip (verified already done): left click @ (10, 20)"},
       {kClick}},
      {"one execution and three repeats",
       allowing(),
       {plan({kClick, kOther})},
       {kNo, kNo, kNo, kNo},
       true,
       100,
       {kRecorded, kRecorded, kRecorded, kRecorded},
       {observed(), planned({kClickP, "left click @ (30, 40)"}), gated(kClickP, "allow"),
        verified(false, "still closed — retry 1/3"), gated(kClickP, "allow"), verified(false, "still closed — retry 2/3"),
        gated(kClickP, "allow"), verified(false, "still closed — retry 3/3"), gated(kClickP, "allow"),
        verified(false, "still closed"), observed(), planned({}), finished(4, 4)},
       {"action: left click @ (10, 20) → executed (recorded (fake))",
        "verify failed after 3 retries → re-plan: left click @ (10, 20)"},
       {kClick, kClick, kClick, kClick}},
      {"a repeat confirmed on the second try",
       allowing(),
       {plan({kClick, AgentAction::done("ok")})},
       {kNo, kYes},
       true,
       100,
       {kRecorded, kRecorded, {true, false, "done — ok"}},
       {observed(), planned({kClickP, "done — ok"}), gated(kClickP, "allow"), verified(false, "still closed — retry 1/3"),
        gated(kClickP, "allow"), verified(true, "opened"), finished(2, 3)},
       {"action: left click @ (10, 20) → executed (recorded (fake))"},
       {kClick, kClick}},
      {"planner retries reset after a plan",
       allowing(),
       {failure(PlanningError::malformedToolOutput("bad")), failure(PlanningError::coordinatesOutOfBounds()),
        plan({AgentAction::wait(1)}), failure(PlanningError::malformedToolOutput("bad")), plan({})},
       {},
       false,
       100,
       {kRecorded},
       {observed(), failed(mf + " — retry 1/2"), observed(), failed("coordinatesOutOfBounds — retry 2/2"), observed(),
        planned({"wait 1ms"}), gated("wait 1ms", "allow"), observed(), failed(mf + " — retry 1/2"), observed(),
        planned({}), finished(1, 1)},
       {"recoverable planner error (retry 1/2) — re-observing", "recoverable planner error (retry 2/2) — re-observing",
        "action: wait 1ms → executed (recorded (fake))", "recoverable planner error (retry 1/2) — re-observing"},
       {AgentAction::wait(1)}},
      {"a retry uses up the last round",
       allowing(),
       {failure(PlanningError::malformedToolOutput("bad"))},
       {},
       true,
       1,
       {},
       {observed(), failed(mf + " — retry 1/2"), finished(0, 0)},
       {"recoverable planner error (retry 1/2) — re-observing"},
       {}},
      {"persistent planner error",
       allowing(),
       {failure(PlanningError::malformedToolOutput("bad")), failure(PlanningError::malformedToolOutput("bad")),
        failure(PlanningError::malformedToolOutput("bad"))},
       {},
       true,
       100,
       {ActionResult::blocked("planner error: " + mf + " (persistent after 2 retries)")},
       {observed(), failed(mf + " — retry 1/2"), observed(), failed(mf + " — retry 2/2"), observed(), failed(mf),
        finished(0, 1)},
       {"recoverable planner error (retry 1/2) — re-observing", "recoverable planner error (retry 2/2) — re-observing"},
       {}},
      {"an answer in words after a step ends the goal with it",
       allowing(),
       {plan({kClick}), answeredInWords("  The form is sent.\n")},
       {},
       false,
       100,
       {kRecorded, {true, false, "done — The form is sent."}},
       {observed(), planned({kClickP}), gated(kClickP, "allow"), observed(), planned({"done — The form is sent."}),
        finished(1, 2)},
       {"action: left click @ (10, 20) → executed (recorded (fake))",
        "planner answered in words after 1 steps — taken as done"},
       {kClick}},
      {"an answer in words before any step is a planner error",
       allowing(),
       {answeredInWords("done"), answeredInWords("done"), answeredInWords("done")},
       {},
       true,
       100,
       {ActionResult::blocked(
           "planner error: malformedToolOutput(\"no JSON object in model output: done\") (persistent after 2 retries)")},
       {},
       {"recoverable planner error (retry 1/2) — re-observing", "recoverable planner error (retry 2/2) — re-observing"},
       {}},
      {"an empty answer after a step is no result",
       allowing(),
       {plan({kClick}), answeredInWords(" \n"), answeredInWords(""), answeredInWords("")},
       {},
       false,
       100,
       {kRecorded, ActionResult::blocked("planner error: malformedToolOutput(\"no JSON object in model output: \") "
                                         "(persistent after 2 retries)")},
       {},
       {},
       {kClick}},
      {"refused ends at once",
       allowing(),
       {failure(PlanningError::refused("no \"way\"\n"))},
       {},
       true,
       100,
       {ActionResult::blocked("planner error: refused(\"no \\\"way\\\"\\n\")")},
       {observed(), failed("refused(\"no \\\"way\\\"\\n\")"), finished(0, 1)},
       {},
       {}},
      {"transport failures print their case",
       allowing(),
       {failure(OpenAIClientError::http(500))},
       {},
       true,
       100,
       {ActionResult::blocked("planner error: http(500)")},
       {observed(), failed("http(500)"), finished(0, 1)},
       {},
       {}},
      {"a planner that stops answering ends the goal with that, untried again",
       allowing(),
       {failure(OpenAIClientError::deadline(OpenAIClientError::stalled, 60)),
        failure(PlanningError::malformedToolOutput("never asked"))},
       {},
       true,
       100,
       {ActionResult::blocked("the planner stopped answering: its reply stalled")},
       {observed(), failed("transport(\"orvane.http 7\")"), finished(0, 1)},
       {},
       {}},
      {"a planner that never begins its reply",
       allowing(),
       {failure(OpenAIClientError::deadline(OpenAIClientError::noFirstByte, 60))},
       {},
       true,
       100,
       {ActionResult::blocked("the planner stopped answering: nothing for 60 s")},
       {},
       {},
       {}},
      {"a planner whose reply runs past the time limit",
       allowing(),
       {failure(OpenAIClientError::deadline(OpenAIClientError::tooLong, 600))},
       {},
       true,
       100,
       {ActionResult::blocked("the planner stopped answering: its reply ran past the time limit")},
       {},
       {},
       {}},
      {"skipped turn",
       allowing(),
       {failure(InferenceError::skipped(InferenceSkipReason::unavailable()))},
       {},
       true,
       100,
       {ActionResult::blocked("planner error: skipped(unavailable)")},
       {},
       {},
       {}},
      {"cancelled planning",
       allowing(),
       {failure(Cancelled{})},
       {},
       true,
       100,
       {ActionResult::blocked("aborted (cancelled)")},
       {observed(), finished(0, 1)},
       {},
       {}},
      {"user declines",
       confirming(),
       {plan({kClick})},
       {},
       true,
       100,
       {ActionResult::blocked("declined: left click @ (10, 20)")},
       {observed(), planned({kClickP}), gated(kClickP, "needs-confirmation"), finished(0, 1)},
       {"user declined: left click @ (10, 20)"},
       {}},
  };
  for (const LoopRow& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h(row.policy, row.plans, row.verifications);
    // Tied to the row by its name, so renaming that row would leave the confirmer saying yes.
    if (row.name == "user declines") h.confirmer->answer = false;
    test::LogCapture log;
    const auto results = h.run(row.rounds, row.useVerifier);
    EXPECT_EQ(results, row.results);
    // Rows that care just about results leave the steps empty and skip this comparison.
    if (!row.steps.empty()) {
      EXPECT_EQ(h.steps, row.steps);
    }
    EXPECT_EQ(h.executor->recorded(), row.recorded);
    // The planner must see exactly one begin and one end, even when no round runs or planning
    // fails or is cancelled, because it may hold state for the duration of a goal.
    EXPECT_EQ(h.planner->calls, (std::vector<std::string>{"begin the goal", "end"}));
    auto lines = log.messages("agent");
    // The start and end lines are always written. Asserting that both exist keeps front, back and
    // the range between them valid.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "agent run start: goal=<private> mode=" + std::string(toString(row.policy.mode)));
    std::int64_t stepCount = 0;
    // The last step has to be the finishing one; std::get throws if it is not.
    if (!h.steps.empty()) stepCount = std::get<AgentStep::Finished>(h.steps.back().value).steps;
    EXPECT_EQ(lines.back(), "agent run end: " + std::to_string(results.size()) + " results, " +
                                std::to_string(stepCount) + " executed/attempted steps");
    // A row that lists steps but no log lines claims that nothing was logged in between. With both
    // empty, the log in between is left unchecked.
    if (!row.log.empty() || !row.steps.empty()) {
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), row.log);
    }
  }
}

TEST(ComputerUseAgent, FeedbackReachesTheNextTurn) {
  // Four turns: a planner error, a click whose four negative verdicts use up its repeats, the same
  // click confirmed by the fifth verdict, and an empty plan that ends the run.
  Harness h(allowing(), {failure(PlanningError::malformedToolOutput("bad")), plan({kClick}), plan({kClick}), plan({})},
            {kNo, kNo, kNo, kNo, kYes});
  h.run(100, true, {WindowInfo{}, WindowInfo{}});
  ASSERT_EQ(h.planner->outcomes.size(), 4u);
  EXPECT_EQ(h.planner->outcomes[0], std::nullopt);
  // A planner error is fed back as if it were an action that did not execute, with advice in the
  // note, so that the next prompt can explain what went wrong.
  EXPECT_EQ(h.planner->outcomes[1],
            (OutcomeFeedback{"planner: malformedToolOutput(\"bad\")", false,
                             "the previous plan failed (malformedToolOutput(\"bad\")) — re-observe and choose a valid "
                             "action with coordinates INSIDE the captured screen",
                             false, std::nullopt}));
  // Unconfirmed after three repeats: the last state is the ground truth.
  EXPECT_EQ(h.planner->outcomes[2], (OutcomeFeedback{kClickP, true, "recorded (fake)", false, "still closed"}));
  // The unconfirmed click was allowed to run again in the third turn, since only a verified action
  // counts as already done.
  EXPECT_EQ(h.planner->outcomes[3], (OutcomeFeedback{kClickP, true, "recorded (fake)", true, "opened"}));
  // The same context goes to the planner in each turn, the one after the error included.
  EXPECT_EQ(h.planner->contextSizes, (std::vector<std::size_t>{2, 2, 2, 2}));
  EXPECT_EQ(h.steps.front(), observed(2));
  // The settler runs once per execution: four for the first click with its repeats, one for the
  // second.
  EXPECT_EQ(h.settler->settled.size(), 5u);
}

TEST(ComputerUseAgent, DryRunPreviewsUntilTheStepLimit) {
  // Every action kind, round after round, under the default dry-run policy.
  WindowInfo w;
  w.appName = "Files";
  w.bundleID = "app";
  // Fifteen actions, and the extra mouse move makes sixteen per round. The limit of 20 falls in
  // the second round, after its first four actions, so the third plan is never reached.
  std::vector<AgentAction> every = {
      AgentAction::raiseWindow(w), AgentAction::maximizeWindow(), AgentAction::minimizeWindow(),
      AgentAction::snapWindow(SnapZone::leftHalf), AgentAction::moveMouse({1, 1}), kClick,
      AgentAction::doubleClick({1, 1}), AgentAction::tripleClick({1, 1}), AgentAction::drag({1, 1}, {2, 2}),
      AgentAction::scroll({1, 1}, ScrollDirection::up, 2), AgentAction::typeText("secret"),
      AgentAction::keyChord({Modifier::command}, KeyCode(12)), AgentAction::hotkey(StandardHotkey::save),
      AgentAction::holdKey(KeyCode(0), 10), AgentAction::wait(10)};
  std::vector<PlanResult> plans;
  for (int i = 0; i < 3; ++i) {
    std::vector<AgentAction> round;
    for (const AgentAction& a : every) round.push_back(a);
    // A distinct action per round so no-progress never fires first.
    round.push_back(AgentAction::moveMouse({100.0 + i, 1}));
    plans.push_back(round);
  }
  Harness h(SafetyPolicy::defaultValue(), plans);
  const auto results = h.run();
  EXPECT_TRUE(h.executor->recorded().empty());
  // Twenty previews plus the closing step-limit result. Previews count towards the limit although
  // nothing is executed.
  ASSERT_EQ(results.size(), 21u);
  for (std::size_t i = 0; i < 20; ++i) {
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(results[i].note.rfind("dry-run: ", 0), 0u) << results[i].note;
    EXPECT_FALSE(results[i].executed);
  }
  EXPECT_EQ(results.back(), ActionResult::blocked("step limit reached (20)"));
  // Settling and verifying follow a real execution, so a dry run must trigger neither.
  EXPECT_TRUE(h.settler->settled.empty());
  EXPECT_TRUE(h.verifier->verified.empty());
}

TEST(ComputerUseAgent, AKillSwitchTrippedBeforeTheRunIsClearedByIt) {
  // The verifier's script is empty here, and the single recorded click further down shows that a
  // missing verdict causes no repeat.
  Harness h(allowing(), {plan({kClick})});
  // Trips the switch before run is called, as if left over from an earlier goal.
  h.gate->abort("user kill-switch");
  int observations = 0;
  // Counts through a pointer to the test's local variable, which outlives the run.
  struct CountingObserver : ScreenObserving {
    int* count;
    explicit CountingObserver(int* c) : count(c) {}
    std::optional<AgentObservation> observe(std::stop_token) override {
      ++*count;
      return AgentObservation::testStub();
    }
  };
  h.observerOverride = std::make_shared<CountingObserver>(&observations);
  // The abort was for an earlier goal: this one observes, plans and acts.
  const auto results = h.run();
  EXPECT_FALSE(h.gate->isAborted());
  EXPECT_GE(observations, 1);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(h.executor->recorded().size(), 1u);
  EXPECT_NE(results.front().note, "aborted (kill-switch)");
}

// The agent has to look for a stop again after anything that blocks. Two waits are covered, the
// confirmation dialog and the pacing sleep, each with the kill switch and with a stop request,
// which leave different notes.
TEST(ComputerUseAgent, StopsSeenAroundWaitsExecuteNothing) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> arm;
    std::string note;
    std::size_t recorded;
  };
  const Case cases[] = {
      {"kill-switch while the dialog is open",
       [](Harness& h) {
         h.gate->updatePolicy(confirming());
         // The confirmer still answers yes after this callback, so the click is held back by the
         // stop and not by a refusal.
         h.confirmer->onConfirm = [&h] { h.gate->abort("user kill-switch"); };
       },
       "aborted (kill-switch)", 0},
      {"stop requested while the dialog is open",
       [](Harness& h) {
         h.gate->updatePolicy(confirming());
         h.confirmer->onConfirm = [&h] { h.stop.request_stop(); };
       },
       "aborted (cancelled)", 0},
      {"kill-switch during a pacing sleep",
       [](Harness& h) {
         h.gate->updatePolicy(allowing(250));
         // The first click needs no sleep and executes. The second has to wait, the stop arrives
         // during that wait, and so one action is recorded.
         h.sleeper.onSleep = [&h] { h.gate->abort("user kill-switch"); };
       },
       "aborted (kill-switch)", 1},
      {"stop requested during a pacing sleep",
       [](Harness& h) {
         h.gate->updatePolicy(allowing(250));
         h.sleeper.onSleep = [&h] { h.stop.request_stop(); };
       },
       "aborted (cancelled)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plan has two clicks so that the pacing cases have something to wait for. The dialog
    // cases end at the first one.
    Harness h(allowing(), {plan({kClick, kOther})});
    // Arming comes after construction because it replaces the gate's policy and hooks into fakes
    // owned by this harness.
    c.arm(h);
    const auto results = h.run(100, false);
    ASSERT_FALSE(results.empty());
    // The blocked result is the last one, not always the first: in the pacing cases the first
    // click's result precedes it.
    EXPECT_EQ(results.back(), ActionResult::blocked(c.note));
    EXPECT_EQ(h.executor->recorded().size(), c.recorded);
  }
}

TEST(ComputerUseAgent, PacingSleepsTheRemainingInterval) {
  Harness h(allowing(250), {plan({kClick, kOther, AgentAction::wait(1), AgentAction::done("ok")})});
  h.sleeper.onSleep = [] {};
  EXPECT_EQ(h.run(100, false).back(), (ActionResult{true, false, "done — ok"}));
  // One sleep before the second click; wait is not paced.
  EXPECT_EQ(h.sleeper.slept, std::vector<std::chrono::nanoseconds>{250ms});
  // Two clicks and the wait. The done action ends the run without reaching the executor.
  EXPECT_EQ(h.executor->recorded().size(), 3u);
}

TEST(ComputerUseAgent, KillSwitchFromTheVerifierStopsRepeats) {
  Harness h(allowing(), {plan({kClick, kOther})}, {kNo});
  // With the last verdict repeated, the click would be tried three more times if nothing stopped
  // it.
  h.verifier->repeatLast = true;
  h.verifier->onVerify = [&h] { h.gate->abort("user kill-switch"); };
  const auto results = h.run();
  // The abort arrives during the first verification, so the execution already made keeps its
  // result and the next entry is the abort. Neither a repeat nor kOther follows.
  EXPECT_EQ(results, (std::vector<ActionResult>{kRecorded, ActionResult::blocked("aborted (kill-switch)")}));
  EXPECT_EQ(h.executor->recorded(), std::vector<AgentAction>{kClick});
}

TEST(ComputerUseAgent, StopRequestedBeforeARepeat) {
  Harness h(allowing(), {plan({kClick})}, {kNo});
  h.verifier->repeatLast = true;
  // The same moment as in the kill-switch test, but through the stop token, which gives the
  // cancelled note.
  h.verifier->onVerify = [&h] { h.stop.request_stop(); };
  const auto results = h.run();
  EXPECT_EQ(results, (std::vector<ActionResult>{kRecorded, ActionResult::blocked("aborted (cancelled)")}));
  EXPECT_EQ(h.executor->recorded(), std::vector<AgentAction>{kClick});
}

TEST(ComputerUseAgent, AllowlistRefusalsExecuteNothing) {
  {
    Harness h(allowing(), {plan({kClick})});
    // With no owner provider set, the frontmost app decides.
    h.frontmost = std::make_shared<FixedFrontmostApp>("evil");
    EXPECT_EQ(h.run(), std::vector<ActionResult>{ActionResult::blocked("app not on allowlist (evil)")});
    EXPECT_TRUE(h.executor->recorded().empty());
  }
  {
    Harness h(allowing(), {plan({AgentAction::drag({1, 1}, {2, 2})})});
    h.gate->updatePolicy([] {
      SafetyPolicy p = allowing();
      return p;
    }());
    h.owners = std::make_shared<test::RecordingOwnerProvider>();
    // The drag starts on an allowed app and ends on another one. Checking just the start would let
    // it through, so both ends are looked up, in order.
    h.owners->owners = {{{1, 1}, "app"}, {{2, 2}, "evil"}};
    test::LogCapture log;
    EXPECT_EQ(h.run(), std::vector<ActionResult>{ActionResult::blocked("app not on allowlist (evil)")});
    EXPECT_EQ(h.owners->asked, (std::vector<Point>{{1, 1}, {2, 2}}));
    EXPECT_TRUE(h.executor->recorded().empty());
    EXPECT_EQ(log.count("denied: app not on allowlist (evil) — left drag (1, 1) → (2, 2)"), 1u);
  }
  {
    Harness h(allowing(), {plan({kClick})});
    // This provider knows no owners. A point whose owner cannot be determined is refused as
    // unknown, although the frontmost app is allowed.
    h.owners = std::make_shared<test::RecordingOwnerProvider>();
    EXPECT_EQ(h.run(), std::vector<ActionResult>{ActionResult::blocked("app not on allowlist (unknown)")});
    EXPECT_TRUE(h.executor->recorded().empty());
  }
}

TEST(ComputerUseAgent, TypedTextStaysOutOfTheLog) {
  // Runs the same scenario with private logging off and on, so the test also proves that the text
  // would be found if it were logged.
  for (bool privateLogging : {false, true}) {
    SCOPED_TRACE(privateLogging);
    if (privateLogging) {
      // The last argument overwrites a value already in the environment.
      setenv("ORVANE_LOG_PRIVATE", "1", 1);
    } else {
      unsetenv("ORVANE_LOG_PRIVATE");
    }
    SafetyPolicy p = confirming();
    // The first turn types and is verified. The same action in the second turn and at the start of
    // the third is skipped as already done, making two skips. The next one is the fourth identical
    // action, so it ends the run; skipped actions count towards that limit too.
    Harness h(p, {plan({AgentAction::typeText("hunter2", true)}), plan({AgentAction::typeText("hunter2", true)}),
                  plan({AgentAction::typeText("hunter2", true), AgentAction::typeText("hunter2", true),
                        AgentAction::typeText("hunter2", true)})},
              {kYes});
    // Stays alive across the three runs below, so the search covers executed, skipped, dry-run and
    // declined typing.
    test::LogCapture log;
    h.run();
    Harness dry(SafetyPolicy::defaultValue(), {plan({AgentAction::typeText("hunter2")})});
    dry.run();
    Harness declined(confirming(), {plan({AgentAction::typeText("hunter2")})});
    declined.confirmer->answer = false;
    declined.run();
    bool sawText = false;
    for (const auto& line : log.messages("agent")) {
      if (line.find("hunter2") != std::string::npos) sawText = true;
    }
    // Compares both ways: the text must be absent by default and present when private logging is
    // on.
    EXPECT_EQ(sawText, privateLogging);
    if (!privateLogging) {
      EXPECT_EQ(log.count("action: type \"<private>\" then ⏎ → executed (recorded (fake))"), 1u);
      EXPECT_EQ(log.count("dedup skip (verified already done): type \"<private>\" then ⏎"), 2u);
      EXPECT_EQ(log.count("no-progress stop: type \"<private>\" then ⏎ ×4"), 1u);
      EXPECT_EQ(log.count("action: type \"<private>\" → no-op (dry-run: type \"<private>\")"), 1u);
      EXPECT_EQ(log.count("user declined: type \"<private>\""), 1u);
    }
    // Notes and prompts keep the text.
    EXPECT_EQ(h.confirmer->prompts.front(), "⚠️ destructive — Allow: type \"hunter2\" then ⏎?");
  }
  // The environment belongs to the whole process, so the variable is cleared for tests that run
  // later.
  unsetenv("ORVANE_LOG_PRIVATE");
}

TEST(FixedSeams, FakePlannerHandsOutItsScriptOnce) {
  FakeActionPlanner empty({});
  EXPECT_EQ(*empty.plan("g", AgentObservation::testStub(), {}, {}), std::vector<AgentAction>{});
  FakeActionPlanner planner({kClick});
  // Starting a goal does not refill the script: after the first plan has handed out the click, a
  // second beginGoal still leads to an empty plan.
  planner.beginGoal("g");
  EXPECT_EQ(*planner.plan("g", AgentObservation::testStub(), {}, {}), std::vector<AgentAction>{kClick});
  planner.beginGoal("g");
  EXPECT_EQ(*planner.plan("g", AgentObservation::testStub(), {}, std::nullopt, {}), std::vector<AgentAction>{});
}

TEST(FixedSeams, EndToEndWithTheFixedSeams) {
  auto executor = std::make_shared<RecordingActionExecutor>();
  // The four empty values at the end stand for the clock, the step callback, the owner provider
  // and the sleeper. The agent must run without them.
  ComputerUseAgent agent({std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{kClick, kClick}), executor,
                          std::make_shared<DefaultSafetyGate>(confirming()),
                          std::make_shared<FixedScreenObserver>(AgentObservation::testStub()),
                          std::make_shared<FixedFrontmostApp>("app"), std::make_shared<FixedConfirmer>(true),
                          std::make_shared<NoActionVerification>(), std::make_shared<NoSettle>(), {}, {}, {}, {}});
  // Two identical clicks are below the no-progress limit, and without a verdict neither is marked
  // as done, so both execute.
  EXPECT_EQ(agent.run("g", {}, 100, {}), (std::vector<ActionResult>{kRecorded, kRecorded}));
  EXPECT_EQ(executor->recorded(), (std::vector<AgentAction>{kClick, kClick}));
  ComputerUseAgent declining({std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{kClick}),
                              std::make_shared<RecordingActionExecutor>(),
                              std::make_shared<DefaultSafetyGate>(confirming()),
                              std::make_shared<FixedScreenObserver>(AgentObservation::testStub()),
                              std::make_shared<FixedFrontmostApp>("app"), std::make_shared<FixedConfirmer>(false),
                              std::make_shared<NoActionVerification>(), std::make_shared<NoSettle>(), {}, {}, {}, {}});
  EXPECT_EQ(declining.run("g", {}, 100, {}), std::vector<ActionResult>{ActionResult::blocked("declined: " + kClickP)});
  // An observer that returns nothing ends the run with one blocked result, although the planner
  // has a click ready.
  ComputerUseAgent blind({std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{kClick}),
                          std::make_shared<RecordingActionExecutor>(), std::make_shared<DefaultSafetyGate>(confirming()),
                          std::make_shared<FixedScreenObserver>(std::nullopt), std::make_shared<FixedFrontmostApp>("app"),
                          std::make_shared<FixedConfirmer>(true), std::make_shared<NoActionVerification>(),
                          std::make_shared<NoSettle>(), {}, {}, {}, {}});
  EXPECT_EQ(blind.run("g", {}, 100, {}), std::vector<ActionResult>{ActionResult::blocked("no observation available")});
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(InferenceFailureDescription, CaseAndPayload) {
  // The text is the case name with its payload in parentheses. Strings are quoted and numbers are
  // not.
  EXPECT_EQ(description(InferenceFailure(OpenAIClientError::http(500))), "http(500)");
  // Domain and code are joined with a space into one quoted string.
  EXPECT_EQ(description(InferenceFailure(OpenAIClientError::transport("curl", 7))), "transport(\"curl 7\")");
  EXPECT_EQ(description(InferenceFailure(OpenAIClientError::malformedResponse())), "malformedResponse");
  EXPECT_EQ(description(InferenceFailure(OpenAIClientError::invalidRequest("model"))), "invalidRequest(\"model\")");
  EXPECT_EQ(description(InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable()))),
            "skipped(unavailable)");
  // Capability sets are printed as their raw numbers, not as names.
  EXPECT_EQ(description(InferenceFailure(InferenceError::skipped(
                InferenceSkipReason::capabilityUnsatisfied(CapabilitySet(6), CapabilitySet(1))))),
            "skipped(capabilityUnsatisfied(required: 6, have: 1))");
  EXPECT_EQ(description(InferenceFailure(AdapterError::wrongObservation)), "wrongObservation");
  EXPECT_EQ(description(InferenceFailure(AdapterError::missingMapping)), "missingMapping");
  EXPECT_EQ(description(InferenceFailure(Cancelled{})), "cancelled");
  EXPECT_EQ(description(InferenceFailure(PlanningError::modelUnavailable())), "modelUnavailable");
}

}  // namespace
}  // namespace orvane
