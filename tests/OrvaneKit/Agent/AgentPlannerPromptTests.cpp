/*
 * Checks the planner's prompt constants byte for byte against text fixtures, then checks that they
 * name the right platform, and finally how a blocked ActionResult compares. The expected text is
 * read at run time from the ORVANE_AGENT_FIXTURES directory, so changing a prompt means changing
 * its fixture and the sizes written here as well.
 */
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "OrvaneKit/Actions/ActionResult.h"

namespace orvane {
namespace {

// Binary mode keeps line endings as stored, which an exact byte comparison needs. A file that
// cannot be opened gives an empty string, and the size assertions then catch it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AgentPlannerPrompt, SystemPromptIsTheFixedTextByteForByte) {
  const std::string expected = readFile(std::string(ORVANE_AGENT_FIXTURES) + "/planner-system-prompt.txt");
  ASSERT_EQ(expected.size(), 830u);
  EXPECT_EQ(std::string(AgentPlannerPrompt::system), expected);
  // Two newlines and none at the end make a prompt of three lines.
  EXPECT_EQ(std::ranges::count(AgentPlannerPrompt::system, '\n'), 2);
  EXPECT_NE(AgentPlannerPrompt::system.back(), '\n');
  // The earlier default is kept byte for byte: files that saved it are
  // recognised only by exact equality.
  const std::string former = readFile(std::string(ORVANE_AGENT_FIXTURES) + "/planner-system-prompt-former.txt");
  ASSERT_EQ(former.size(), 822u);
  EXPECT_EQ(std::string(AgentPlannerPrompt::formerSystem), former);
}

TEST(AgentPlannerPrompt, PromptsDescribeALinuxDesktopWithCtrlChords) {
  for (std::string_view prompt : {AgentPlannerPrompt::system, AgentPlannerPrompt::toolFirstSystem}) {
    const std::string text(prompt);
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_TRUE(text.starts_with("You are a computer-use agent operating a Linux desktop (X11). "));
    // The search is case-sensitive. formerSystem stays out of this loop because it does mention
    // macOS.
    for (const char* macWord : {"macOS", "cmd", "Dock", "Spotlight", "Finder", "\u2318"}) {
      EXPECT_EQ(text.find(macWord), std::string::npos) << macWord;
    }
  }
  EXPECT_NE(AgentPlannerPrompt::system.find("a chord like \"ctrl+s\" or \"Return\""), std::string_view::npos);
  EXPECT_NE(AgentPlannerPrompt::formerSystem.find("operating a macOS screen"), std::string_view::npos);
}

TEST(ActionResult, BlockedIsAnUnexecutedFailure) {
  // The two flags are success and executed, in that order.
  EXPECT_EQ(ActionResult::blocked("declined: left click @ (1, 2)"),
            (ActionResult{false, false, "declined: left click @ (1, 2)"}));
  EXPECT_NE(ActionResult::blocked("a"), (ActionResult{true, false, "a"}));
  EXPECT_NE(ActionResult::blocked("a"), ActionResult::blocked("b"));
}

}  // namespace
}  // namespace orvane
