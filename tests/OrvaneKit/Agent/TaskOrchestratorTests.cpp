#include "OrvaneKit/Agent/TaskOrchestrator.h"

#include <gtest/gtest.h>

#include <mutex>

namespace orvane {
namespace {

using Event = OrchestrationEvent;

LocatedWindow candidate(std::uint32_t id) {
  LocatedWindow w;
  w.window.windowID = id;
  w.window.appName = "App " + std::to_string(id);
  w.score = 1.0 / id;
  w.snippet = "match " + std::to_string(id);
  return w;
}

class ListLocator final : public WindowLocating {
 public:
  std::vector<LocatedWindow> candidates;
  std::vector<std::int64_t> limits;
  std::vector<LocatedWindow> locate(const std::string&, std::int64_t limit) override {
    limits.push_back(limit);
    return {candidates.begin(), candidates.begin() + std::min<std::size_t>(candidates.size(), limit)};
  }
};

// Answers each pass with the next scripted results, reporting one step first.
class ScriptedActor final : public WindowActing {
 public:
  std::vector<std::vector<ActionResult>> passes;
  std::vector<std::string> goals;
  std::vector<ActionResult> act(const std::string& goal, const LocatedWindow&,
                                const std::function<void(const AgentStep&)>& onStep) override {
    onStep(AgentStep{AgentStep::Finished{1, 1}});
    goals.push_back(goal);
    const std::size_t i = goals.size() - 1;
    return i < passes.size() ? passes[i] : std::vector<ActionResult>{};
  }
};

std::vector<ActionResult> ending(std::string note) { return {ActionResult{true, true, "clicked"}, {false, true, note}}; }

struct Run {
  TaskResult result;
  std::vector<Event> events;
};

Run run(std::vector<LocatedWindow> candidates, std::vector<std::vector<ActionResult>> passes, std::int64_t maxPasses,
        std::int64_t limit = 5, std::shared_ptr<ListLocator>* locatorOut = nullptr) {
  auto locator = std::make_shared<ListLocator>();
  locator->candidates = std::move(candidates);
  auto actor = std::make_shared<ScriptedActor>();
  actor->passes = std::move(passes);
  TaskOrchestrator orchestrator(locator, actor, maxPasses, limit);
  Run out;
  std::mutex mutex;
  out.result = orchestrator.run("open the settings", [&](const Event& e) {
    std::lock_guard lock(mutex);
    out.events.push_back(e);
  });
  for (const auto& goal : actor->goals) EXPECT_EQ(goal, "open the settings");
  if (locatorOut) *locatorOut = locator;
  return out;
}

TEST(TaskOrchestrator, TriesCandidatesUpToMaxPassesAndReportsOneVerdict) {
  const auto a = candidate(1), b = candidate(2), c = candidate(3);
  const auto r = run({a, b, c}, {ending("not visible, done"), ending("need more steps, done")}, 2);
  const AgentStep step{AgentStep::Finished{1, 1}};
  const std::vector<Event> expected{
      {Event::Locating{"open the settings"}}, {Event::Located{{a, b, c}}}, {Event::Focusing{a}},
      {Event::Acting{a, 1}}, {Event::Step{step}}, {Event::Focusing{b}}, {Event::Acting{b, 2}}, {Event::Step{step}},
      {Event::Verdict{TaskVerdict::needsMore("need more steps, done")}}};
  EXPECT_EQ(r.events, expected);
  EXPECT_EQ(r.result.passes, 2);
  EXPECT_EQ(r.result.target, b);
  EXPECT_EQ(r.result.transcript, ending("need more steps, done"));
}

TEST(TaskOrchestrator, StopsEarlyOnAnyOtherVerdictOrTheLastCandidate) {
  const auto a = candidate(1), b = candidate(2);
  auto single = run({a}, {ending("not found")}, 3);
  EXPECT_EQ(single.result.passes, 1);
  EXPECT_EQ(single.result.verdict, TaskVerdict::needsMore("not found"));

  auto rejected = run({a, b}, {ending("planner error: timeout")}, 3);
  EXPECT_EQ(rejected.result.passes, 1);
  EXPECT_EQ(rejected.result.verdict, TaskVerdict::rejected("planner error: timeout"));
  EXPECT_EQ(rejected.result.target, a);

  // No results at all: needs more, so the next window is tried.
  auto empty = run({a, b}, {{}, ending("Done")}, 3);
  EXPECT_EQ(empty.result.passes, 2);
  EXPECT_EQ(empty.result.verdict, TaskVerdict::accepted("Done"));
}

TEST(TaskOrchestrator, NoCandidatesAndLimitsBelowOne) {
  const auto none = run({}, {}, 3);
  EXPECT_EQ(none.events, (std::vector<Event>{{Event::Locating{"open the settings"}}, {Event::Located{{}}},
                                             {Event::NoTarget{}}, {Event::Verdict{TaskVerdict::noTarget()}}}));
  EXPECT_EQ(none.result, (TaskResult{TaskVerdict::noTarget(), std::nullopt, {}, 0}));

  std::shared_ptr<ListLocator> locator;
  const auto clamped = run({candidate(1), candidate(2)}, {ending("x"), ending("y")}, 0, 0, &locator);
  EXPECT_EQ(locator->limits, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(clamped.result.passes, 1);
  const auto negative = run({candidate(1), candidate(2)}, {ending("x"), ending("y")}, -4);
  EXPECT_EQ(negative.result.passes, 1);
}

TEST(TaskVerdict, ClassifiesTheLastNote) {
  struct Row {
    std::string note;
    enum { accepted, rejected, needsMore } kind;
  };
  const Row rows[] = {
      {"Done", Row::accepted},
      {"DONE: opened settings", Row::accepted},
      {"done, but the button is not visible", Row::needsMore},
      {"done? unable to type", Row::rejected},
      {"done, need another window", Row::needsMore},
      {"done; unable and not visible", Row::rejected},
      {"abandoned the form", Row::accepted},
      {"aborted (kill-switch)", Row::needsMore},
      {"step limit reached (10)", Row::needsMore},
      {"no observation available", Row::rejected},
      {"refused: the denylist names this app", Row::rejected},
      {"Planner Error: bad reply", Row::rejected},
      {"clicked", Row::needsMore},
      {"", Row::needsMore},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    const std::vector<ActionResult> results{{true, true, "done"}, {false, false, row.note}};
    const TaskVerdict expected = row.kind == Row::accepted   ? TaskVerdict::accepted(row.note)
                                 : row.kind == Row::rejected ? TaskVerdict::rejected(row.note)
                                                             : TaskVerdict::needsMore(row.note);
    EXPECT_EQ(TaskVerdict::classify(results), expected);
  }
  EXPECT_EQ(TaskVerdict::classify({}), TaskVerdict::needsMore("no actions were taken"));
}

}  // namespace
}  // namespace orvane
