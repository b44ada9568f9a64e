#include "OrvaneKit/Agent/SafetyGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/AgentPrinting.h"
#include "tests/support/LogCapture.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kT0 = Clock::time_point(100s);

SafetyPolicy policy(ExecutionMode mode, ConfirmationPolicy confirmation, std::set<std::string> allowed,
                    bool allowDestructive = true, std::int64_t steps = 20, std::int64_t interval = 250) {
  SafetyPolicy p;
  p.mode = mode;
  p.confirmation = confirmation;
  p.allowedBundleIDs = std::move(allowed);
  p.allowDestructive = allowDestructive;
  p.maxStepsPerGoal = steps;
  p.minInterActionMs = interval;
  return p;
}

const SafetyPolicy kAuto = policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"app"});
const SafetyPolicy kConfirm = policy(ExecutionMode::confirmEach, ConfirmationPolicy::never, {"app"});
const SafetyPolicy kDry = policy(ExecutionMode::dryRun, ConfirmationPolicy::never, {"app"});

WindowInfo windowOf(std::optional<std::string> bundleID) {
  WindowInfo w;
  w.appName = "Other";
  w.title = "doc";
  w.bundleID = std::move(bundleID);
  return w;
}

const AgentAction kClick = AgentAction::click({10, 20});
const AgentAction kType = AgentAction::typeText("hunter2");
const AgentAction kScroll = AgentAction::scroll({1, 1}, ScrollDirection::down, 3);

using Owners = std::optional<std::vector<std::optional<std::string>>>;

struct Row {
  std::string name;
  SafetyPolicy policy;
  AgentAction action;
  std::optional<std::string> frontmost = "app";
  Owners owners = std::nullopt;
  std::int64_t steps = 0;
  // An automatic allow this long before the evaluation, made under kAuto.
  std::optional<std::chrono::milliseconds> earlierAllow = std::nullopt;
  GateDecision expected = GateDecision::allow();
  bool recordsTime = false;
};

TEST(DefaultSafetyGate, DecisionTable) {
  const std::string clickPrompt = "Allow: left click @ (10, 20)?";
  const std::string typePrompt = "⚠️ destructive — Allow: type \"hunter2\"?";
  const Row rows[] = {
      {"auto benign allows and records", kAuto, kClick, "app", {}, 0, {}, GateDecision::allow(), true},
      {"auto low risk allows", kAuto, kScroll, "app", {}, 0, {}, GateDecision::allow(), true},
      {"auto destructiveOnly allows benign", policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::destructiveOnly, {"app"}),
       kClick, "app", {}, 0, {}, GateDecision::allow(), true},
      {"auto everyAction confirms benign", policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::everyAction, {"app"}),
       kClick, "app", {}, 0, {}, GateDecision::needsConfirmation(clickPrompt), false},
      {"auto high risk confirms with prefix", kAuto, kType, "app", {}, 0, {}, GateDecision::needsConfirmation(typePrompt), false},
      {"auto high risk disabled", policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"app"}, false),
       kType, "app", {}, 0, {}, GateDecision::deny("destructive actions disabled"), false},
      {"auto benign with destructive disabled", policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"app"}, false),
       kClick, "app", {}, 0, {}, GateDecision::allow(), true},
      {"confirmEach confirms benign", kConfirm, kClick, "app", {}, 0, {}, GateDecision::needsConfirmation(clickPrompt), false},
      {"confirmEach confirms high", kConfirm, kType, "app", {}, 0, {}, GateDecision::needsConfirmation(typePrompt), false},
      {"confirmEach allows done without allowlist", policy(ExecutionMode::confirmEach, ConfirmationPolicy::never, {}),
       AgentAction::done("ok"), std::nullopt, {}, 0, {}, GateDecision::allow(), false},
      {"auto allows wait without a time", kAuto, AgentAction::wait(5), "app", {}, 0, {}, GateDecision::allow(), false},
      {"dry run previews click", kDry, kClick, "app", {}, 0, {}, GateDecision::dryRun("left click @ (10, 20)"), false},
      {"dry run previews done", kDry, AgentAction::done("ok"), "app", {}, 0, {}, GateDecision::dryRun("done — ok"), false},
      {"dry run before the allowlist", policy(ExecutionMode::dryRun, ConfirmationPolicy::never, {}), kType, std::nullopt, {},
       0, {}, GateDecision::dryRun("type \"hunter2\""), false},
      {"step limit 20 at 20", kAuto, kClick, "app", {}, 20, {}, GateDecision::deny("step limit reached (20)"), false},
      {"step limit passes at 19", kAuto, kClick, "app", {}, 19, {}, GateDecision::allow(), true},
      {"step limit refuses wait in dry run", kDry, AgentAction::wait(1), "app", {}, 25, {},
       GateDecision::deny("step limit reached (20)"), false},
      {"empty allowlist", policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {}), kClick, "app", {}, 0, {},
       GateDecision::deny("app not on allowlist (app)"), false},
      {"no frontmost", kAuto, kClick, std::nullopt, {}, 0, {}, GateDecision::deny("app not on allowlist (unknown)"), false},
      {"frontmost not listed", kAuto, kClick, "evil", {}, 0, {}, GateDecision::deny("app not on allowlist (evil)"), false},
      {"raise listed window over unlisted frontmost", kAuto, AgentAction::raiseWindow(windowOf("app")), "evil", {}, 0, {},
       GateDecision::allow(), true},
      {"raise window without id", kAuto, AgentAction::raiseWindow(windowOf(std::nullopt)), "app", {}, 0, {},
       GateDecision::deny("app not on allowlist (unknown)"), false},
      {"raise unlisted window", kAuto, AgentAction::raiseWindow(windowOf("evil")), "app", Owners{{"evil"}}, 0, {},
       GateDecision::deny("app not on allowlist (evil)"), false},
      {"click owner listed", kAuto, kClick, "evil", Owners{{"app"}}, 0, {}, GateDecision::allow(), true},
      {"click owner not listed", kAuto, kClick, "app", Owners{{"evil"}}, 0, {},
       GateDecision::deny("app not on allowlist (evil)"), false},
      {"click owner unknown", kAuto, kClick, "app", Owners{std::vector<std::optional<std::string>>{std::nullopt}}, 0, {},
       GateDecision::deny("app not on allowlist (unknown)"), false},
      {"scroll owner not listed", kAuto, kScroll, "app", Owners{{"evil"}}, 0, {},
       GateDecision::deny("app not on allowlist (evil)"), false},
      {"drag end not listed", kAuto, AgentAction::drag({1, 1}, {2, 2}), "app", Owners{{"app", "evil"}}, 0, {},
       GateDecision::deny("app not on allowlist (evil)"), false},
      {"drag both listed", kAuto, AgentAction::drag({1, 1}, {2, 2}), "evil", Owners{{"app", "app"}}, 0, {},
       GateDecision::needsConfirmation("⚠️ destructive — Allow: left drag (1, 1) → (2, 2)?"), false},
      {"keyboard keeps frontmost", kAuto, kType, "evil", Owners{{"app"}}, 0, {},
       GateDecision::deny("app not on allowlist (evil)"), false},
      {"rate limited", kAuto, kClick, "app", {}, 0, 100ms, GateDecision::deny("rate limited (<250ms)"), false},
      {"rate limit passes after 300ms", kAuto, kClick, "app", {}, 0, 300ms, GateDecision::allow(), true},
      {"rate limit passes at exactly 250ms", kAuto, kClick, "app", {}, 0, 250ms, GateDecision::allow(), true},
      {"rate limit before confirmation", kAuto, kType, "app", {}, 0, 100ms, GateDecision::deny("rate limited (<250ms)"), false},
      {"rate limit in confirmEach after an earlier allow", kConfirm, kClick, "app", {}, 0, 100ms,
       GateDecision::deny("rate limited (<250ms)"), false},
      {"negative elapsed with 0ms interval", policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"app"}, true, 20, 0),
       kClick, "app", {}, 0, -1ms, GateDecision::deny("rate limited (<0ms)"), false},
      {"allowlist before rate limit", kAuto, kClick, "evil", {}, 0, 100ms, GateDecision::deny("app not on allowlist (evil)"), false},
      {"wait not rate limited", kAuto, AgentAction::wait(1), "app", {}, 0, 1ms, GateDecision::allow(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DefaultSafetyGate gate(kAuto);
    const Clock::time_point now = kT0 + 10s;
    std::optional<Clock::time_point> before;
    if (row.earlierAllow) {
      before = now - *row.earlierAllow;
      ASSERT_EQ(gate.evaluate(kClick, {"app", 0, *before, std::nullopt}), GateDecision::allow());
    }
    gate.updatePolicy(row.policy);
    const GateContext context{row.frontmost, row.steps, now, row.owners};
    EXPECT_EQ(gate.evaluate(row.action, context), row.expected);
    EXPECT_EQ(gate.lastAutomaticAllow(), row.recordsTime ? std::optional(now) : before);
  }
}

TEST(DefaultSafetyGate, NeverAllowed) {
  const AgentAction every[] = {
      AgentAction::raiseWindow(windowOf("app")), AgentAction::maximizeWindow(), AgentAction::minimizeWindow(),
      AgentAction::snapWindow(SnapZone::leftHalf), AgentAction::moveMouse({1, 1}), kClick,
      AgentAction::doubleClick({1, 1}), AgentAction::tripleClick({1, 1}), AgentAction::drag({1, 1}, {2, 2}), kScroll,
      kType, AgentAction::keyChord({Modifier::command}, KeyCode(12)), AgentAction::hotkey(StandardHotkey::copy),
      AgentAction::holdKey(KeyCode(0), 10), AgentAction::wait(10), AgentAction::done("x"),
  };
  for (const AgentAction& action : every) {
    SCOPED_TRACE(action.previewDescription());
    // Dry run: every kind, wait and done included, is only previewed.
    DefaultSafetyGate dry(policy(ExecutionMode::dryRun, ConfirmationPolicy::never, {"app"}));
    EXPECT_EQ(dry.evaluate(action, {"app", 0, kT0, std::nullopt}), GateDecision::dryRun(action.displayDescription()));
    // The kill-switch refuses every kind in every mode.
    for (ExecutionMode mode : allCases<ExecutionMode>()) {
      DefaultSafetyGate gate(policy(mode, ConfirmationPolicy::never, {"app"}));
      gate.abort("test");
      EXPECT_EQ(gate.evaluate(action, {"app", 0, kT0, std::nullopt}), GateDecision::deny("aborted (kill-switch)"));
    }
    // An application the allowlist does not admit: nothing with an effect runs
    // in any mode (an empty allowlist admits none).
    if (!action.hasOSEffect()) continue;
    AgentAction target = action;
    if (auto* raise = std::get_if<AgentAction::RaiseWindow>(&target.value)) raise->window.bundleID = "evil";
    for (ExecutionMode mode : {ExecutionMode::confirmEach, ExecutionMode::autoExecuteBenign}) {
      for (const std::set<std::string>& allowed : {std::set<std::string>{}, std::set<std::string>{"app"}}) {
        DefaultSafetyGate gate(policy(mode, ConfirmationPolicy::never, allowed));
        const GateDecision d = gate.evaluate(target, {"evil", 0, kT0, std::nullopt});
        EXPECT_EQ(d, GateDecision::deny("app not on allowlist (evil)"));
      }
    }
  }
  // A click whose window is not listed, while the frontmost application is.
  DefaultSafetyGate gate(kAuto);
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0, Owners{{"evil"}}}), GateDecision::deny("app not on allowlist (evil)"));
}

TEST(DefaultSafetyGate, KillSwitchResetAndPolicyUpdates) {
  test::LogCapture log;
  DefaultSafetyGate gate(kAuto);
  EXPECT_FALSE(gate.isAborted());
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0, std::nullopt}), GateDecision::allow());
  gate.abort("user kill-switch");
  EXPECT_TRUE(gate.isAborted());
  EXPECT_EQ(log.messages("agent"), std::vector<std::string>{"kill-switch tripped: user kill-switch"});
  EXPECT_EQ(gate.evaluate(AgentAction::wait(1), {"app", 0, kT0, std::nullopt}),
            GateDecision::deny("aborted (kill-switch)"));
  // A new policy keeps the kill-switch and the last automatic allow.
  SafetyPolicy slow = kAuto;
  slow.minInterActionMs = 20000;
  gate.updatePolicy(slow);
  EXPECT_EQ(gate.minInterActionMs(), 10000);
  EXPECT_TRUE(gate.isAborted());
  EXPECT_EQ(gate.lastAutomaticAllow(), kT0);
  gate.reset();
  EXPECT_FALSE(gate.isAborted());
  EXPECT_EQ(gate.lastAutomaticAllow(), std::nullopt);
  EXPECT_EQ(gate.evaluate(AgentAction::wait(1), {"app", 0, kT0, std::nullopt}), GateDecision::allow());
  // Rate limited against the allow remembered under the old policy, with the clamped interval.
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0, std::nullopt}), GateDecision::allow());
  gate.updatePolicy(slow);
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0 + 9999ms, std::nullopt}), GateDecision::deny("rate limited (<10000ms)"));
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0 + 10000ms, std::nullopt}), GateDecision::allow());
  EXPECT_EQ(gate.mode(), ExecutionMode::autoExecuteBenign);
}

TEST(DefaultSafetyGate, ConfirmationsRememberNoTime) {
  DefaultSafetyGate gate(kConfirm);
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0, std::nullopt}), GateDecision::needsConfirmation("Allow: left click @ (10, 20)?"));
  EXPECT_EQ(gate.evaluate(kClick, {"app", 0, kT0, std::nullopt}), GateDecision::needsConfirmation("Allow: left click @ (10, 20)?"));
  EXPECT_EQ(gate.lastAutomaticAllow(), std::nullopt);
  // The destructive prefix is 23 bytes.
  EXPECT_EQ(std::string_view("⚠️ destructive — ").size(), 23u);
  EXPECT_EQ(DefaultSafetyGate::confirmPrompt(AgentAction::keyChord({Modifier::command}, KeyCode(12))),
            "⚠️ destructive — Allow: key Ctrl + Q?");
}

TEST(DefaultSafetyGate, AbortFromAnotherThreadStopsTheNextEvaluation) {
  DefaultSafetyGate gate(kConfirm);
  std::atomic<bool> abortReturned = false;
  std::atomic<bool> sawDenyAfterAbort = false;
  std::atomic<bool> allowedAfterAbort = false;
  std::atomic<int> evaluations = 0;
  std::jthread evaluator([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const bool abortedBefore = abortReturned.load();
      const GateDecision d = gate.evaluate(AgentAction::wait(1), {"app", 0, kT0, std::nullopt});
      ++evaluations;
      if (abortedBefore) {
        if (d == GateDecision::deny("aborted (kill-switch)")) sawDenyAfterAbort = true;
        else allowedAfterAbort = true;
      }
    }
  });
  while (evaluations.load() < 100) std::this_thread::yield();
  gate.abort("feature stopped");
  abortReturned = true;
  const int at = evaluations.load();
  while (evaluations.load() < at + 100) std::this_thread::yield();
  evaluator.request_stop();
  evaluator.join();
  EXPECT_TRUE(sawDenyAfterAbort);
  EXPECT_FALSE(allowedAfterAbort);
}

TEST(OwnerPoints, PointerActionsOnly) {
  EXPECT_EQ(ownerPoints(kClick), (std::vector<Point>{{10, 20}}));
  EXPECT_EQ(ownerPoints(AgentAction::doubleClick({1, 2})), (std::vector<Point>{{1, 2}}));
  EXPECT_EQ(ownerPoints(AgentAction::tripleClick({1, 2})), (std::vector<Point>{{1, 2}}));
  EXPECT_EQ(ownerPoints(kScroll), (std::vector<Point>{{1, 1}}));
  EXPECT_EQ(ownerPoints(AgentAction::drag({1, 2}, {3, 4})), (std::vector<Point>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(ownerPoints(AgentAction::moveMouse({1, 2})).empty());
  EXPECT_TRUE(ownerPoints(kType).empty());
}

}  // namespace
}  // namespace orvane
