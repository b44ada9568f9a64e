#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Agent/AgentStep.h"
#include "OrvaneKit/Desktop/WindowInfo.h"

namespace orvane {

// A window a goal most likely concerns, as a window locator found it.
struct LocatedWindow {
  WindowInfo window;
  double score = 0;     // higher is better
  std::string snippet;  // short text that explains the match
  bool operator==(const LocatedWindow&) const = default;
};

// How one attempt at a goal in one window ended, read from its last note.
struct TaskVerdict {
  // The attempt reports the goal done.
  struct Accepted {
    std::string note;
    bool operator==(const Accepted&) const = default;
  };
  // Failed in a way another window will not fix.
  struct Rejected {
    std::string note;
    bool operator==(const Rejected&) const = default;
  };
  // Did not finish; another candidate may.
  struct NeedsMore {
    std::string note;
    bool operator==(const NeedsMore&) const = default;
  };
  // No candidate window was found.
  struct NoTarget {
    bool operator==(const NoTarget&) const = default;
  };

  std::variant<Accepted, Rejected, NeedsMore, NoTarget> value;

  static TaskVerdict accepted(std::string note) { return {Accepted{std::move(note)}}; }
  static TaskVerdict rejected(std::string note) { return {Rejected{std::move(note)}}; }
  static TaskVerdict needsMore(std::string note) { return {NeedsMore{std::move(note)}}; }
  static TaskVerdict noTarget() { return {NoTarget{}}; }
  bool isNeedsMore() const { return std::holds_alternative<NeedsMore>(value); }

  // The verdict of one attempt, from the note of its last result alone.
  static TaskVerdict classify(const std::vector<ActionResult>& results);

  bool operator==(const TaskVerdict&) const = default;
};

// The progress reports of one orchestrated run, in the order they happen
// (steps excepted: they come from inside the actor as it reports them).
struct OrchestrationEvent {
  struct Locating {
    std::string goal;
    bool operator==(const Locating&) const = default;
  };
  struct Located {
    std::vector<LocatedWindow> candidates;
    bool operator==(const Located&) const = default;
  };
  struct Focusing {
    LocatedWindow target;
    bool operator==(const Focusing&) const = default;
  };
  struct Acting {
    LocatedWindow target;
    std::int64_t pass = 1;  // counted from 1
    bool operator==(const Acting&) const = default;
  };
  struct Step {
    AgentStep step;
    bool operator==(const Step&) const = default;
  };
  struct Verdict {
    TaskVerdict verdict;
    bool operator==(const Verdict&) const = default;
  };
  struct NoTarget {
    bool operator==(const NoTarget&) const = default;
  };

  std::variant<Locating, Located, Focusing, Acting, Step, Verdict, NoTarget> value;
  bool operator==(const OrchestrationEvent&) const = default;
};

struct TaskResult {
  TaskVerdict verdict;
  std::optional<LocatedWindow> target;  // the last window acted on
  std::vector<ActionResult> transcript;  // the last pass's results only
  std::int64_t passes = 0;               // how many times the actor was called
  bool operator==(const TaskResult&) const = default;
};

// Finds the windows a goal most likely concerns. Blocking; does not fail.
class WindowLocating {
 public:
  virtual ~WindowLocating() = default;
  // At most `limit` candidates, best first; empty when nothing fits.
  virtual std::vector<LocatedWindow> locate(const std::string& goal, std::int64_t limit) = 0;
};

// Works on a goal inside one window. Blocking; does not fail: what went wrong
// is in the notes of the results.
class WindowActing {
 public:
  virtual ~WindowActing() = default;
  // The results of the actions taken, in order. `onStep` may be called from
  // any thread while the attempt runs.
  virtual std::vector<ActionResult> act(const std::string& goal, const LocatedWindow& target,
                                        const std::function<void(const AgentStep&)>& onStep) = 0;
};

// Carries out a goal one level above the agent loop: asks the locator for
// candidate windows and hands the goal to the actor window by window, while
// the verdict of each attempt says more is needed. Runs are serialised.
class TaskOrchestrator {
 public:
  // `maxPasses` (candidates tried in one run) and `candidateLimit` (asked of
  // the locator) below 1 are taken as 1.
  TaskOrchestrator(std::shared_ptr<WindowLocating> locator, std::shared_ptr<WindowActing> actor,
                   std::int64_t maxPasses, std::int64_t candidateLimit);

  // Blocking; run it off the main thread. `onEvent` must accept calls from
  // any thread.
  TaskResult run(const std::string& goal, const std::function<void(const OrchestrationEvent&)>& onEvent);

 private:
  const std::shared_ptr<WindowLocating> locator_;
  const std::shared_ptr<WindowActing> actor_;
  const std::int64_t maxPasses_;
  const std::int64_t candidateLimit_;
  std::mutex runLock_;
};

}  // namespace orvane
