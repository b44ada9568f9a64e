/*
 * Drives a real AgentRuntime through its lifecycle, goal runs and kill-switch, with fakes for the
 * planner, executor, timers and clocks. A Rig builds the services, the runtime calls them, and the
 * tests then read what the fakes recorded. In a goal run the planner gives one action at a time,
 * and the runtime refuses it, simulates it or hands it to the executor, adding a result with a
 * note. The kill-switch tests run the goal on a second thread and wait until it has reached a fake
 * before they stop it. Fakes touched from several threads guard their records with a mutex, and
 * time moves only when a test changes the fake clocks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "OrvaneAgent/AgentRuntime.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Config/Configuration.h"
#include "tests/support/FakeAgentSeams.h"
#include "OrvaneKit/Grounding/ScreenInventoryPromptContext.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

// Timers fired by hand; counts the ones not yet cancelled.
class FakeTimers {
public:
  // The live flag is shared with FakeTimers, so the count stays readable after the runtime has
  // destroyed its timer. Cancelling and destroying both clear it.
  class Timer final : public SweepTimer {
  public:
    Timer(std::shared_ptr<bool> live, std::function<void()> tick) : live_(std::move(live)), tick_(std::move(tick)) {
      *live_ = true;
    }
    ~Timer() override { *live_ = false; }
    void cancel() override { *live_ = false; }
    std::shared_ptr<bool> live_;
    std::function<void()> tick_;
  };

  // The returned function captures this object, so the FakeTimers must outlive whatever makes
  // timers through it.
  SweepTimerFactory factory() {
    return [this](std::chrono::milliseconds interval, std::function<void()> tick) {
      intervals.push_back(interval);
      // Copied before the original is moved into the Timer below, so a test can still fire the
      // tick when the timer itself is gone.
      ticks.push_back(tick);
      // The flag starts out false; the Timer constructor sets it to true.
      live_.push_back(std::make_shared<bool>(false));
      return std::make_unique<Timer>(live_.back(), std::move(tick));
    };
  }
  std::size_t live() const {
    std::size_t count = 0;
    for (const auto& live : live_) count += *live ? 1 : 0;
    return count;
  }
  // Fires the newest timer, as the main loop would.
  void fire() { ticks.back()(); }

  // Entries stay after a cancel, so the size tells how many timers were ever made, while live()
  // tells how many still run.
  std::vector<std::function<void()>> ticks;
  std::vector<std::chrono::milliseconds> intervals;

private:
  std::vector<std::shared_ptr<bool>> live_;
};

// Records idle sweeps; tests wait for them since the runtime runs them off the caller.
class SweepingPlanner final : public ActionPlanning {
public:
  using ActionPlanning::plan;
  // Records the goal first, then holds if asked to, then hands out one scripted action. That order
  // lets another thread use goalsSeen() as the sign that a request is under way.
  PlanResult plan(const std::string& goal, const AgentObservation&, const std::vector<WindowInfo>&,
                  std::stop_token stop) override {
    {
      // The lock ends with this block. If it were kept during the hold, goalsSeen() would block
      // for up to 30 seconds and a test could not abort in time.
      std::lock_guard lock(mutex_);
      goals.push_back(goal);
    }
    if (holdFor > 0ms) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is never true, so only the time limit or a stop request ends the wait; a
      // spurious wake-up does not.
      cv.wait_for(lock, stop, holdFor, [] { return false; });
      if (stop.stop_requested()) {
        // An HTTP transport reports its cancelled exchange as a transport error.
        if (stopAsTransportError) {
          return std::unexpected(InferenceFailure(OpenAIClientError::transport("orvane.http", 1)));
        }
        return std::unexpected(InferenceFailure(Cancelled{}));
      }
    }
    std::lock_guard lock(mutex_);
    // An empty script answers done, so a goal ends by itself once its scripted actions are used
    // up.
    if (script.empty()) return std::vector<AgentAction>{AgentAction::done("finished")};
    auto next = script.front();
    // Each scripted action is handed out once; a second goal on the same planner needs a new
    // script.
    script.erase(script.begin());
    return std::vector<AgentAction>{next};
  }
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point) override {
    std::lock_guard lock(mutex_);
    sweeps.push_back(policy);
    changed_.notify_all();
  }
  // Returns false if the sweeps have not arrived within 5 seconds. Taking the mutex also makes the
  // counted sweeps visible to the test, which then reads the vector directly.
  bool waitForSweeps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return sweeps.size() >= count; });
  }
  // Returns a copy made under the lock, since the planner may be adding goals on another thread.
  std::vector<std::string> goalsSeen() {
    std::lock_guard lock(mutex_);
    return goals;
  }

  std::vector<AgentAction> script;
  // plan reads this without the mutex, so tests change it only while no goal is running.
  std::chrono::milliseconds holdFor{0};
  bool stopAsTransportError = false;
  std::vector<ModelLifecyclePolicy> sweeps;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> goals;
};

// Records every action; a `wait` or `holdKey` blocks until its time or a stop.
class WaitingExecutor final : public ActionExecuting {
public:
  // An action is recorded only after its wait has run in full. A stopped wait or held key returns
  // early and leaves the count at 0, which the abort tests rely on.
  ActionResult execute(const AgentAction& action, std::stop_token stop) override {
    std::int64_t ms = 0;
    if (const auto* wait = std::get_if<AgentAction::Wait>(&action.value)) ms = wait->ms;
    if (const auto* hold = std::get_if<AgentAction::HoldKey>(&action.value)) ms = hold->ms;
    if (ms > 0) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // Passing the stop token here is what lets a wait of ten minutes end as soon as the run is
      // stopped.
      cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
      if (stop.stop_requested()) return ActionResult::blocked("stopped");
    }
    std::lock_guard lock(mutex_);
    executed.push_back(action);
    return {true, true, "executed"};
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return executed.size();
  }

  std::vector<AgentAction> executed;

private:
  std::mutex mutex_;
};

// Detection fails at once; the idle test uses only the runner's identity and how often one is
// made.
class FakeRunner final : public LocateAnythingRunning {
public:
  LocateAnythingResult detect(std::span<const std::uint8_t>, const LocateAnythingRequest&,
                              std::stop_token) override {
    return std::unexpected(LocateAnythingNativeError::loadFailed("fake"));
  }
};

// The service functions capture the rig by address and read its clocks when called, so the rig
// must stay in place and outlive the runtime. Tests declare it first for that reason.
struct Rig {
  FakeTimers timers;
  std::shared_ptr<SweepingPlanner> planner = std::make_shared<SweepingPlanner>();
  std::shared_ptr<WaitingExecutor> executor = std::make_shared<WaitingExecutor>();
  std::shared_ptr<test::RecordingOwnerProvider> owners = std::make_shared<test::RecordingOwnerProvider>();
  std::string frontmost = "orvane-test-app";
  AgentRuntime::Date wallNow = AgentRuntime::Date{} + 1000h;
  test::FakeSteadyClock steady;
  std::vector<double> setupScales;
  std::vector<std::int64_t> settlerTimeouts;

  AgentRuntime::Services services() {
    AgentRuntime::Services s;
    // Each setup returns the same planner, so its records carry on when a new configuration makes
    // the runtime build another setup. The scale is stored as received, before any clamping can be
    // seen.
    s.makeSetup = [this](const VLMPlannerConfiguration&, double scale, const std::vector<std::string>&) {
      setupScales.push_back(scale);
      return AgentPlannerFactory::Setup{planner, std::make_shared<FixedScreenObserver>(AgentObservation::testStub()), {}};
    };
    s.makeSettler = [this](std::int64_t timeoutMs) {
      settlerTimeouts.push_back(timeoutMs);
      return std::make_shared<NoSettle>();
    };
    s.executor = executor;
    s.frontmost = std::make_shared<FixedFrontmostApp>(frontmost);
    s.confirmer = std::make_shared<FixedConfirmer>(true);
    s.verifier = std::make_shared<NoActionVerification>();
    s.owners = owners;
    s.makeTimer = timers.factory();
    // Both clocks are read at call time: assigning wallNow or advancing steady takes effect at
    // once, without rebuilding the runtime.
    s.now = [this] { return wallNow; };
    s.steadyNow = [this] { return steady.now(); };
    return s;
  }

  // The allowlist is empty unless a test passes one, and the gap between actions is 0 so that runs
  // are not slowed down.
  static AgentConfiguration config(ExecutionMode mode, std::set<std::string> allowed = {}) {
    AgentConfiguration c;
    c.enabled = true;
    c.policy.mode = mode;
    c.policy.confirmation = ConfirmationPolicy::destructiveOnly;
    c.policy.allowedBundleIDs = std::move(allowed);
    c.policy.minInterActionMs = 0;
    return c;
  }

  // Each call builds new services. A test that needs to replace one of them calls services()
  // itself, edits the result and constructs the runtime directly.
  std::shared_ptr<AgentRuntime> make(const AgentConfiguration& c, double scale = 1) {
    return std::make_shared<AgentRuntime>(c, scale, services());
  }
};

// Used in failure messages, so a failing run shows the note of every step.
std::vector<std::string> notes(const std::vector<ActionResult>& results) {
  std::vector<std::string> out;
  for (const auto& result : results) out.push_back(result.note);
  return out;
}

TEST(AgentRuntimeLifecycle, StartArmsOneTimerAndStopUnloadsEverything) {
  LogCapture logs;
  Rig rig;
  auto runtime = rig.make(AgentConfiguration::defaultValue());
  EXPECT_TRUE(runtime->start());
  EXPECT_EQ(logs.count("agent runtime armed (mode dryRun)"), 1u);
  // A second start makes a second timer but must drop the first: two were made, one is live.
  // Without that, sweeps would run twice per interval.
  EXPECT_TRUE(runtime->start());
  EXPECT_EQ(rig.timers.ticks.size(), 2u);
  EXPECT_EQ(rig.timers.live(), 1u);
  EXPECT_EQ(rig.timers.intervals.back(), 60s);

  runtime->stop();
  EXPECT_EQ(rig.timers.live(), 0u);
  EXPECT_EQ(logs.count("agent runtime stopped"), 1u);
  EXPECT_EQ(logs.count("kill-switch tripped: feature stopped"), 1u);
  // The sweep requested by stop runs off this thread, so the test has to wait before reading it.
  ASSERT_TRUE(rig.planner->waitForSweeps(1));
  EXPECT_EQ(rig.planner->sweeps[0], (ModelLifecyclePolicy{0, 30}));
  // Nothing was ever loaded, so nothing is unloaded.
  EXPECT_EQ(logs.count("LocateAnything GGUF context unloaded after idle — memory reclaimed (reloads on next scan)"), 0u);
}

// The stored scale is held between 0.1 and 1.0: given 5, the inventory state says 1.0 while the
// setup still receives 5. Each case has its own rig, because exactly one setup is expected.
TEST(AgentRuntimeLifecycle, CaptureScaleIsClampedButTheSetupGetsItAsGiven) {
  const std::vector<std::pair<double, double>> cases{{0, 0.1}, {0.1, 0.1}, {0.5, 0.5}, {5, 1.0}};
  for (const auto& [given, stored] : cases) {
    Rig rig;
    auto runtime = rig.make(AgentConfiguration::defaultValue(), given);
    EXPECT_DOUBLE_EQ(runtime->currentInventoryState().captureScale, stored) << given;
    ASSERT_EQ(rig.setupScales.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.setupScales[0], given);
  }
}

TEST(AgentRuntimeLifecycle, ApplyTakesTheWindowSearchScaleAndDenylist) {
  Rig rig;
  auto runtime = rig.make(AgentConfiguration::defaultValue());
  EXPECT_EQ(runtime->currentInventoryState().denylist, WindowSearchConfiguration::builtinSensitiveDenylist());
  Configuration configuration;
  configuration.agent = Rig::config(ExecutionMode::autoExecuteBenign);
  configuration.agent.vlmPlanner.groundingModelID = "grounder";
  configuration.windowSearch.captureScale = 0.05;
  configuration.windowSearch.sensitiveBundleDenylist = {"keepassxc"};
  // Taken before apply, so the later comparison shows that holders of the old pointer see the new
  // policy.
  const auto gate = runtime->currentGate();
  runtime->apply(configuration);
  const auto state = runtime->currentInventoryState();
  EXPECT_DOUBLE_EQ(state.captureScale, 0.1);
  EXPECT_EQ(state.denylist, std::vector<std::string>{"keepassxc"});
  EXPECT_EQ(state.modelID, "grounder");
  EXPECT_EQ(runtime->currentGate(), gate);  // one gate per runtime, its policy replaced
  EXPECT_EQ(gate->mode(), ExecutionMode::autoExecuteBenign);
  // The setup gets 0.05 unclamped, although the inventory state above holds 0.1. back() picks the
  // setup built by apply, since the constructor has already built one.
  EXPECT_DOUBLE_EQ(rig.setupScales.back(), 0.05);
}

TEST(AgentRuntimeLifecycle, SettlerTimeoutComesFromTheCatalogue) {
  VLMModelSpec spec;
  // 0 means no timeout at all, whereas 1 is kept as it is. A missing spec or an unknown model
  // falls back to 1000.
  spec.settleTimeoutMs = 0;
  EXPECT_EQ(AgentRuntime::settleTimeoutMs(spec), std::nullopt);
  spec.settleTimeoutMs = 1;
  EXPECT_EQ(AgentRuntime::settleTimeoutMs(spec), 1);
  EXPECT_EQ(AgentRuntime::settleTimeoutMs(std::optional<VLMModelSpec>{}), 1000);
  EXPECT_EQ(AgentRuntime::settleTimeoutMs("nobody/unknown-model"), 1000);

  Rig rig;
  auto c = AgentConfiguration::defaultValue();
  c.vlmPlanner.modelID = "nobody/unknown-model";
  auto runtime = rig.make(c);
  EXPECT_EQ(rig.settlerTimeouts, std::vector<std::int64_t>{1000});
}

TEST(AgentRuntimeLifecycle, IdleSweepDropsTheRunnerAfter300SecondsAndSweepsThePlanner) {
  LogCapture logs;
  const std::string unloaded = "LocateAnything GGUF context unloaded after idle — memory reclaimed (reloads on next scan)";
  Rig rig;
  int made = 0;
  auto services = rig.services();
  services.makeInventoryRunner = [&made](const std::string&)
      -> std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> {
    ++made;
    return std::make_shared<FakeRunner>();
  };
  auto runtime = std::make_shared<AgentRuntime>(AgentConfiguration::defaultValue(), 1.0, services);
  runtime->start();
  const auto runner = runtime->currentInventoryRunner("m");
  ASSERT_TRUE(runner);
  // Asking again for the same model must return the same runner, so the count of runners made
  // stays at 1.
  EXPECT_EQ(*runtime->currentInventoryRunner("m"), *runner);
  EXPECT_EQ(made, 1);

  // 240 seconds is short of the limit: the planner is swept, the runner stays loaded.
  rig.wallNow += 240s;
  rig.timers.fire();
  ASSERT_TRUE(rig.planner->waitForSweeps(1));
  EXPECT_EQ(rig.planner->sweeps[0], ModelLifecyclePolicy::defaultValue());
  EXPECT_EQ(logs.count(unloaded), 0u);
  // 240 + 60 gives exactly 300 seconds, so the limit itself already counts as idle.
  rig.wallNow += 60s;
  rig.timers.fire();
  ASSERT_TRUE(rig.planner->waitForSweeps(2));
  EXPECT_EQ(logs.count(unloaded), 1u);
  runtime->currentInventoryRunner("m");
  EXPECT_EQ(made, 2);  // made again on the next scan
}

TEST(AgentRuntimeLifecycle, ATickAfterTheRuntimeIsGoneDoesNothing) {
  Rig rig;
  auto runtime = rig.make(AgentConfiguration::defaultValue());
  runtime->start();
  // The copy outlives the timer, which goes away with the runtime. It must neither keep the
  // runtime alive nor touch it afterwards, and the empty sweep list shows that it does nothing.
  auto tick = rig.timers.ticks.back();
  runtime.reset();
  tick();
  EXPECT_TRUE(rig.planner->sweeps.empty());
}

TEST(AgentRuntimeGoals, AllowedClickThenDoneExecutesTheClick) {
  Rig rig;
  rig.planner->script = {AgentAction::click({100, 120}), AgentAction::done("clicked it")};
  // The window owner at the clicked point has to match the allowlist passed below, or the click
  // would be refused.
  rig.owners->owners = {{Point{100, 120}, "orvane-test-app"}};
  auto runtime = rig.make(Rig::config(ExecutionMode::autoExecuteBenign, {"orvane-test-app"}));
  const auto results = runtime->runGoal("click the button", {});
  ASSERT_EQ(rig.executor->executed.size(), 1u);
  EXPECT_EQ(rig.executor->executed[0], AgentAction::click({100, 120}));
  // The closing done adds a result of its own, so one click gives two results.
  ASSERT_EQ(results.size(), 2u) << testing::PrintToString(notes(results));
  EXPECT_TRUE(results[0].executed);
  EXPECT_TRUE(results[1].note.starts_with("done")) << results[1].note;
}

TEST(AgentRuntimeGoals, DryRunExecutesNothing) {
  Rig rig;
  rig.planner->script = {AgentAction::click({10, 10}), AgentAction::typeText("hello"),
                         AgentAction::keyChord({Modifier::control}, KeyCode(8)),
                         AgentAction::scroll({10, 10}, ScrollDirection::down, 3),
                         AgentAction::drag({1, 1}, {50, 50}), AgentAction::done("ok")};
  auto runtime = rig.make(AgentConfiguration::defaultValue());
  const auto results = runtime->runGoal("do things", {});
  EXPECT_EQ(rig.executor->count(), 0u);
  // Five actions come before done, and each must leave a simulated result instead of ending the
  // run.
  ASSERT_GE(results.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(results[i].note.starts_with("dry-run: ")) << results[i].note;
    EXPECT_FALSE(results[i].executed);
  }
}

TEST(AgentRuntimeGoals, TheAllowlistFollowsTheWindowUnderThePoint) {
  Rig rig;
  rig.planner->script = {AgentAction::click({500, 500})};
  // The frontmost app is on the allowlist, but the window at (500, 500) belongs to another app.
  // The refusal names that owner, so the point decides and not the focus.
  rig.owners->owners = {{Point{500, 500}, "org.other.app"}};
  auto runtime = rig.make(Rig::config(ExecutionMode::autoExecuteBenign, {"orvane-test-app"}));
  const auto results = runtime->runGoal("click", {});
  EXPECT_EQ(rig.executor->count(), 0u);
  ASSERT_FALSE(results.empty());
  // This is the last note although the planner would answer done next, so a refusal ends the run.
  EXPECT_EQ(results.back().note, "app not on allowlist (org.other.app)");
}

// Runs the goal on its own thread, aborts once `ready` holds and measures how
// long the run took to come back.
std::pair<std::vector<ActionResult>, std::chrono::steady_clock::duration> abortDuring(
    const std::shared_ptr<AgentRuntime>& runtime, const std::function<bool()>& ready) {
  auto run = std::async(std::launch::async, [runtime] { return runtime->runGoal("long goal", {}); });
  // The limit keeps a goal that never gets going from hanging the test; the abort is then sent
  // anyway.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The clock starts just before the abort, so the time spent waiting for the goal to begin does
  // not count.
  const auto abortedAt = std::chrono::steady_clock::now();
  runtime->abort();
  // Blocks until the goal has returned, so the measured time covers the whole unwinding.
  auto results = run.get();
  return {std::move(results), std::chrono::steady_clock::now() - abortedAt};
}

TEST(AgentRuntimeKillSwitch, AbortEndsAHeldPlannerRequestWithinOneSecond) {
  // A stopped planner may report a cancellation or a transport error. Both must end with the
  // kill-switch note, not with a planner failure.
  for (const bool asTransportError : {false, true}) {
    Rig rig;
    // Far longer than the one second allowed, so a quick return can only come from the abort.
    rig.planner->holdFor = 30s;
    rig.planner->stopAsTransportError = asTransportError;
    auto runtime = rig.make(Rig::config(ExecutionMode::autoExecuteBenign, {"orvane-test-app"}));
    auto [results, took] = abortDuring(runtime, [&] { return !rig.planner->goalsSeen().empty(); });
    EXPECT_LT(took, 1s);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().note, "aborted (kill-switch)");

    // The abort ended that goal only: the next one reaches the planner again.
    rig.planner->holdFor = 0s;
    rig.planner->script = {AgentAction::click({500, 500})};
    rig.owners->owners = {{Point{500, 500}, "orvane-test-app"}};
    const auto later = runtime->runGoal("again", {});
    const auto goals = rig.planner->goalsSeen();
    // An abort that stuck to the runtime would end this goal before the planner saw it.
    EXPECT_NE(std::ranges::find(goals, "again"), goals.end()) << testing::PrintToString(goals);
    ASSERT_FALSE(later.empty());
    EXPECT_NE(later.front().note, "aborted (kill-switch)");
    EXPECT_EQ(rig.executor->count(), 1u) << testing::PrintToString(notes(later));
  }
}

TEST(AgentRuntimeKillSwitch, AbortEndsLongWaitsAndHeldKeysWithinOneSecond) {
  for (const auto& action : {AgentAction::wait(600000), AgentAction::holdKey(KeyCode(56), 60000)}) {
    Rig rig;
    rig.planner->script = {action};
    auto runtime = rig.make(Rig::config(ExecutionMode::autoExecuteBenign, {"orvane-test-app"}));
    // The goal is seen before the executor starts its wait, so the abort may land just before or
    // during the wait; the outcome must be the same.
    auto [results, took] = abortDuring(runtime, [&] { return rig.planner->goalsSeen().size() >= 1; });
    EXPECT_LT(took, 1s);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().note, "aborted (kill-switch)");
    // The fake records an action only when its wait completes, so 0 shows that it was cut short.
    EXPECT_EQ(rig.executor->count(), 0u);
  }
}

// An alert nobody answers: it closes (answering no) only when its caller stops.
class UnansweredConfirmer final : public ConfirmationProviding {
public:
  bool confirm(const std::string&, std::stop_token stop) override {
    // Set before the wait begins, because the test aborts as soon as it sees it. It is atomic
    // since the test reads it from another thread.
    asked = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, 30s, [] { return false; });
    return false;
  }
  std::atomic<bool> asked{false};
};

TEST(AgentRuntimeKillSwitch, AbortClosesAPendingConfirmationWithinOneSecond) {
  Rig rig;
  rig.planner->script = {AgentAction::click({500, 500})};
  rig.owners->owners = {{Point{500, 500}, "orvane-test-app"}};
  auto confirmer = std::make_shared<UnansweredConfirmer>();
  auto services = rig.services();
  // Replaces the rig's confirmer, which would answer yes at once and leave nothing pending.
  services.confirmer = confirmer;
  // The mode and the confirmation policy are both set to ask, so that even a harmless click brings
  // up the question.
  auto config = Rig::config(ExecutionMode::confirmEach, {"orvane-test-app"});
  config.policy.confirmation = ConfirmationPolicy::everyAction;
  auto runtime = std::make_shared<AgentRuntime>(config, 1.0, services);
  auto [results, took] = abortDuring(runtime, [&] { return confirmer->asked.load(); });
  ASSERT_TRUE(confirmer->asked);
  EXPECT_LT(took, 1s);
  ASSERT_FALSE(results.empty());
  // The confirmer answers no when stopped, yet the run must report the abort and not a declined
  // action.
  EXPECT_EQ(results.back().note, "aborted (kill-switch)") << testing::PrintToString(notes(results));
  EXPECT_EQ(rig.executor->count(), 0u);
}

TEST(AgentRuntimeKillSwitch, StopEndsARunningGoalAndTheRunOutlivesTheHost) {
  Rig rig;
  rig.planner->holdFor = 30s;
  auto runtime = rig.make(Rig::config(ExecutionMode::autoExecuteBenign));
  std::weak_ptr<AgentRuntime> weak = runtime;
  // The lambda holds only a weak reference. The pointer from lock() lives until runGoal returns,
  // so the run itself is the last owner once the host lets go.
  auto run = std::async(std::launch::async, [weak] { return weak.lock()->runGoal("long goal", {}); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Seeing the goal proves that lock() has succeeded; resetting the runtime earlier could leave
  // the run without one.
  while (rig.planner->goalsSeen().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  runtime->stop();
  runtime.reset();  // the host drops it; the run keeps its own reference
  ASSERT_EQ(run.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(run.get().back().note, "aborted (kill-switch)");
  // The run's own reference has gone with its return, so nothing else may still hold the runtime.
  EXPECT_TRUE(weak.expired());
}

TEST(AgentRuntimeKillSwitch, TheCallersTokenCancelsOnlyItsOwnRun) {
  Rig rig;
  rig.planner->holdFor = 30s;
  auto runtime = rig.make(Rig::config(ExecutionMode::autoExecuteBenign));
  // This source belongs to the caller and is separate from the kill-switch, hence the different
  // note and a gate that is not aborted.
  std::stop_source caller;
  auto run = std::async(std::launch::async, [&] { return runtime->runGoal("long goal", caller.get_token()); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rig.planner->goalsSeen().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  caller.request_stop();
  ASSERT_EQ(run.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(run.get().back().note, "aborted (cancelled)");
  EXPECT_FALSE(runtime->currentGate()->isAborted());
}

// Item n is "control n" at (n, 2n). The content depends on the count alone, so a second call gives
// an equal snapshot to build the expected prompt from.
ScreenInventorySnapshot inventoryOf(int count) {
  ScreenInventorySnapshot snapshot;
  for (int n = 1; n <= count; ++n) {
    ScreenInventoryItem item;
    item.label = "control " + std::to_string(n);
    item.desktopPoint = {double(n), double(2 * n)};
    snapshot.items.push_back(item);
  }
  return snapshot;
}

TEST(AgentRuntimeGoals, ARecentInventoryEnrichesTheGoal) {
  LogCapture logs;
  Rig rig;
  auto runtime = rig.make(AgentConfiguration::defaultValue());
  runtime->runGoal("plain", {});
  EXPECT_EQ(rig.planner->goalsSeen().back(), "plain");

  runtime->rememberInventory(inventoryOf(35));
  // An age of exactly 30 seconds still counts as recent; the extra 500 ms further down pushes it
  // over the limit.
  rig.steady.advance(30s);
  runtime->runGoal("click 7", {});
  const auto goal = rig.planner->goalsSeen().back();
  // The inventory text follows the goal after a blank line. At most 20 of the 35 items are listed,
  // which leaves the 15 that the prompt mentions.
  EXPECT_EQ(goal, "click 7\n\n" + ScreenInventoryPromptContext::format(inventoryOf(35), 20));
  EXPECT_NE(goal.find("... 15 more item(s)"), std::string::npos);
  EXPECT_EQ(logs.count("agent goal enriched with recent screen inventory: items=35"), 1u);

  rig.steady.advance(500ms);
  runtime->runGoal("click 7", {});
  EXPECT_EQ(rig.planner->goalsSeen().back(), "click 7");
}

TEST(AgentRuntimeGoals, TheInventoryAgeIgnoresWallClockSteps) {
  Rig rig;
  auto runtime = rig.make(AgentConfiguration::defaultValue());
  runtime->rememberInventory(inventoryOf(3));
  rig.steady.advance(31s);
  // Measured by the wall clock, the snapshot would seem to come from the future and pass as
  // recent. By the steady clock it is 31 seconds old, past the limit of 30.
  rig.wallNow -= 3600s;  // the wall clock stepped back an hour
  EXPECT_EQ(runtime->recentInventorySnapshot(30), std::nullopt);
  // A new snapshot replaces the old one and restarts its age: 2 items come back, not 3 or 5.
  runtime->rememberInventory(inventoryOf(2));
  ASSERT_TRUE(runtime->recentInventorySnapshot(30));
  EXPECT_EQ(runtime->recentInventorySnapshot(30)->items.size(), 2u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(AgentRuntimeGoals, TheExecutorKeepsAnAuditLogOnlyForTheRunThatGaveIt) {
  Rig rig;
  std::vector<std::shared_ptr<InputAuditLog>> attached;
  AgentRuntime::DenylistProvider denylist;
  auto services = rig.services();
  // Cleared so that the runtime gets its executor from makeExecutor, which also receives the
  // denylist provider.
  services.executor = nullptr;
  services.makeExecutor = [&](AgentRuntime::DenylistProvider provider) {
    // Kept so the test can call the provider later, as an executor would before an input.
    denylist = provider;
    return AgentRuntime::ExecutorParts{rig.executor,
                                       [&](std::shared_ptr<InputAuditLog> log) { attached.push_back(log); }};
  };
  auto runtime = std::make_shared<AgentRuntime>(AgentConfiguration::defaultValue(), 1.0, services);
  auto log = std::make_shared<InputAuditLog>([] { return std::chrono::system_clock::now(); });
  runtime->runGoal("audited", {}, nullptr, log, {}, {});
  runtime->runGoal("plain", {});
  // The plain run attaches a null log, which detaches the earlier one; otherwise its input would
  // end up in the first run's log.
  EXPECT_EQ(attached, (std::vector<std::shared_ptr<InputAuditLog>>{log, nullptr}));

  // The executor reads the runtime's denylist as it is at each input.
  ASSERT_TRUE(denylist);
  EXPECT_EQ(denylist(), WindowSearchConfiguration::builtinSensitiveDenylist());
  Configuration configuration;
  configuration.windowSearch.sensitiveBundleDenylist = {"keepassxc"};
  // The provider obtained before this call must return the new list, so it may not hold a copy
  // from construction time.
  runtime->apply(configuration);
  EXPECT_EQ(denylist(), std::vector<std::string>{"keepassxc"});
}

}  // namespace
}  // namespace orvane
