/*
 * Feeds lists of agent steps one by one into AgentProgress and checks what the panel text would
 * say at the end of each list. Each row starts afresh from AgentProgress::starting, and the value
 * that after returns is passed on to the next step, so a row tests the whole sequence and not a
 * single event.
 */
#include "OrvaneApp/Agent/AgentProgress.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

AgentStep gated(std::string action, std::string decision) {
  return {AgentStep::Gated{std::move(action), std::move(decision)}};
}

TEST(AgentProgress, FoldsTheLoopsEventsIntoStepsLastActionAndStatus) {
  struct Row {
    std::vector<AgentStep> steps;
    std::int64_t count;
    std::string stepLine;
    std::string status;
  };
  const Row rows[] = {
      {{}, 0, "No action yet", "Looking at the screen…"},
      {{{AgentStep::Observed{{720, 450}, 0}}}, 0, "No action yet", "Asking the planner for the next action…"},
      {{gated("left click @ (300, 400)", "needs-confirmation")}, 1, "Step 1 · left click @ (300, 400)",
       "Waiting for your confirmation…"},
      {{gated("left click @ (300, 400)", "needs-confirmation"), gated("type \"hi\"", "allow")}, 2,
       "Step 2 · type \"hi\"", "Acting…"},
      {{gated("left click @ (1, 2)", "dry-run (left click @ (1, 2))")}, 1, "Step 1 · left click @ (1, 2)",
       "Previewed (dry run): nothing was sent"},
      // Refusals are shown but take no step.
      {{gated("left click @ (1, 2)", "allow"), gated("type \"x\"", "deny (destructive actions disabled)")}, 1,
       "Step 1 · type \"x\"", "Refused: destructive actions disabled"},
      {{gated("left click @ (1, 2)", "allow"), gated("left click @ (1, 2)", "skip (already done)")}, 1,
       "Step 1 · left click @ (1, 2)", "skip (already done)"},
      {{{AgentStep::PlannerFailed{"http(500) — retry 1/2"}}}, 0, "No action yet", "Planner error: http(500) — retry 1/2"},
  };
  for (const Row& row : rows) {
    AgentProgress progress = AgentProgress::starting("open the editor");
    // Count and text can part ways here: "allow" and then "deny (…)" leaves the count at 1, yet
    // the step line already names the refused action, giving "Step 1 · type "x"".
    for (const AgentStep& step : row.steps) progress = progress.after(step);
    EXPECT_EQ(progress.goal, "open the editor");
    EXPECT_EQ(progress.steps, row.count) << row.stepLine;
    EXPECT_EQ(progress.stepLine(), row.stepLine);
    EXPECT_EQ(progress.status, row.status) << row.stepLine;
    // No row holds a Finished step, so the flag has to stay false even after a refusal or a
    // planner error.
    EXPECT_FALSE(progress.finished);
  }
  const auto done = AgentProgress::starting("g").after({AgentStep::Finished{3, 4}});
  EXPECT_TRUE(done.finished);
}

}  // namespace
}  // namespace orvane
