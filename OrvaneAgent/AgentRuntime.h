#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneAgent/AgentPlannerFactory.h"
#include "OrvaneAgent/SweepTimer.h"
#include "OrvaneKit/Agent/AgentConfiguration.h"
#include "OrvaneKit/Agent/AgentSeams.h"
#include "OrvaneKit/Agent/InputAuditLog.h"
#include "OrvaneKit/Agent/SafetyGate.h"
#include "OrvaneKit/Agent/TargetWindowNaming.h"
#include "OrvaneKit/Features/AgentControlling.h"
#include "OrvaneKit/Grounding/LocateAnythingRunning.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/Support/OwnWindowsHiding.h"

namespace orvane {

// The running agent feature: owns the safety gate, the planner setup, the
// settler and the desktop seams of the goal loop, rebuilds the configurable
// ones on apply(), unloads the idle detector on a 60 s sweep, remembers the
// latest screen inventory and answers the shell's agent requests.
//
// Goals run off the main thread, possibly several at once; the lock guards
// the underscore fields and is never held across a wait. abort() and stop()
// trip the gate and request stop on every call in flight, so a run returns
// "aborted (kill-switch)" as soon as the planner request, the executor's wait,
// the confirmation or the settler sees its stop token. The next goal or
// command starts from an open gate; after stop() the runtime refuses every
// goal and configured command until start().
class AgentRuntime final : public AgentControlling, public std::enable_shared_from_this<AgentRuntime> {
public:
  using Date = std::chrono::system_clock::time_point;
  using SteadyClock = std::chrono::steady_clock;

  // The current sensitive-app denylist (application ids); read before each input.
  using DenylistProvider = std::function<std::vector<std::string>()>;

  // The executor and, when it keeps one, the way to attach an input audit log.
  struct ExecutorParts {
    std::shared_ptr<ActionExecuting> executor;
    // Attaches the log, or detaches it given nothing; empty when the executor keeps none.
    std::function<void(std::shared_ptr<InputAuditLog>)> setAuditLog;
  };

  // The desktop's live pieces, built by the feature (or by a test).
  struct Services {
    // The planner setup for the planner settings, capture scale (unclamped)
    // and sensitive-app denylist. Called under the runtime's lock.
    std::function<AgentPlannerFactory::Setup(const VLMPlannerConfiguration&, double captureScale,
                                             const std::vector<std::string>& denylist)>
        makeSetup;
    // A settler that waits at most the given time; NoSettle is used without asking.
    std::function<std::shared_ptr<StateSettling>(std::int64_t timeoutMs)> makeSettler;
    // The executor, made once at construction and given the runtime's current
    // denylist (the provider must not outlive the runtime). Used when
    // `executor` is empty.
    std::function<ExecutorParts(DenylistProvider)> makeExecutor;
    std::shared_ptr<ActionExecuting> executor;
    std::shared_ptr<FrontmostAppProviding> frontmost;
    std::shared_ptr<ConfirmationProviding> confirmer;
    std::shared_ptr<ActionVerifying> verifier;
    // The verifier, made once at construction with the runtime's current
    // denylist; used when `verifier` is empty.
    std::function<std::shared_ptr<ActionVerifying>(DenylistProvider)> makeVerifier;
    // The owner of the window under a pointer action's points, for the gate.
    std::shared_ptr<WindowOwnerProviding> owners;
    // Names the window an action lands in for its confirmation; may be empty.
    std::shared_ptr<TargetWindowNaming> windows;
    SweepTimerFactory makeTimer;
    // Screen inventory: one observation per display in display order, captured
    // now at the scale without the denylisted windows; [] when none could be.
    std::function<std::vector<AgentObservation>(double captureScale, const std::vector<std::string>& denylist,
                                                 std::stop_token)>
        observeDisplays;
    // The desktop's windows now, the front window first.
    std::function<std::vector<WindowInfo>(std::stop_token)> listWindows;
    // A detector runner for a grounding model id, or why none can be made.
    std::function<std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError>(
        const std::string& modelID)>
        makeInventoryRunner;
    // This process, whose windows no inventory lists; 0: getpid().
    std::int32_t ownProcessID = 0;
    // Clocks; the system and steady clocks when empty.
    std::function<Date()> now;
    std::function<SteadyClock::time_point()> steadyNow;
  };

  static constexpr std::chrono::milliseconds sweepInterval{60'000};
  static constexpr int outerRounds = 100;
  static constexpr double inventoryContextMaxAge = 30;  // seconds
  static constexpr long inventoryContextMaxItems = 20;

  AgentRuntime(const AgentConfiguration& config, double captureScale, Services services);
  ~AgentRuntime() override;

  // FeatureRuntime, main thread.
  bool start() override;
  void stop() override;
  void apply(const Configuration& configuration) override;

  // The application id our own windows carry (their WM_CLASS class,
  // lower-cased): the first app a user-confirmed command may act in.
  static constexpr std::string_view ownAppID = "orvane";

  // AgentControlling.
  std::vector<ActionResult> runGoal(const std::string& goal, std::stop_token stop) override;
  std::vector<ActionResult> runGoalReporting(const std::string& goal, const StepCallback& onStep,
                                             std::stop_token stop) override;
  void abort() override;


  // The numbered inventory of every display: detections first, then the
  // visible windows, with row previews, remembered for goals and commands.
  // Nothing when no display was captured or nothing was found (logged). The
  // progress callback runs on the calling thread.
  using AgentControlling::screenInventory;
  std::optional<ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                         const ProgressCallback& onProgress,
                                                         std::stop_token stop) override;

  // A command on an item of the inventory of the last 30 s, else of a new one
  // built with the user-interface profile; under the configured gate. A
  // command the user confirmed (userConfirmedLive) is held to the configured
  // policy's mode and allowlist too, on a gate of its own, and is not asked
  // about again.
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command, std::stop_token stop) override;
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                             ScreenInventoryCommandExecution execution,
                                             std::stop_token stop) override;
  // A command on an item of the given inventory, which is neither aged nor remembered.
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                             const ScreenInventorySnapshot& snapshot,
                                             ScreenInventoryCommandExecution execution,
                                             std::stop_token stop) override;

  // A rectangle in log lines: "<minX>,<minY> <width>x<height>", each value
  // with its fraction dropped.
  struct Box {
    Rect rect;
    std::string description() const;
  };

  // The full form: planning context, another observer, an input audit log
  // for the executor (none detaches an earlier run's) and a step callback.
  std::vector<ActionResult> runGoal(const std::string& goal, const std::vector<WindowInfo>& context,
                                    std::shared_ptr<ScreenObserving> observerOverride,
                                    std::shared_ptr<InputAuditLog> auditLog,
                                    std::function<void(const AgentStep&)> onStep, std::stop_token stop);

  // Set once by the feature after construction; the runtime itself never calls it.
  std::function<void(const ModelStatus&)> onModelStatusChanged;
  // Set once before start(): takes our own windows off the screen while the
  // inventory captures the displays; none: nothing is hidden.
  std::shared_ptr<OwnWindowsHiding> ownWindows;

  // The settler's timeout for a planner model: none (NoSettle) when its
  // catalogue entry waits less than 1 ms, else the entry's timeout, 1000 ms
  // for a model the catalogue does not know.
  static std::optional<std::int64_t> settleTimeoutMs(const std::string& modelID);
  static std::optional<std::int64_t> settleTimeoutMs(const std::optional<VLMModelSpec>& spec);

  // The latest completed inventory, stored with the steady clock's time.
  void rememberInventory(ScreenInventorySnapshot snapshot);
  // The remembered inventory when it is at most `maxAge` seconds old on the
  // steady clock.
  std::optional<ScreenInventorySnapshot> recentInventorySnapshot(double maxAge) const;
  // The goal followed by the recent inventory's numbered list, or the goal.
  std::string goalWithRecentInventoryContext(const std::string& goal) const;

  // The cached detector for `modelID`, made through the services when none is
  // cached for it (replacing one made for another id); records the time of use
  // for the idle sweep, also when making fails. A failure keeps the cache.
  std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> currentInventoryRunner(
      const std::string& modelID);
  void unloadIdleInventoryRunner(const ModelLifecyclePolicy& policy, Date now);

  // Locked reads.
  std::shared_ptr<DefaultSafetyGate> currentGate() const;
  // True between stop() and the next start().
  bool isStopped() const;
  AgentPlannerFactory::Setup currentSetup() const;
  std::shared_ptr<StateSettling> currentSettler() const;
  struct InventoryState {
    std::string modelID;
    double captureScale = 1;
    std::vector<std::string> denylist;
  };
  InventoryState currentInventoryState() const;

  // A stop source for one call, stopped with the caller's token and by
  // abort()/stop(); unregisters itself when destroyed.
  class CallStop {
  public:
    CallStop(AgentRuntime& runtime, std::stop_token caller);
    ~CallStop();
    CallStop(const CallStop&) = delete;
    CallStop& operator=(const CallStop&) = delete;
    std::stop_token token() const { return source_->get_token(); }

  private:
    AgentRuntime& runtime_;
    std::shared_ptr<std::stop_source> source_;
    std::stop_callback<std::function<void()>> forward_;
  };

private:
  ActionResult performScreenInventoryAction(const ScreenInventoryCommand& command, const ScreenInventoryItem& item,
                                            ScreenInventoryCommandExecution execution, std::stop_token stop);
  // The configured gate with its kill-switch cleared, or for an action the
  // user confirmed a one-shot gate of the configured policy.
  std::shared_ptr<DefaultSafetyGate> gateForScreenInventoryExecution(ScreenInventoryCommandExecution execution) const;
  std::shared_ptr<StateSettling> makeSettler(const std::string& modelID) const;
  void sweepTick(const ModelLifecyclePolicy& policy);
  void stopAllCalls();
  Date nowDate() const;
  SteadyClock::time_point steadyNow() const;

  Services services_;
  ExecutorParts executor_;                     // fixed after construction
  std::shared_ptr<ActionVerifying> verifier_;  // fixed after construction
  const ModelLifecyclePolicy lifecyclePolicy_ = ModelLifecyclePolicy::defaultValue();
  std::unique_ptr<SweepTimer> sweepTimer_;  // main thread only

  mutable std::mutex lock_;
  std::shared_ptr<DefaultSafetyGate> _gate;
  SafetyPolicy _policy;  // the configured policy, which _gate enforces
  AgentPlannerFactory::Setup _setup;
  std::shared_ptr<StateSettling> _settler;
  std::string _groundingModelID;
  double _captureScale = 1;
  std::vector<std::string> _sensitiveDenylist;
  std::shared_ptr<LocateAnythingRunning> _inventoryRunner;
  std::optional<std::string> _inventoryRunnerModelID;
  std::optional<Date> _lastInventoryRunnerUsedAt;
  std::optional<ScreenInventorySnapshot> _lastInventorySnapshot;
  std::optional<SteadyClock::time_point> _lastInventoryAt;
  std::vector<std::weak_ptr<std::stop_source>> _calls;
  bool _stopped = false;  // between stop() and the next start()
};

}  // namespace orvane
