/*
 * Stands in for what a coordinator works with: the fakes record each request they are built to
 * track and answer with values the test has set. Permissions, store and feature runtimes write to
 * one shared CallLog, so a test can check order across them, while alerts, panel and overlay keep
 * plain lists of their own without a lock. Agent goals and inventory builds block in a Gate, which
 * lets a test look at the state in the middle of the work before opening it or firing the stop
 * token. The log is held by reference and must outlive the fakes that use it.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneApp/ScreenInventoryPresenting.h"
#include "OrvaneKit/Accessibility/PermissionChecking.h"
#include "OrvaneKit/Config/ConfigurationStoring.h"
#include "OrvaneKit/Features/AgentControlling.h"
#include "OrvaneKit/Features/WindowSearchControlling.h"

namespace orvane::test {

// A log of calls from any thread.
class CallLog {
public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so a test can walk it while other threads go on adding.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // The comparison adds 1 or 0 and needs the whole text to match: after "goal tidy", count("goal
    // tidy") is 1 and count("goal") is 0.
    for (const auto& c : calls_) n += c == call;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Permissions as the test sets them; a request answers what is granted then.
class FakePermissions final : public PermissionChecking {
public:
  explicit FakePermissions(CallLog& log) : log_(log) {}
  void set(PermissionStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  PermissionStatus current() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // Logs before it answers. current() locks `mutex_` itself, so the lock must not already be held
  // here: std::mutex can't be taken twice by one thread.
  bool requestAccessibility() override {
    log_.add("requestAccessibility");
    return current().accessibility();
  }
  // Answers at once and ignores the stop token; asking never changes the status, only set() does.
  bool request(Permission permission, std::stop_token) override {
    log_.add("request " + std::string(toString(permission)));
    return current().isGranted(permission);
  }

private:
  CallLog& log_;
  mutable std::mutex mutex_;
  PermissionStatus status_;
};

// A store in memory that may be told to fail.
class MemoryStore final : public ConfigurationStoring {
public:
  explicit MemoryStore(CallLog& log) : log_(log) {}
  // Gives a default Configuration until something is saved. Loads and resets leave no entry in the
  // log.
  Configuration load() override { return saved.value_or(Configuration{}); }
  std::expected<void, ConfigurationStoreError> save(const Configuration& configuration) override {
    log_.add("save");
    // Checked after logging and before writing, so a failed save still counts as a call and leaves
    // the earlier `saved` untouched. The failure repeats on every save until the test clears it.
    if (failure) return std::unexpected(*failure);
    saved = configuration;
    return {};
  }
  void reset() override { saved.reset(); }

  std::optional<Configuration> saved;
  std::optional<ConfigurationStoreError> failure;

private:
  CallLog& log_;
};

// Alerts answered from a script (the first button when it runs out).
class FakeAlerts final : public AlertPresenting {
public:
  int present(const Alert& alert) override {
    shown.push_back(alert);
    // With answers {1, 0} the first two alerts return 1 and 0, and later ones return 0. The alert
    // is kept in `shown` either way.
    if (answers.empty()) return 0;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<Alert> shown;
  std::deque<int> answers;
};

class FakePanel final : public ScreenInventoryPanelPresenting {
public:
  void showLoading(const std::string& status) override { calls.push_back("loading " + status); }
  void showProgress(const ScreenInventoryProgress& progress) override { calls.push_back("progress " + progress.title); }
  // `visible` changes only here and in hide(); the other calls add their text and leave it as it
  // was.
  void setStatus(const std::string& status, bool loading) override {
    calls.push_back("status " + status + (loading ? " (loading)" : ""));
    visible = true;
  }
  void show(const ScreenInventorySnapshot& snapshot) override {
    calls.push_back("show " + std::to_string(snapshot.items.size()) + " items");
  }
  void hide() override {
    calls.push_back("hide");
    visible = false;
  }
  std::vector<std::string> calls;
  bool visible = false;
};

class FakeOverlay final : public ScreenInventoryOverlayPresenting {
public:
  void show(const ScreenInventorySnapshot& snapshot, double seconds) override {
    // The cast drops the fraction, so 2.9 seconds is recorded as "2s".
    calls.push_back("show " + std::to_string(snapshot.items.size()) + " for " + std::to_string(int(seconds)) + "s");
  }
  void hide() override { calls.push_back("hide"); }
  std::vector<std::string> calls;
};

// A gate a worker waits at until the test opens it or the stop token fires.
class Gate {
public:
  // True when opened, false when stopped.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // The wait returns the predicate's value, so an opening that is already there wins over a
    // stop: the result is false only if the token fired and `open_` is still 0.
    bool opened = changed_.wait(lock, stop, [&] { return open_ > 0; });
    // Each pass uses up one opening. With two workers waiting and one openOnce(), both wake, the
    // first to get the lock goes through and the other sees 0 and waits on.
    if (opened) --open_;
    --waiting_;
    return opened;
  }
  // Openings are counted and kept: two calls before anyone waits let the next two waits return at
  // once.
  void openOnce() {
    std::lock_guard lock(mutex_);
    ++open_;
    changed_.notify_all();
  }
  // Lets a test learn that a worker has really reached the gate before it opens or cancels.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

private:
  mutable std::mutex mutex_;
  // The _any variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any changed_;
  int open_ = 0;
  int waiting_ = 0;
};

// A plain feature runtime (dictation).
class FakeRuntime : public FeatureRuntime {
public:
  FakeRuntime(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}
  bool start() override {
    log_.add(name_ + " start");
    return true;
  }
  void stop() override { log_.add(name_ + " stop"); }
  void apply(const Configuration&) override { log_.add(name_ + " apply"); }

protected:
  std::string name_;
  CallLog& log_;
};

class FakeWindowSearch final : public WindowSearchControlling {
public:
  explicit FakeWindowSearch(CallLog& log) : log_(log) {}
  // Starting, stopping and applying leave no log entry here, so a test can see only searches,
  // warming and cancels.
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  bool searchAndAct(const std::string& query, WindowSearchInput input, std::stop_token) override {
    log_.add("search " + query + " (" + std::string(toString(input)) + ")");
    return true;
  }
  void warm() override { log_.add("warm"); }
  void cancelInFlight() override { log_.add("cancelInFlight"); }

private:
  CallLog& log_;
};

class FakeAgent final : public AgentControlling {
public:
  explicit FakeAgent(CallLog& log) : log_(log) {}
  bool start() override { return true; }
  void stop() override { log_.add("agent stop"); }
  void apply(const Configuration&) override {}

  std::vector<ActionResult> runGoal(const std::string& goal, std::stop_token stop) override {
    // Logged before blocking, so the goal shows in the log while it is still held at the gate.
    log_.add("goal " + goal);
    // An opened gate gives "did " plus the goal with both flags true; a stop gives "stopped " plus
    // the goal with both false.
    bool finished = goals.wait(stop);
    return {ActionResult{finished, finished, (finished ? "did " : "stopped ") + goal}};
  }
  // Sends `stepsToReport` first, as the goal loop would while it works.
  std::vector<ActionResult> runGoalReporting(const std::string& goal, const StepCallback& onStep,
                                             std::stop_token stop) override {
    if (onStep) {
      // Every step is sent on the calling thread before the gate is reached. The list has no lock,
      // so fill it before the goal starts.
      for (const AgentStep& step : stepsToReport) onStep(step);
    }
    return runGoal(goal, std::move(stop));
  }
  void abort() override { log_.add("abort"); }

  std::optional<ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                         const ProgressCallback& onProgress,
                                                         std::stop_token stop) override {
    // Takes its own number from the atomic counter, starting at 1, so progress texts stay tied to
    // their build even when a second one starts meanwhile.
    int build = ++builds;
    log_.add("inventory " + profile.id);
    {
      // The lock ends with this block: holding it through the callback or the gate would keep
      // another build from recording its profile.
      std::lock_guard lock(mutex_);
      profiles.push_back(profile);
    }
    if (onProgress) onProgress(ScreenInventoryProgress("step of build " + std::to_string(build), "", 1, 2));
    if (!inventories.wait(stop)) {
      // A late step of a cancelled build, still sent.
      if (onProgress) onProgress(ScreenInventoryProgress("late step of build " + std::to_string(build), "", 2, 2));
      return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    ScreenInventorySnapshot snapshot;
    // The items are default-made; only their number carries meaning.
    snapshot.items.resize(static_cast<std::size_t>(itemsPerBuild));
    return snapshot;
  }
  using AgentControlling::performScreenInventoryCommand;
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                             ScreenInventoryCommandExecution execution, std::stop_token) override {
    log_.add("command " + std::to_string(command.itemNumber) + " " + executionName(execution));
    return commandResult;
  }
  // Logs "panel command" where the overload without a snapshot logs "command", which shows the
  // route taken. The snapshot itself is ignored.
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot&,
                                             ScreenInventoryCommandExecution execution, std::stop_token) override {
    log_.add("panel command " + std::to_string(command.itemNumber) + " " + executionName(execution));
    return commandResult;
  }

  Gate goals;
  std::vector<AgentStep> stepsToReport;
  Gate inventories;
  std::atomic<int> builds{0};
  std::vector<LocateAnythingInventoryProfile> profiles;  // under mutex_, one per build
  int itemsPerBuild = 3;
  ActionResult commandResult{true, true, "clicked"};

private:
  static std::string executionName(ScreenInventoryCommandExecution execution) {
    return execution == ScreenInventoryCommandExecution::userConfirmedLive ? "userConfirmedLive" : "configuredPolicy";
  }
  CallLog& log_;
  std::mutex mutex_;
};

}  // namespace orvane::test
