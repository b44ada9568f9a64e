#include "OrvaneKit/Agent/TaskOrchestrator.h"

#include <algorithm>
#include <array>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 5> kFailureWords = {"cannot", "can't", "impossible", "not possible",
                                                           "unable"};
constexpr std::array<std::string_view, 17> kBlockerPhrases = {
    "no login",   "not visible", "not found", "not present",    "isn't",     "couldn't",
    "could not find", "nothing to", "no input",  "no field",   "no text box", "no such",
    "not here",   "doesn't",     "do not see", "don't see",     "no button"};
constexpr std::array<std::string_view, 4> kDoubtPhrases = {"need ", "more ", "next step", "unclear"};
constexpr std::array<std::string_view, 7> kRefusalPhrases = {"planner error", "unavailable", "denied", "deny",
                                                             "blocked",       "declined",    "no observation"};

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

}  // namespace

TaskVerdict TaskVerdict::classify(const std::vector<ActionResult>& results) {
  if (results.empty()) return needsMore("no actions were taken");
  const std::string& note = results.back().note;
  const std::string t = asciiLowercased(note);
  if (t.find("done") != std::string::npos) {
    if (containsAny(t, kFailureWords)) return rejected(note);
    if (containsAny(t, kBlockerPhrases)) return needsMore(note);
    if (containsAny(t, kDoubtPhrases)) return needsMore(note);
    return accepted(note);
  }
  if (containsAny(t, kRefusalPhrases)) return rejected(note);
  return needsMore(note);
}

TaskOrchestrator::TaskOrchestrator(std::shared_ptr<WindowLocating> locator, std::shared_ptr<WindowActing> actor,
                                   std::int64_t maxPasses, std::int64_t candidateLimit)
    : locator_(std::move(locator)),
      actor_(std::move(actor)),
      maxPasses_(std::max<std::int64_t>(maxPasses, 1)),
      candidateLimit_(std::max<std::int64_t>(candidateLimit, 1)) {}

TaskResult TaskOrchestrator::run(const std::string& goal,
                                 const std::function<void(const OrchestrationEvent&)>& onEvent) {
  std::lock_guard lock(runLock_);
  onEvent({OrchestrationEvent::Locating{goal}});
  const std::vector<LocatedWindow> candidates = locator_->locate(goal, candidateLimit_);
  onEvent({OrchestrationEvent::Located{candidates}});
  if (candidates.empty()) {
    onEvent({OrchestrationEvent::NoTarget{}});
    onEvent({OrchestrationEvent::Verdict{TaskVerdict::noTarget()}});
    return {TaskVerdict::noTarget(), std::nullopt, {}, 0};
  }
  const auto onStep = [&onEvent](const AgentStep& step) { onEvent({OrchestrationEvent::Step{step}}); };
  for (std::size_t i = 0;; ++i) {
    const LocatedWindow& target = candidates[i];
    onEvent({OrchestrationEvent::Focusing{target}});
    const auto pass = static_cast<std::int64_t>(i + 1);
    onEvent({OrchestrationEvent::Acting{target, pass}});
    std::vector<ActionResult> results = actor_->act(goal, target, onStep);
    TaskVerdict verdict = TaskVerdict::classify(results);
    if (!verdict.isNeedsMore() || i + 1 >= candidates.size() || pass >= maxPasses_) {
      onEvent({OrchestrationEvent::Verdict{verdict}});
      return {std::move(verdict), target, std::move(results), pass};
    }
  }
}

}  // namespace orvane
