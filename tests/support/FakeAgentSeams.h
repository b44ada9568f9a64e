#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Agent/AgentSeams.h"
#include "OrvaneKit/Agent/ComputerUseAgent.h"

namespace orvane::test {

// A planner scripted per round: each call takes the next plan or failure; an
// empty plan once the script runs out. Records what it was given.
class ScriptedPlanner final : public ActionPlanning {
public:
  explicit ScriptedPlanner(std::vector<PlanResult> script) : script_(script.begin(), script.end()) {}

  using ActionPlanning::plan;
  PlanResult plan(const std::string& goal, const AgentObservation&, const std::vector<WindowInfo>& context,
                  std::stop_token) override {
    return plan(goal, AgentObservation{}, context, std::nullopt, {});
  }
  PlanResult plan(const std::string& goal, const AgentObservation&, const std::vector<WindowInfo>& context,
                  const std::optional<OutcomeFeedback>& outcome, std::stop_token) override {
    std::lock_guard lock(mutex_);
    goals.push_back(goal);
    outcomes.push_back(outcome);
    contextSizes.push_back(context.size());
    if (script_.empty()) return std::vector<AgentAction>{};
    PlanResult next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  void beginGoal(const std::string& goal) override {
    std::lock_guard lock(mutex_);
    calls.push_back("begin " + goal);
  }
  void endGoal() override {
    std::lock_guard lock(mutex_);
    calls.push_back("end");
  }

  std::vector<std::string> goals;
  std::vector<std::optional<OutcomeFeedback>> outcomes;
  std::vector<std::size_t> contextSizes;
  std::vector<std::string> calls;  // "begin <goal>", "end"

private:
  std::mutex mutex_;
  std::deque<PlanResult> script_;
};

// Answers from a script, one per call; nothing once it runs out. `onVerify`
// runs before answering (a test trips the kill-switch there).
class ScriptedVerifier final : public ActionVerifying {
public:
  explicit ScriptedVerifier(std::vector<std::optional<ActionVerification>> script)
      : script_(script.begin(), script.end()) {}
  std::optional<ActionVerification> verify(const AgentAction& action, bool executed, std::stop_token) override {
    verified.push_back({action, executed});
    if (onVerify) onVerify();
    if (script_.empty()) return std::nullopt;
    auto next = script_.front();
    if (script_.size() > 1 || !repeatLast) script_.pop_front();
    return next;
  }
  bool repeatLast = false;  // keep answering the last entry
  std::function<void()> onVerify;
  std::vector<std::pair<AgentAction, bool>> verified;

private:
  std::deque<std::optional<ActionVerification>> script_;
};

class RecordingSettler final : public StateSettling {
public:
  void settle(const AgentAction& after, std::stop_token) override { settled.push_back(after); }
  std::vector<AgentAction> settled;
};

// Owners by point; unknown points have none. Records every question.
class RecordingOwnerProvider final : public WindowOwnerProviding {
public:
  std::optional<std::string> windowOwner(Point at) override {
    asked.push_back(at);
    for (const auto& [point, owner] : owners) {
      if (point == at) return owner;
    }
    return fallback;
  }
  std::vector<std::pair<Point, std::string>> owners;
  std::optional<std::string> fallback;
  std::vector<Point> asked;
};

// Scripted answers (the last repeats), with a hook run before answering.
class ScriptedConfirmer final : public ConfirmationProviding {
public:
  explicit ScriptedConfirmer(bool answer) : answer(answer) {}
  bool confirm(const std::string& prompt, std::stop_token) override {
    prompts.push_back(prompt);
    if (onConfirm) onConfirm();
    return answer;
  }
  bool answer;
  std::function<void()> onConfirm;
  std::vector<std::string> prompts;
};

// A steady clock that only moves when told to.
class FakeSteadyClock {
public:
  std::chrono::steady_clock::time_point now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
};

// Records every sleep and advances the fake clock by it; `onSleep` runs first
// (a test trips the kill-switch or requests a stop there).
class RecordingSleeper {
public:
  explicit RecordingSleeper(FakeSteadyClock& clock) : clock_(clock) {}
  ComputerUseAgent::Sleep function() {
    return [this](std::chrono::nanoseconds d, std::stop_token) {
      slept.push_back(d);
      if (onSleep) onSleep();
      clock_.advance(d);
    };
  }
  std::vector<std::chrono::nanoseconds> slept;
  std::function<void()> onSleep;

private:
  FakeSteadyClock& clock_;
};

}  // namespace orvane::test
