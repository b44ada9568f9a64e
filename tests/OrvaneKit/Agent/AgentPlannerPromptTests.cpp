#include "OrvaneKit/Agent/AgentPlannerPrompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "OrvaneKit/Agent/ActionResult.h"

namespace orvane {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AgentPlannerPrompt, SystemPromptIsTheFixedTextByteForByte) {
  const std::string expected = readFile(std::string(ORVANE_AGENT_FIXTURES) + "/planner-system-prompt.txt");
  ASSERT_EQ(expected.size(), 822u);
  EXPECT_EQ(std::string(AgentPlannerPrompt::system), expected);
  EXPECT_EQ(std::ranges::count(AgentPlannerPrompt::system, '\n'), 2);
  EXPECT_NE(AgentPlannerPrompt::system.back(), '\n');
}

TEST(ActionResult, BlockedIsAnUnexecutedFailure) {
  EXPECT_EQ(ActionResult::blocked("declined: left click @ (1, 2)"),
            (ActionResult{false, false, "declined: left click @ (1, 2)"}));
  EXPECT_NE(ActionResult::blocked("a"), (ActionResult{true, false, "a"}));
  EXPECT_NE(ActionResult::blocked("a"), ActionResult::blocked("b"));
}

}  // namespace
}  // namespace orvane
