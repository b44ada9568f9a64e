// The agent loop's own cost and the kill switch's latency on a live desktop
// (Xvfb 1440 × 900 under openbox, started by the benchmark itself).
//
// AgentLoop/*: a goal of 100 steps whose planner answers a pointer move at
// once, observed through the live capture (scale 0.5) and carried out by the
// XTest executor, with no settling. Each step's wall time is split into
// capture + PNG, plan, gate and execute; what is left is the loop's own
// bookkeeping (goal: at most 1 ms a step). The HTTP variant asks a loopback
// OpenAI-compatible planner instead (base64 image, JSON, HTTP).
//
// KillSwitch/*: abort() until runGoal returns, over 50 runs, with the stop
// landing in the planner's HTTP wait, in a long wait action and mid-text.
//
// Run by hand: build/bench/AgentLoopBench
#include <benchmark/benchmark.h>

// The HTTP server's header first: Xlib's macros (Success, None) break it.
#include <httplib.h>

#include "tests/support/LoopbackHTTPServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "OrvaneAgent/AgentPlannerFactory.h"
#include "OrvaneAgent/AgentRuntime.h"
#include "OrvaneAgentFeature/LiveAgentServices.h"
#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both planners number their turns from 0, so turns 0 to 99 answer a move and turn 100 answers
// done. runLoop relies on this when it counts executed steps.
constexpr int kSteps = 100;
// FixedFrontmostApp reports this id and benchPolicy allows it, so the two uses have to stay the
// same string.
constexpr const char* kAppID = "orvanebench";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Members are destroyed in reverse order: the window goes before the connection it was created on,
// and the connection before its server.
struct Desktop {
  std::unique_ptr<test::XvfbDisplay> server;
  DisplayHandle connection;
  std::unique_ptr<test::TestWindow> window;
};

// Built on the first call and then shared by the benchmarks in this process. A failed start ends
// the process, since none of them can run without the desktop.
Desktop& desktop() {
  static Desktop d = [] {
    Desktop made;
    test::XvfbDisplay::Options options;
    options.width = 1440;
    options.height = 900;
    options.windowManager = test::XvfbDisplay::WindowManager::openbox;
    auto started = test::XvfbDisplay::start(options);
    if (!started) {
      std::fprintf(stderr, "Xvfb: %s\n", started.error().c_str());
      std::exit(1);
    }
    made.server = std::move(*started);
    // runLoop builds the live executor and observer without naming a display, so this server has
    // to be the default before they are made.
    made.server->exportAsDefault();
    made.connection = made.server->connect();
    test::TestWindow::Options window;
    window.geometry = {100, 100, 1000, 600};
    window.wmClass = "OrvaneBench";
    auto created = test::TestWindow::create(made.connection.get(), window);
    if (!created) {
      std::fprintf(stderr, "window: %s\n", created.error().c_str());
      std::exit(1);
    }
    made.window = std::move(*created);
    return made;
  }();
  return d;
}

// Time spent in each seam, summed over a run.
struct Parts {
  // Sums of raw clock ticks; runLoop turns them back into a Clock::duration before converting to
  // milliseconds. Being atomic, they stay correct if a seam is called from another thread.
  std::atomic<Clock::rep> observe{0}, plan{0}, gate{0}, execute{0};
  static void add(std::atomic<Clock::rep>& into, Clock::time_point since) { into += (Clock::now() - since).count(); }
};

// The four Timed classes each wrap a real seam, forward the call and add its wall time to one
// field of Parts. They keep a reference to Parts, which must therefore outlive the agent that owns
// them.
class TimedObserver final : public ScreenObserving {
public:
  TimedObserver(std::shared_ptr<ScreenObserving> live, Parts& parts) : live_(std::move(live)), parts_(parts) {}
  std::optional<AgentObservation> observe(std::stop_token stop) override {
    const auto t = Clock::now();
    auto o = live_->observe(stop);
    Parts::add(parts_.observe, t);
    return o;
  }

private:
  std::shared_ptr<ScreenObserving> live_;
  Parts& parts_;
};

// Both overloads are timed and each forwards to its counterpart, so outcome feedback still reaches
// the wrapped planner.
class TimedPlanner final : public ActionPlanning {
public:
  TimedPlanner(std::shared_ptr<ActionPlanning> live, Parts& parts) : live_(std::move(live)), parts_(parts) {}
  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  std::stop_token stop) override {
    const auto t = Clock::now();
    auto p = live_->plan(goal, observation, context, stop);
    Parts::add(parts_.plan, t);
    return p;
  }
  PlanResult plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
                  const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) override {
    const auto t = Clock::now();
    auto p = live_->plan(goal, observation, context, outcome, stop);
    Parts::add(parts_.plan, t);
    return p;
  }

private:
  std::shared_ptr<ActionPlanning> live_;
  Parts& parts_;
};

// Only evaluate() is timed. The rest passes straight through, so the aborted state lives in the
// wrapped gate alone and the two cannot disagree.
class TimedGate final : public SafetyGate {
public:
  TimedGate(std::shared_ptr<SafetyGate> live, Parts& parts) : live_(std::move(live)), parts_(parts) {}
  ExecutionMode mode() const override { return live_->mode(); }
  std::int64_t minInterActionMs() const override { return live_->minInterActionMs(); }
  GateDecision evaluate(const AgentAction& action, const GateContext& context) override {
    const auto t = Clock::now();
    auto d = live_->evaluate(action, context);
    Parts::add(parts_.gate, t);
    return d;
  }
  void abort(const std::string& reason) override { live_->abort(reason); }
  bool isAborted() const override { return live_->isAborted(); }
  void reset() override { live_->reset(); }

private:
  std::shared_ptr<SafetyGate> live_;
  Parts& parts_;
};

class TimedExecutor final : public ActionExecuting {
public:
  TimedExecutor(std::shared_ptr<ActionExecuting> live, Parts& parts) : live_(std::move(live)), parts_(parts) {}
  ActionResult execute(const AgentAction& action, std::stop_token stop) override {
    const auto t = Clock::now();
    auto r = live_->execute(action, stop);
    Parts::add(parts_.execute, t);
    return r;
  }

private:
  std::shared_ptr<ActionExecuting> live_;
  Parts& parts_;
};

// Answers a pointer move at once, around a small circle so no two steps in a
// row are the same action, and "done" after the last step.
class MovingPlanner final : public ActionPlanning {
public:
  using ActionPlanning::plan;
  PlanResult plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                  std::stop_token) override {
    const int n = turns_++;
    if (n >= kSteps) return std::vector<AgentAction>{AgentAction::done("moved")};
    // Both coordinates change on every turn: n = 6 gives (540, 330) and n = 7 gives (300, 360).
    // The pair repeats only after 35 turns.
    return std::vector<AgentAction>{AgentAction::moveMouse({300.0 + 40 * (n % 7), 300.0 + 30 * (n % 5)})};
  }

private:
  // Never reset, so a planner serves a single run; runLoop asks makePlanner for a new one in each
  // iteration.
  int turns_ = 0;
};

SafetyPolicy benchPolicy() {
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::never;
  policy.allowedBundleIDs = {kAppID};
  // Well above the 101 turns of a run, so this limit does not end the goal early.
  policy.maxStepsPerGoal = 1000;
  // A minimum gap would be waited out between steps and appear in the step time: 10 ms would add
  // about a second over 100 steps.
  policy.minInterActionMs = 0;
  return policy;
}

// An OpenAI-compatible planner on loopback answering one pointer move per
// request (a JSON tool call in the content), "done" after the last.
struct LoopbackPlanner {
  test::LoopbackHTTPServer http;
  // Atomic because the handler runs on the server's threads while the benchmark thread resets it
  // between runs.
  std::atomic<int> turns{0};
  LoopbackPlanner() {
    http.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      const int n = turns++;
      nlohmann::json action = n >= kSteps
                                  ? nlohmann::json{{"action", "done"}, {"text", "moved"}}
                                  : nlohmann::json{{"action", "mouse_move"},
                                                   {"coordinate", {300 + 40 * (n % 7), 300 + 30 * (n % 5)}}};
      // The extra braces around the choice make an array of one object. The action is dumped to
      // text first, because content is a string that itself holds JSON.
      nlohmann::json reply = {{"id", "x"},
                              {"object", "chat.completion"},
                              {"choices", {{{"index", 0},
                                            {"finish_reason", "stop"},
                                            {"message", {{"role", "assistant"}, {"content", action.dump()}}}}}}};
      res.set_content(reply.dump(), "application/json");
    });
    http.start();
  }
};

// Runs the agent with every timed seam wrapped, sums total and per-seam times over the iterations,
// and divides by the steps executed. The loop's own cost is not measured directly but is what
// remains after subtraction.
void runLoop(benchmark::State& state, const std::function<std::shared_ptr<ActionPlanning>()>& makePlanner) {
  desktop();
  auto denylist = [] { return std::vector<std::string>{}; };
  // The executor and the observer are made once, outside the timed region, and shared by the
  // iterations, so their setup is not charged to the steps.
  auto executor = XTestActionExecutor::live(SnapConfiguration{}, denylist);
  auto observer = std::make_shared<X11DisplayObserver>(0.5, std::vector<std::string>{});
  double step = 0, capture = 0, plan = 0, gate = 0, execute = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    // Fresh for each iteration, so the sums start at zero, and declared before the seams and the
    // agent so that it is destroyed after them.
    Parts parts;
    ComputerUseAgent::Seams seams;
    // makePlanner runs before the clock starts: building the planner is not timed, and its turn
    // count begins at 0.
    seams.planner = std::make_shared<TimedPlanner>(makePlanner(), parts);
    seams.executor = std::make_shared<TimedExecutor>(executor, parts);
    seams.gate = std::make_shared<TimedGate>(std::make_shared<DefaultSafetyGate>(benchPolicy()), parts);
    seams.observer = std::make_shared<TimedObserver>(observer, parts);
    seams.frontmost = std::make_shared<FixedFrontmostApp>(std::string(kAppID));
    seams.confirmer = std::make_shared<FixedConfirmer>(true);
    seams.verifier = std::make_shared<NoActionVerification>();
    seams.settler = std::make_shared<NoSettle>();
    ComputerUseAgent agent(std::move(seams));
    const auto t = Clock::now();
    // One more than kSteps leaves room for the turn that answers done after the 100 moves.
    const auto results = agent.run("move around", {}, kSteps + 1, {});
    const double total = ms(Clock::now() - t);
    const auto executed = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.executed; });
    // A run that stopped early or had moves refused would give misleading averages, so it is
    // reported as an error.
    if (executed != kSteps) state.SkipWithError(("executed " + std::to_string(executed) + " steps").c_str());
    steps += executed;
    step += total;
    capture += ms(Clock::duration(parts.observe.load()));
    plan += ms(Clock::duration(parts.plan.load()));
    gate += ms(Clock::duration(parts.gate.load()));
    execute += ms(Clock::duration(parts.execute.load()));
  }
  // Five iterations of 100 moves give n = 500. The floor of 1 avoids dividing by zero when no step
  // was executed.
  const double n = std::max<std::int64_t>(steps, 1);
  state.counters["step_ms"] = step / n;
  state.counters["capture_png_ms"] = capture / n;
  state.counters["plan_ms"] = plan / n;
  state.counters["gate_ms"] = gate / n;
  state.counters["execute_ms"] = execute / n;
  // For example, a 12 ms step with 9 for capture, 0.5 for planning, 0.1 for the gate and 2 for
  // execution leaves 0.4 ms of overhead.
  state.counters["overhead_ms"] = (step - capture - plan - gate - execute) / n;
}

void AgentLoop_InProcessPlanner(benchmark::State& state) {
  runLoop(state, [] { return std::make_shared<MovingPlanner>(); });
}
BENCHMARK(AgentLoop_InProcessPlanner)->Unit(benchmark::kMillisecond)->Iterations(5);

void AgentLoop_LoopbackHTTPPlanner(benchmark::State& state) {
  LoopbackPlanner endpoint;
  runLoop(state, [&endpoint] {
    // The server outlives the iterations. Without this reset the second run would begin past turn
    // 100, be told done at once and execute nothing.
    endpoint.turns = 0;
    VLMPlannerConfiguration config;
    config.backend = PlannerBackend::localAPI;
    config.api.baseURL = endpoint.http.url("/v1");
    config.api.model = "bench";
    return AgentPlannerFactory::make(config, 0.5, {}, {}, {}, LiveAgentServices::plannerServices()).planner;
  });
}
BENCHMARK(AgentLoop_LoopbackHTTPPlanner)->Unit(benchmark::kMillisecond)->Iterations(3);

// The kill switch: how long runGoal takes to return after abort().
enum class StopIn { httpWait, waitAction, midText };

// Each run starts a goal on another thread, waits until it is in the chosen state, then times
// abort() together with the return of runGoal. Runtime, services and planner are new for each run,
// so one abort cannot affect the next.
void runKillSwitch(benchmark::State& state, StopIn where) {
  desktop();
  // The planner endpoint holds each reply until the run that asked is over.
  test::LoopbackHTTPServer http;
  std::atomic<int> requests{0};
  std::mutex releaseMutex;
  std::condition_variable released;
  // A generation number guarded by releaseMutex. A handler waits for it to differ from the value
  // it saw on arrival, so an earlier release does not let a later request through.
  int releases = 0;
  http.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(releaseMutex);
    const int seen = releases;
    // Counted while the lock is held and after seen is read. Once the benchmark thread notices the
    // request, it can bump releases only when the handler is already waiting, so the wake-up is
    // not lost.
    ++requests;
    // The limit frees the server thread even if no release comes.
    released.wait_for(lock, 30s, [&] { return releases != seen; });
    res.status = 500;
  });
  http.start();
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int run = 0; run < 50; ++run) {
      auto services = LiveAgentServices::runtimeServices(SnapConfiguration{}, {});
      services.makeTimer = {};
      services.frontmost = std::make_shared<FixedFrontmostApp>(std::string(kAppID));
      services.confirmer = std::make_shared<FixedConfirmer>(true);
      std::shared_ptr<ActionPlanning> planner;
      if (where == StopIn::httpWait) {
        VLMPlannerConfiguration config;
        config.backend = PlannerBackend::localAPI;
        config.api.baseURL = http.url("/v1");
        config.api.model = "held";
        planner = AgentPlannerFactory::make(config, 0.5, {}, {}, {}, LiveAgentServices::plannerServices()).planner;
      } else {
        // Both actions are meant to last well beyond the sleep before abort(), 150 ms for the wait
        // and 60 ms for the text, so the stop lands inside them.
        const auto action = where == StopIn::waitAction ? AgentAction::wait(600000)
                                                         : AgentAction::typeText(std::string(400, 'x'));
        planner = std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{action});
      }
      // Makes the runtime use the planner chosen above instead of building one from its
      // configuration.
      services.makeSetup = [planner](const VLMPlannerConfiguration&, double, const std::vector<std::string>&) {
        return AgentPlannerFactory::Setup{planner, std::make_shared<X11DisplayObserver>(0.5, std::vector<std::string>{}),
                                          {}};
      };
      AgentConfiguration config;
      config.policy = benchPolicy();
      auto runtime = std::make_shared<AgentRuntime>(config, 0.5, std::move(services));
      // Read before the goal starts. Read later, it could already include this run's request, and
      // the polling loop below would never end.
      const int seen = requests.load();
      // The lambda holds its own shared_ptr, keeping the runtime alive until runGoal returns.
      auto goal = std::async(std::launch::async, [runtime] { return runtime->runGoal("long", {}); });
      if (where == StopIn::httpWait) {
        while (requests.load() == seen) std::this_thread::sleep_for(1ms);
      } else {
        // These actions give no signal that they have begun, unlike the HTTP request, so a fixed
        // delay is used.
        std::this_thread::sleep_for(where == StopIn::waitAction ? 150ms : 60ms);
      }
      const auto t = Clock::now();
      runtime->abort();
      goal.get();
      latencies.push_back(ms(Clock::now() - t));
      {
        // Released only after the latency is recorded, so in the HTTP case the goal has to end
        // through the abort and not through the server's reply.
        std::lock_guard lock(releaseMutex);
        ++releases;
      }
      released.notify_all();
    }
  }
  std::sort(latencies.begin(), latencies.end());
  // With 50 runs this is index 25, the upper of the two middle values.
  state.counters["median_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.empty() ? 0 : latencies.back();
  // The server stops while the mutex, condition and counters its handler uses still exist. It was
  // declared before them, so its destructor would run after theirs.
  http.stop();
}

void KillSwitch_InHTTPWait(benchmark::State& state) { runKillSwitch(state, StopIn::httpWait); }
void KillSwitch_InWaitAction(benchmark::State& state) { runKillSwitch(state, StopIn::waitAction); }
void KillSwitch_MidText(benchmark::State& state) { runKillSwitch(state, StopIn::midText); }
// One iteration is enough, as it already holds 50 runs.
BENCHMARK(KillSwitch_InHTTPWait)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KillSwitch_InWaitAction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(KillSwitch_MidText)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvane
