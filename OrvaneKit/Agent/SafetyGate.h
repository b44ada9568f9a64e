#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Agent/SafetyPolicy.h"

namespace orvane {

// What the caller knows for one evaluation. Time is steady-clock time, so a
// wall clock stepping backwards cannot stall the rate limit.
struct GateContext {
  std::optional<std::string> frontmostBundleID;  // absent when the caller cannot tell
  std::int64_t stepsTaken = 0;                   // steps already taken toward the goal
  std::chrono::steady_clock::time_point now;
  // The owners of the topmost windows under the action's points (see
  // `ownerPoints`), one entry per point, an unknown owner as nothing. Absent
  // when the caller has no way to tell; the frontmost application then stands
  // for every action.
  std::optional<std::vector<std::optional<std::string>>> windowOwners;

  bool operator==(const GateContext&) const = default;
};

// The points whose windows a pointer action lands in: one for the clicks and
// scroll, both ends of a drag, none for every other action.
std::vector<Point> ownerPoints(const AgentAction& action);

// The gate's answer about one action.
struct GateDecision {
  struct DryRun {
    std::string preview;
    bool operator==(const DryRun&) const = default;
  };
  struct NeedsConfirmation {
    std::string prompt;
    bool operator==(const NeedsConfirmation&) const = default;
  };
  struct Deny {
    std::string reason;
    bool operator==(const Deny&) const = default;
  };
  struct Allow {
    bool operator==(const Allow&) const = default;
  };

  std::variant<DryRun, NeedsConfirmation, Deny, Allow> value;

  static GateDecision dryRun(std::string preview) { return {DryRun{std::move(preview)}}; }
  static GateDecision needsConfirmation(std::string prompt) { return {NeedsConfirmation{std::move(prompt)}}; }
  static GateDecision deny(std::string reason) { return {Deny{std::move(reason)}}; }
  static GateDecision allow() { return {Allow{}}; }

  bool operator==(const GateDecision&) const = default;
};

// Decides about every action the agent wants to carry out and holds the
// kill-switch. Shared between the loop, the runtime and the main thread.
class SafetyGate {
public:
  SafetyGate() = default;
  virtual ~SafetyGate() = default;
  SafetyGate(const SafetyGate&) = delete;
  SafetyGate& operator=(const SafetyGate&) = delete;

  // The mode of the policy in force. Any thread.
  virtual ExecutionMode mode() const = 0;
  // The policy's least interval between automatic allows. Any thread.
  virtual std::int64_t minInterActionMs() const = 0;
  // Preview, confirm, refuse or allow. Never fails. Any thread.
  virtual GateDecision evaluate(const AgentAction& action, const GateContext& context) = 0;
  // Trips the kill-switch: every later evaluation is refused. Any thread.
  virtual void abort(const std::string& reason) = 0;
  virtual bool isAborted() const = 0;
  // Clears the kill-switch and forgets the last automatic allow.
  virtual void reset() = 0;
};

class DefaultSafetyGate final : public SafetyGate {
public:
  explicit DefaultSafetyGate(const SafetyPolicy& policy);

  ExecutionMode mode() const override;
  std::int64_t minInterActionMs() const override;
  GateDecision evaluate(const AgentAction& action, const GateContext& context) override;
  // Logs "kill-switch tripped: <reason>" after releasing the lock.
  void abort(const std::string& reason) override;
  bool isAborted() const override;
  void reset() override;

  // Takes the validated policy; the kill-switch and the last automatic allow stay.
  void updatePolicy(const SafetyPolicy& policy);

  // The time of the last automatic allow, if one is remembered.
  std::optional<std::chrono::steady_clock::time_point> lastAutomaticAllow() const;

  // "Allow: <description>?", behind "⚠️ destructive — " for a high-risk action.
  static std::string confirmPrompt(const AgentAction& action);

private:
  GateDecision evaluateLocked(const AgentAction& action, const GateContext& context);

  mutable std::mutex mutex_;
  SafetyPolicy policy_;
  std::optional<std::chrono::steady_clock::time_point> lastActionAt_;
  bool aborted_ = false;
};

}  // namespace orvane
