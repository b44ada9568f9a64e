/*
 * Drives one goal from first look to final result: each round observes the screen, asks the
 * planner for actions and passes them one by one through the stop checks, the gate, confirmation,
 * execution and verification. The state of a goal lives in a Run object made afresh for each call,
 * and handlers steer the loop by returning whether to go on with the next action, start a new
 * round or end. What happened to the latest action is kept as feedback and given to the planner in
 * the next round. Stop requests are looked at again after waits and dialogs, because either may
 * arrive meanwhile. Refusals and failures are appended as results rather than thrown.
 */
#include "OrvaneKit/Agent/ComputerUseAgent.h"

#include <fmt/format.h>

#include "OrvaneKit/Agent/ConfirmationTarget.h"
#include "OrvaneKit/Inference/InferenceFailureDescription.h"
#include "OrvaneKit/Support/Clock.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// Counts failures in a row, as a successful plan sets the counter back to zero. The step texts
// write "/2" and "/3" out literally, so changing either limit means changing those texts too.
constexpr int kMaxPlannerRetries = 2;
// Used for two separate limits: how often the planner may propose the same action in a row, and
// how often an action is repeated when verification does not confirm it.
constexpr int kMaxRepeats = 3;

// The last branch stands for every alternative not named before it, so a new kind of decision
// needs its own branch or it will be reported as "allow".
std::string label(const GateDecision& decision) {
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, GateDecision::DryRun>) return "dry-run (" + d.preview + ")";
        else if constexpr (std::is_same_v<T, GateDecision::NeedsConfirmation>) return "needs-confirmation";
        else if constexpr (std::is_same_v<T, GateDecision::Deny>) return "deny (" + d.reason + ")";
        else return "allow";
      },
      decision.value);
}

// The preview as log lines write it: typed text may hold a password taken
// from the goal, so it is private unless private logging is on.
std::string logPreview(const AgentAction& action) {
  if (const auto* t = std::get_if<AgentAction::TypeText>(&action.value)) {
    return "type \"" + Log::redacted(AgentAction::redactedPreview(t->text, 24)) + "\"" +
           (t->pressEnter ? " then ⏎" : "");
  }
  return action.previewDescription();
}


// Only unreadable tool output and coordinates out of bounds qualify, mistakes a model may correct
// after a fresh look. Every other failure, transport errors included, ends the run at once.
bool isRetried(const InferenceFailure& failure) {
  const auto* error = std::get_if<PlanningError>(&failure);
  return error != nullptr && (error->code == PlanningError::Code::malformedToolOutput ||
                              error->code == PlanningError::Code::coordinatesOutOfBounds);
}

}  // namespace

// A failure that is not an OpenAIClientError leaves the deadline empty, so http is known to be
// non-null once the early return has been passed.
std::optional<std::string> ComputerUseAgent::plannerStoppedAnswering(const InferenceFailure& failure) {
  const auto* http = std::get_if<OpenAIClientError>(&failure);
  const auto deadline = http != nullptr ? http->missedDeadline() : std::nullopt;
  if (!deadline) return std::nullopt;
  switch (*deadline) {
    case OpenAIClientError::noFirstByte:
      if (http->deadlineSeconds) {
        // The {:g} format drops trailing zeros: 30.0 reads "30 s" and 2.5 reads "2.5 s".
        return fmt::format("the planner stopped answering: nothing for {:g} s", *http->deadlineSeconds);
      }
      return "the planner stopped answering: nothing came in time";
    case OpenAIClientError::stalled: return "the planner stopped answering: its reply stalled";
    default: return "the planner stopped answering: its reply ran past the time limit";
  }
}

// The working state of a single goal. It keeps references to the seams and the context, so it must
// not outlive the call that created it; run() holds it on the stack.
class ComputerUseAgent::Run {
public:
  Run(const Seams& seams, const std::vector<WindowInfo>& context, std::stop_token stop)
      : s_(seams), context_(context), stop_(std::move(stop)) {}

  std::vector<ActionResult> execute(const std::string& goal, int outerRounds);

private:
  // nextRound drops the rest of the plan and observes again, whereas endRun also leaves the round
  // loop.
  enum class Next { nextAction, nextRound, endRun };

  void send(AgentStep::Observed e) { sendStep({std::move(e)}); }
  void send(AgentStep::Planned e) { sendStep({std::move(e)}); }
  void send(AgentStep::PlannerFailed e) { sendStep({std::move(e)}); }
  void send(AgentStep::Gated e) { sendStep({std::move(e)}); }
  void send(AgentStep::Verified e) { sendStep({std::move(e)}); }
  void send(AgentStep::Finished e) { sendStep({std::move(e)}); }
  void sendStep(const AgentStep& step) {
    if (s_.onStep) s_.onStep(step);
  }

  // The gate's context and the pacing arithmetic both read this clock, so an injected one controls
  // them together.
  Clock::time_point now() const { return s_.now ? s_.now() : Clock::now(); }

  // Planning failures: true when the run goes on with the next round.
  bool plannerFailed(const InferenceFailure& failure);
  Next handle(const AgentAction& action);
  Next verifyAndRepeat(const AgentAction& action, std::optional<ActionVerification> v, ActionResult last);

  // The stop checks added around waits and before every execution: the
  // kill-switch first, then the caller's stop request.
  std::optional<std::string> stopNote() const {
    if (s_.gate->isAborted()) return "aborted (kill-switch)";
    if (stop_.stop_requested()) return "aborted (cancelled)";
    return std::nullopt;
  }
  // Returns endRun so that handlers can record the note and leave in one statement. Code in the
  // round loop and plannerFailed() ignores the value and leaves in its own way.
  Next endWith(std::string note) {
    results_.push_back(ActionResult::blocked(std::move(note)));
    return Next::endRun;
  }

  void pace();
  GateContext gateContext(const AgentAction& action);
  ActionResult executeAndSettle(const AgentAction& action);

  const Seams& s_;
  const std::vector<WindowInfo>& context_;
  std::stop_token stop_;

  std::vector<ActionResult> results_;
  // Counts attempts, not successes: dry runs, executions that did nothing and repeats are
  // included. The gate sees it in its context, and plannerFailed() uses it to tell whether the
  // model has acted yet.
  std::int64_t steps_ = 0;
  // Empty until an action has really been executed, so the first one is never delayed.
  std::optional<Clock::time_point> lastExecution_;
  // The last planned action with an OS effect and how often it came in a row. Both survive from
  // round to round, which is how a planner proposing the same step again and again is noticed.
  std::optional<AgentAction> repeatAction_;
  int repeatCount_ = 0;
  // Set only by a confirmed verification and cleared by a dry run, an execution that did nothing
  // or an outcome that was not confirmed.
  std::optional<AgentAction> verifiedAction_;
  // Holds just the latest outcome, since each handled action overwrites it. After a plan of three
  // completed actions the planner hears about the third.
  std::optional<OutcomeFeedback> feedback_;
  int plannerRetries_ = 0;
};

std::vector<ActionResult> ComputerUseAgent::Run::execute(const std::string& goal, int outerRounds) {
  // Every goal starts from an open gate: a kill-switch tripped for an earlier
  // goal does not carry over. An abort that lands while this goal is starting
  // still ends it, through the run's stop token, which the runtime's abort
  // requests as well.
  s_.gate->reset();
  Log::agent().info("agent run start: goal={} mode={}", Log::redacted(goal), toString(s_.gate->mode()));
  // Paired with endGoal() after the loop. The loop is left by break and not by return, so that
  // both endGoal() and the Finished event are reached.
  s_.planner->beginGoal(goal);

  for (int round = 0; round < outerRounds; ++round) {
    if (auto note = stopNote()) {
      endWith(*note);
      break;
    }
    const std::optional<AgentObservation> observation = s_.observer->observe(stop_);
    if (!observation) {
      endWith("no observation available");
      break;
    }
    send(AgentStep::Observed{observation->pixelSize, static_cast<std::int64_t>(context_.size())});

    const PlanResult plan = s_.planner->plan(goal, *observation, context_, feedback_, stop_);
    if (!plan) {
      // Going on still uses up one of the outer rounds, so retries share the round budget with
      // ordinary planning.
      if (plannerFailed(plan.error())) continue;
      break;
    }
    plannerRetries_ = 0;
    AgentStep::Planned planned;
    for (const AgentAction& action : *plan) planned.previews.push_back(action.displayDescription());
    send(std::move(planned));
    // An empty plan ends the run without adding a result; the Planned event with no previews has
    // already been sent.
    if (plan->empty()) break;

    Next next = Next::nextRound;
    for (const AgentAction& action : *plan) {
      next = handle(action);
      if (next != Next::nextAction) break;
    }
    if (next == Next::endRun) break;
  }

  s_.planner->endGoal();
  Log::agent().info("agent run end: {} results, {} executed/attempted steps", results_.size(), steps_);
  send(AgentStep::Finished{steps_, static_cast<std::int64_t>(results_.size())});
  // A member is not moved implicitly on return, hence the std::move. It comes after the last reads
  // of the size, and the Run is not used again.
  return std::move(results_);
}

bool ComputerUseAgent::Run::plannerFailed(const InferenceFailure& failure) {
  // A request cut short by a stop reads as the stop, whatever error the
  // transport made of it (a cancelled HTTP exchange is a transport error), and
  // one cut short by the kill-switch as the kill-switch.
  if (std::holds_alternative<Cancelled>(failure) || stop_.stop_requested() || s_.gate->isAborted()) {
    // When both stops apply, the kill-switch is the one named, the same precedence as in
    // stopNote().
    endWith(s_.gate->isAborted() ? "aborted (kill-switch)" : "aborted (cancelled)");
    return false;
  }
  // A model that has acted and then answers in words, with no action, has
  // finished: its words are the result. Before any step such a reply is
  // still a planner error, retried like any unreadable reply.
  if (const auto* error = std::get_if<PlanningError>(&failure); error && error->words && steps_ > 0) {
    const std::string words(trimWhitespaceAndNewlines(*error->words));
    if (!words.empty()) {
      const AgentAction done = AgentAction::done(words);
      // Sent so that listeners see the closing words as a plan consisting of a done action,
      // although the planner returned an error.
      send(AgentStep::Planned{{done.previewDescription()}});
      Log::agent().info("planner answered in words after {} steps — taken as done", steps_);
      results_.push_back(ActionResult{true, false, done.previewDescription()});
      return false;
    }
  }
  const std::string text = description(failure);
  // A planner that sends nothing, or trickles its reply without end, is not
  // asked again: the goal ends with what happened.
  if (auto stopped = ComputerUseAgent::plannerStoppedAnswering(failure)) {
    send(AgentStep::PlannerFailed{text});
    endWith(*stopped);
    return false;
  }
  // With failures in a row the first is retry 1 and the second retry 2; the third finds the
  // counter at 2, falls through and ends the run as persistent after 2 retries.
  if (isRetried(failure) && plannerRetries_ < kMaxPlannerRetries) {
    const int n = ++plannerRetries_;
    send(AgentStep::PlannerFailed{text + " — retry " + std::to_string(n) + "/2"});
    Log::agent().info("recoverable planner error (retry {}/{}) — re-observing", n, kMaxPlannerRetries);
    // Replaces the feedback about the last action, so that the next planning turn learns why its
    // previous answer was rejected.
    feedback_ = OutcomeFeedback{"planner: " + text, false,
                                "the previous plan failed (" + text +
                                    ") — re-observe and choose a valid action with coordinates INSIDE the captured "
                                    "screen",
                                false, std::nullopt};
    return true;
  }
  send(AgentStep::PlannerFailed{text});
  if (isRetried(failure)) {
    endWith("planner error: " + text + " (persistent after " + std::to_string(plannerRetries_) + " retries)");
  } else {
    endWith("planner error: " + text);
  }
  return false;
}

// Waits out the rest of the gate's minimum interval. With 500 ms and an execution 0.2 s ago, 0.5 -
// 0.2 leaves 0.3 s, or 300000000 ns. A stop request can cut the wait short, so callers check for
// stops again afterwards.
void ComputerUseAgent::Run::pace() {
  const std::int64_t interval = s_.gate->minInterActionMs();
  if (interval <= 0 || !lastExecution_) return;
  const double elapsed = std::chrono::duration<double>(now() - *lastExecution_).count();
  const double remaining = static_cast<double>(interval) / 1000 - elapsed;
  if (remaining <= 0) return;
  const auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(remaining * 1e9));
  if (s_.sleep) {
    s_.sleep(duration, stop_);
  } else {
    // The namespace is needed because inside this class plain Clock means the steady clock alias.
    orvane::Clock::system().sleepFor(duration, stop_);
  }
}

// Built anew for every gate decision, since the frontmost application, the step count and the time
// may all have changed since the last one.
GateContext ComputerUseAgent::Run::gateContext(const AgentAction& action) {
  GateContext context{s_.frontmost->frontmostBundleID(), steps_, now(), std::nullopt};
  if (s_.owners) {
    const std::vector<Point> points = ownerPoints(action);
    if (!points.empty()) {
      std::vector<std::optional<std::string>> owners;
      // One entry per point, in the order of the points, empty where no owner was found. The whole
      // list stays unset when there is no lookup or the action has no points.
      for (Point p : points) owners.push_back(s_.owners->windowOwner(p));
      context.windowOwners = std::move(owners);
    }
  }
  return context;
}

ActionResult ComputerUseAgent::Run::executeAndSettle(const AgentAction& action) {
  ActionResult result = s_.executor->execute(action, stop_);
  ++steps_;
  results_.push_back(result);
  if (result.executed) {
    // Stamped before settling, so the time spent settling counts towards the pacing interval. An
    // attempt that executed nothing leaves the stamp alone.
    lastExecution_ = now();
    if (action.benefitsFromSettle()) s_.settler->settle(action, stop_);
  }
  return result;
}

// Takes one planned action through its checks in a fixed order, cheapest refusals first; the gate
// is asked only once the action is neither a completion, a hopeless repetition nor already
// verified.
ComputerUseAgent::Run::Next ComputerUseAgent::Run::handle(const AgentAction& action) {
  const std::string preview = action.displayDescription();
  // 1. Stop requests. This check keeps one note for both.
  if (s_.gate->isAborted() || stop_.stop_requested()) return endWith("aborted (kill-switch)");

  // 2. Completion; the rest of the plan is not looked at.
  if (const auto* done = std::get_if<AgentAction::Done>(&action.value)) {
    results_.push_back(ActionResult{done->goalReached, false, "done — " + done->reason});
    return Next::endRun;
  }

  // 3. No progress: the same action a fourth time in a row. wait leaves the count alone.
  if (action.hasOSEffect()) {
    // The first proposal sets the count to 1, the second and third raise it to 2 and 3, and the
    // fourth makes it 4 and stops the run. A different action with an OS effect starts again at 1.
    // This comes before the check for verified actions, so a planner that keeps proposing a
    // finished step is stopped as well.
    if (repeatAction_ == action) {
      ++repeatCount_;
      if (repeatCount_ > kMaxRepeats) {
        send(AgentStep::Gated{preview, "no-progress stop"});
        results_.push_back(ActionResult::blocked("no progress — repeated " + preview + " ×" +
                                                 std::to_string(repeatCount_) + " (target not responding)"));
        Log::agent().info("no-progress stop: {} ×{}", logPreview(action), repeatCount_);
        return Next::endRun;
      }
    } else {
      repeatAction_ = action;
      repeatCount_ = 1;
    }
  }

  // 4. Already done and verified: not repeated.
  if (verifiedAction_ == action) {
    send(AgentStep::Gated{preview, "skip (already done)"});
    results_.push_back(ActionResult{true, false, "already done (verified) — not repeated"});
    feedback_ = OutcomeFeedback{preview, false, "already completed earlier; its effect is present", true, std::nullopt};
    Log::agent().info("dedup skip (verified already done): {}", logPreview(action));
    return Next::nextAction;
  }

  // 5. Pacing between executions, then a fresh look at the stop requests.
  if (action.hasOSEffect()) {
    // Done before the gate is asked, so that the context it judges describes the moment after the
    // wait.
    pace();
    if (auto note = stopNote()) return endWith(*note);
  }

  // 6–7. The gate.
  const GateDecision decision = s_.gate->evaluate(action, gateContext(action));
  send(AgentStep::Gated{preview, label(decision)});

  // 8. By decision.
  if (const auto* deny = std::get_if<GateDecision::Deny>(&decision.value)) {
    // A denial ends the whole run, unlike a dry run, which lets the remaining actions be shown.
    results_.push_back(ActionResult::blocked(deny->reason));
    Log::agent().info("denied: {} — {}", deny->reason, logPreview(action));
    return Next::endRun;
  }
  if (const auto* dry = std::get_if<GateDecision::DryRun>(&decision.value)) {
    // Counted although nothing was performed, so the step count the gate sees also grows in a dry
    // run.
    ++steps_;
    const std::string note = "dry-run: " + dry->preview;
    Log::agent().info("action: {} → {} ({})", logPreview(action), "no-op", "dry-run: " + logPreview(action));
    results_.push_back(ActionResult::blocked(note));
    feedback_ = OutcomeFeedback{preview, false, note, std::nullopt, std::nullopt};
    verifiedAction_.reset();
    return Next::nextAction;
  }
  if (const auto* ask = std::get_if<GateDecision::NeedsConfirmation>(&decision.value)) {
    // The answer is looked at only after the stop check, so a dialog closed because of a stop is
    // reported as the stop and not as the user declining.
    const bool approved = s_.confirmer->confirm(promptWithTarget(ask->prompt, action, s_.windows.get()), stop_);
    // The kill-switch may have been tripped while the dialog was open.
    if (auto note = stopNote()) return endWith(*note);
    if (!approved) {
      results_.push_back(ActionResult::blocked("declined: " + preview));
      Log::agent().info("user declined: {}", logPreview(action));
      return Next::endRun;
    }
  }

  // 9. Execute.
  if (auto note = stopNote()) return endWith(*note);
  const ActionResult result = executeAndSettle(action);
  Log::agent().info("action: {} → {} ({})", logPreview(action), result.executed ? "executed" : "no-op", result.note);
  // Nothing happened on the screen, so there is nothing to verify; the executor's note goes to the
  // planner and the plan continues.
  if (!result.executed) {
    feedback_ = OutcomeFeedback{preview, false, result.note, std::nullopt, std::nullopt};
    verifiedAction_.reset();
    return Next::nextAction;
  }
  std::optional<ActionVerification> v = s_.verifier->verify(action, true, stop_);
  return verifyAndRepeat(action, std::move(v), result);
}

// Concludes an executed action or repeats it until it is confirmed. The verification v and the
// result in last always belong to the most recent execution, so the feedback describes the final
// attempt.
ComputerUseAgent::Run::Next ComputerUseAgent::Run::verifyAndRepeat(const AgentAction& action,
                                                                   std::optional<ActionVerification> v,
                                                                   ActionResult last) {
  const std::string preview = action.displayDescription();
  int repeats = 0;
  while (true) {
    // 10.1 The verifier cannot judge this action.
    if (!v) {
      feedback_ = OutcomeFeedback{preview, last.executed, last.note, std::nullopt, std::nullopt};
      verifiedAction_.reset();
      return Next::nextAction;
    }
    // 10.2 An answer to conclude with.
    if (v->confirmed || repeats >= kMaxRepeats || s_.gate->isAborted()) {
      send(AgentStep::Verified{v->confirmed, v->state});
      break;
    }
    // 10.3 Repeat the action.
    const int n = ++repeats;
    send(AgentStep::Verified{false, v->state + " — retry " + std::to_string(n) + "/3"});
    if (auto note = stopNote()) return endWith(*note);
    pace();
    if (auto note = stopNote()) return endWith(*note);
    // A repeat needs its own permission, because the step count has grown and another window may
    // have come to the front.
    const GateDecision decision = s_.gate->evaluate(action, gateContext(action));
    send(AgentStep::Gated{preview, label(decision)});
    // A refusal here does not end the run as it does for the first attempt. The last unconfirmed
    // answer stands and the planner gets a new round.
    if (std::holds_alternative<GateDecision::Deny>(decision.value) ||
        std::holds_alternative<GateDecision::DryRun>(decision.value)) {
      send(AgentStep::Verified{v->confirmed, v->state});
      break;
    }
    if (const auto* ask = std::get_if<GateDecision::NeedsConfirmation>(&decision.value)) {
      const bool approved = s_.confirmer->confirm(promptWithTarget(ask->prompt, action, s_.windows.get()), stop_);
      if (auto note = stopNote()) return endWith(*note);
      if (!approved) {
        send(AgentStep::Verified{v->confirmed, v->state});
        break;
      }
    }
    if (auto note = stopNote()) return endWith(*note);
    last = executeAndSettle(action);
    // May come back empty, which the top of the loop handles before v is read again.
    v = s_.verifier->verify(action, true, stop_);
  }

  // 10.4 Conclude.
  if (v->confirmed) {
    verifiedAction_ = action;
    feedback_ = OutcomeFeedback{preview, last.executed, last.note, true, v->state};
    return Next::nextAction;
  }
  Log::agent().info("verify failed after {} retries → re-plan: {}", repeats, logPreview(action));
  feedback_ = OutcomeFeedback{preview, last.executed, last.note, false, v->state};
  verifiedAction_.reset();
  // The remaining actions were planned on the assumption that this one worked, so they are dropped
  // and the screen is observed again.
  return Next::nextRound;
}

ComputerUseAgent::ComputerUseAgent(Seams seams) : seams_(std::move(seams)) {}

std::vector<ActionResult> ComputerUseAgent::run(const std::string& goal, const std::vector<WindowInfo>& context,
                                                int outerRounds, std::stop_token stop) {
  // A new Run for each call means no counts, feedback or verified action carry over from an
  // earlier goal.
  Run run(seams_, context, std::move(stop));
  return run.execute(goal, outerRounds);
}

}  // namespace orvane
