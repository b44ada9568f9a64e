#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "OrvaneKit/Actions/AgentAction.h"

namespace orvane {

// A verifier's answer: whether the expected effect is visible, and what it saw
// (the loop hands that to the planner as ground truth).
struct ActionVerification {
  bool confirmed = false;
  std::string state;

  bool operator==(const ActionVerification&) const = default;
};

// Checks whether an executed action had its effect.
class ActionVerifying {
public:
  ActionVerifying() = default;
  virtual ~ActionVerifying() = default;
  ActionVerifying(const ActionVerifying&) = delete;
  ActionVerifying& operator=(const ActionVerifying&) = delete;

  // Nothing when this action cannot be judged; confirmed false when the effect
  // is missing. The loop always passes `executed` true. Called off the main thread.
  virtual std::optional<ActionVerification> verify(const AgentAction& action, bool executed,
                                                   std::stop_token stop) = 0;
};

// Never judges: the loop then never repeats an action.
class NoActionVerification final : public ActionVerifying {
public:
  std::optional<ActionVerification> verify(const AgentAction&, bool, std::stop_token) override {
    return std::nullopt;
  }
};

}  // namespace orvane
