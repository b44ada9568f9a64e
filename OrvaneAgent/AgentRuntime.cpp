#include "OrvaneAgent/AgentRuntime.h"

#include <algorithm>
#include <thread>

#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Grounding/ScreenInventoryPromptContext.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

namespace orvane {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = Log::category("agent.runtime");
  return logger;
}

double clampedScale(double scale) { return std::clamp(scale, 0.1, 1.0); }

}  // namespace

AgentRuntime::CallStop::CallStop(AgentRuntime& runtime, std::stop_token caller)
    : runtime_(runtime),
      source_(std::make_shared<std::stop_source>()),
      forward_(std::move(caller), [source = source_] { source->request_stop(); }) {
  std::lock_guard guard(runtime_.lock_);
  // A call started after the kill switch still gets a live token: the gate
  // ends it at its first check, and a user-confirmed command may still run.
  std::erase_if(runtime_._calls, [](const auto& call) { return call.expired(); });
  runtime_._calls.push_back(source_);
}

AgentRuntime::CallStop::~CallStop() {
  std::lock_guard guard(runtime_.lock_);
  std::erase_if(runtime_._calls, [this](const auto& call) {
    auto held = call.lock();
    return !held || held == source_;
  });
}

AgentRuntime::AgentRuntime(const AgentConfiguration& config, double captureScale, Services services)
    : services_(std::move(services)) {
  _sensitiveDenylist = WindowSearchConfiguration::builtinSensitiveDenylist();
  _gate = std::make_shared<DefaultSafetyGate>(config.policy);
  _policy = config.policy;
  if (services_.makeSetup) _setup = services_.makeSetup(config.vlmPlanner, captureScale, _sensitiveDenylist);
  _settler = makeSettler(AgentPlannerFactory::askedModel(config.vlmPlanner));
  _groundingModelID = config.vlmPlanner.groundingModelID;
  _captureScale = clampedScale(captureScale);
  executor_.executor = services_.executor;
  if (!executor_.executor && services_.makeExecutor) {
    // The executor lives as long as the runtime and never calls this after it.
    executor_ = services_.makeExecutor([this] { return currentInventoryState().denylist; });
  }
  verifier_ = services_.verifier;
  if (!verifier_ && services_.makeVerifier) {
    verifier_ = services_.makeVerifier([this] { return currentInventoryState().denylist; });
  }
  if (!verifier_) verifier_ = std::make_shared<NoActionVerification>();
}

AgentRuntime::~AgentRuntime() {
  if (sweepTimer_) sweepTimer_->cancel();
}

std::optional<std::int64_t> AgentRuntime::settleTimeoutMs(const std::string& modelID) {
  return settleTimeoutMs(VLMModelCatalog::spec(modelID, ModelModality::planner));
}

std::optional<std::int64_t> AgentRuntime::settleTimeoutMs(const std::optional<VLMModelSpec>& spec) {
  if (spec && spec->settleTimeoutMs < 1) return std::nullopt;
  return spec ? spec->settleTimeoutMs : 1000;
}

std::shared_ptr<StateSettling> AgentRuntime::makeSettler(const std::string& modelID) const {
  const auto timeout = settleTimeoutMs(modelID);
  if (!timeout || !services_.makeSettler) return std::make_shared<NoSettle>();
  return services_.makeSettler(*timeout);
}

AgentRuntime::Date AgentRuntime::nowDate() const {
  return services_.now ? services_.now() : std::chrono::system_clock::now();
}

AgentRuntime::SteadyClock::time_point AgentRuntime::steadyNow() const {
  return services_.steadyNow ? services_.steadyNow() : SteadyClock::now();
}

bool AgentRuntime::start() {
  {
    std::lock_guard guard(lock_);
    _stopped = false;
  }
  log()->info("agent runtime armed (mode {})", toString(currentGate()->mode()));
  if (sweepTimer_) sweepTimer_->cancel();
  sweepTimer_.reset();
  if (services_.makeTimer) {
    std::weak_ptr<AgentRuntime> weak = weak_from_this();
    const auto policy = lifecyclePolicy_;
    sweepTimer_ = services_.makeTimer(sweepInterval, [weak, policy] {
      if (auto runtime = weak.lock()) runtime->sweepTick(policy);
    });
  }
  return true;
}

void AgentRuntime::sweepTick(const ModelLifecyclePolicy& policy) {
  unloadIdleInventoryRunner(policy, nowDate());
  // The planner may block on its own lock mid-turn; the sweep never waits on it here.
  auto planner = currentSetup().planner;
  if (!planner) return;
  const auto now = nowDate();
  std::thread([planner, policy, now] { planner->idleSweep(policy, now); }).detach();
}

void AgentRuntime::stop() {
  {
    std::lock_guard guard(lock_);
    _stopped = true;
  }
  currentGate()->abort("feature stopped");
  stopAllCalls();
  if (sweepTimer_) sweepTimer_->cancel();
  sweepTimer_.reset();
  const ModelLifecyclePolicy unloadNow{0, 30};
  const auto now = nowDate();
  unloadIdleInventoryRunner(unloadNow, now);
  if (auto planner = currentSetup().planner) {
    std::thread([planner, unloadNow, now] { planner->idleSweep(unloadNow, now); }).detach();
  }
  log()->info("agent runtime stopped");
}

void AgentRuntime::apply(const Configuration& configuration) {
  std::lock_guard guard(lock_);
  _gate->updatePolicy(configuration.agent.policy);
  _policy = configuration.agent.policy;
  if (services_.makeSetup) {
    _setup = services_.makeSetup(configuration.agent.vlmPlanner, configuration.windowSearch.captureScale,
                                 configuration.windowSearch.sensitiveBundleDenylist);
  }
  _settler = makeSettler(AgentPlannerFactory::askedModel(configuration.agent.vlmPlanner));
  _groundingModelID = configuration.agent.vlmPlanner.groundingModelID;
  _captureScale = clampedScale(configuration.windowSearch.captureScale);
  _sensitiveDenylist = configuration.windowSearch.sensitiveBundleDenylist;
}

void AgentRuntime::abort() {
  currentGate()->abort("user kill-switch");
  stopAllCalls();
}

void AgentRuntime::stopAllCalls() {
  std::vector<std::shared_ptr<std::stop_source>> calls;
  {
    std::lock_guard guard(lock_);
    for (const auto& call : _calls) {
      if (auto held = call.lock()) calls.push_back(std::move(held));
    }
  }
  // Stop callbacks run here, outside the lock: they may wake waits that take it.
  for (const auto& call : calls) call->request_stop();
}

bool AgentRuntime::isStopped() const {
  std::lock_guard guard(lock_);
  return _stopped;
}

std::shared_ptr<DefaultSafetyGate> AgentRuntime::currentGate() const {
  std::lock_guard guard(lock_);
  return _gate;
}

AgentPlannerFactory::Setup AgentRuntime::currentSetup() const {
  std::lock_guard guard(lock_);
  return _setup;
}

std::shared_ptr<StateSettling> AgentRuntime::currentSettler() const {
  std::lock_guard guard(lock_);
  return _settler;
}

AgentRuntime::InventoryState AgentRuntime::currentInventoryState() const {
  std::lock_guard guard(lock_);
  return {_groundingModelID, _captureScale, _sensitiveDenylist};
}

void AgentRuntime::rememberInventory(ScreenInventorySnapshot snapshot) {
  const auto at = steadyNow();
  std::lock_guard guard(lock_);
  _lastInventorySnapshot = std::move(snapshot);
  _lastInventoryAt = at;
}

std::optional<ScreenInventorySnapshot> AgentRuntime::recentInventorySnapshot(double maxAge) const {
  const auto now = steadyNow();
  std::lock_guard guard(lock_);
  if (!_lastInventorySnapshot || !_lastInventoryAt) return std::nullopt;
  const std::chrono::duration<double> age = now - *_lastInventoryAt;
  if (age.count() > maxAge) return std::nullopt;
  return _lastInventorySnapshot;
}

std::string AgentRuntime::goalWithRecentInventoryContext(const std::string& goal) const {
  const auto snapshot = recentInventorySnapshot(inventoryContextMaxAge);
  if (!snapshot || snapshot->items.empty()) return goal;
  const auto text = ScreenInventoryPromptContext::format(*snapshot, inventoryContextMaxItems);
  if (text.empty()) return goal;
  log()->info("agent goal enriched with recent screen inventory: items={}", snapshot->items.size());
  return goal + "\n\n" + text;
}

std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> AgentRuntime::currentInventoryRunner(
    const std::string& modelID) {
  const auto now = nowDate();
  {
    std::lock_guard guard(lock_);
    _lastInventoryRunnerUsedAt = now;
    if (_inventoryRunner && _inventoryRunnerModelID == modelID) return _inventoryRunner;
  }
  // Made without the lock, which is never held across a wait; the runner
  // itself only opens the library, its model loads on the first request. When
  // two inventories race, the first runner stored for the model wins.
  if (!services_.makeInventoryRunner) return std::unexpected(LocateAnythingNativeError::libraryNotFound());
  auto made = services_.makeInventoryRunner(modelID);
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::unexpected(LocateAnythingNativeError::libraryNotFound());
  std::lock_guard guard(lock_);
  if (_inventoryRunner && _inventoryRunnerModelID == modelID) return _inventoryRunner;
  _inventoryRunner = *made;
  _inventoryRunnerModelID = modelID;
  return *made;
}

void AgentRuntime::unloadIdleInventoryRunner(const ModelLifecyclePolicy& policy, Date now) {
  {
    std::lock_guard guard(lock_);
    if (!_inventoryRunner || !policy.shouldUnload(true, _lastInventoryRunnerUsedAt, now)) return;
    _inventoryRunner.reset();
    _inventoryRunnerModelID.reset();
  }
  log()->info("LocateAnything GGUF context unloaded after idle — memory reclaimed (reloads on next scan)");
}

std::vector<ActionResult> AgentRuntime::runGoal(const std::string& goal, std::stop_token stop) {
  return runGoal(goal, {}, nullptr, nullptr, {}, std::move(stop));
}

std::vector<ActionResult> AgentRuntime::runGoalReporting(const std::string& goal, const StepCallback& onStep,
                                                         std::stop_token stop) {
  return runGoal(goal, {}, nullptr, nullptr, onStep, std::move(stop));
}

std::vector<ActionResult> AgentRuntime::runGoal(const std::string& goal, const std::vector<WindowInfo>& context,
                                                std::shared_ptr<ScreenObserving> observerOverride,
                                                std::shared_ptr<InputAuditLog> auditLog,
                                                std::function<void(const AgentStep&)> onStep,
                                                std::stop_token stop) {
  // Holds the runtime for the call: the host may drop it while the goal runs.
  auto self = shared_from_this();
  CallStop callStop(*this, std::move(stop));
  // A stopped feature acts no more, although each run resets the gate.
  if (isStopped()) return {ActionResult::blocked("aborted (kill-switch)")};
  const auto enriched = goalWithRecentInventoryContext(goal);
  // A run without a log detaches the one an earlier run attached.
  if (executor_.setAuditLog) executor_.setAuditLog(std::move(auditLog));
  const auto setup = currentSetup();
  const auto gate = currentGate();
  auto observer = observerOverride ? std::move(observerOverride) : setup.observer;
  const auto settler = currentSettler();

  ComputerUseAgent::Seams seams;
  seams.planner = setup.planner;
  seams.executor = executor_.executor;
  seams.gate = gate;
  seams.observer = std::move(observer);
  seams.frontmost = services_.frontmost;
  seams.confirmer = services_.confirmer;
  seams.verifier = verifier_;
  seams.settler = settler;
  seams.onStep = std::move(onStep);
  seams.owners = services_.owners;
  seams.windows = services_.windows;
  ComputerUseAgent agent(std::move(seams));
  return agent.run(enriched, context, outerRounds, callStop.token());
}

}  // namespace orvane
