/*
 * Covers the text that goes to the planner model and the parsing of what comes back. The first
 * half pins prompt sizes, the window list and the feedback lines; the second half feeds raw
 * replies to JSONActionExtractor and checks the object it cuts out, the parsed action or the error
 * text. Sizes and cut-offs are counted in user-perceived characters where noted, so bytes and
 * characters are kept apart throughout.
 */
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/JSONActionExtractor.h"

#include <gtest/gtest.h>

#include "OrvaneKit/Actions/UserPerceivedCharacters.h"

namespace orvane {
namespace {

// A nullopt title and an empty title are different inputs, and the user text renders them
// differently.
WindowInfo window(std::string app, std::optional<std::string> title) {
  WindowInfo w;
  w.appName = std::move(app);
  w.title = std::move(title);
  return w;
}

TEST(AgentPlannerPrompt, TextSizes) {
  struct Row {
    std::string_view text;
    std::size_t characters, bytes;
  };
  // Columns are text, characters, bytes. They differ where the text holds non-ASCII characters: an
  // em dash is one character in three bytes, so a single one explains 141 bytes against 139
  // characters.
  const Row rows[] = {
      {AgentPlannerPrompt::system, 830, 830},
      {AgentPlannerPrompt::formerSystem, 822, 822},
      {AgentPlannerPrompt::toolFirstSystem, 1001, 1009},
      {AgentPlannerPrompt::contractReminder, 139, 141},
      {AgentPlannerPrompt::toolCallReminder, 180, 180},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(graphemeCount(row.text), row.characters) << row.text;
    EXPECT_EQ(row.text.size(), row.bytes) << row.text;
  }
  // Both searches should land on the same spot, so the first item 2) has to be this exact line,
  // with the double space after "type" kept.
  EXPECT_EQ(AgentPlannerPrompt::toolFirstSystem.find("\n  2) call type  with text=\"echo hello\" and press_enter=true\n"),
            AgentPlannerPrompt::toolFirstSystem.find("\n  2)"));
  EXPECT_NE(AgentPlannerPrompt::toolFirstSystem.find("Example — goal \"open a new tab and run: echo hello\":\n"),
            std::string_view::npos);
  EXPECT_EQ(AgentPlannerPrompt::toolFirstSystem.back(), '.');
}

TEST(AgentPlannerPrompt, UserTexts) {
  const std::string reminder(AgentPlannerPrompt::contractReminder);
  // The goal is passed through untrimmed, and with no windows the candidate heading is left out
  // altogether.
  EXPECT_EQ(AgentPlannerPrompt::user("open  it ", {}), "Goal: open  it \n" + reminder);
  // With no title the line ends after the app name, while an empty title still gets the dash and a
  // trailing space.
  EXPECT_EQ(AgentPlannerPrompt::user("g", {window("Files", std::nullopt), window("Term", ""), window("Web", "Docs")}),
            "Goal: g\nCandidate windows on screen:\n- Files\n- Term — \n- Web — Docs\n" + reminder);
  std::vector<WindowInfo> many;
  // Thirteen windows, App0 to App12, against a list that stops at twelve: App11 is the last one
  // shown and App12 is dropped.
  for (int i = 0; i < 13; ++i) many.push_back(window("App" + std::to_string(i), std::nullopt));
  const std::string listed = AgentPlannerPrompt::toolFirstUser("g", many);
  EXPECT_NE(listed.find("- App11\n"), std::string::npos);
  EXPECT_EQ(listed.find("- App12"), std::string::npos);
  EXPECT_TRUE(listed.ends_with(std::string(AgentPlannerPrompt::toolCallReminder)));
}

TEST(AgentPlannerPrompt, OutcomeLines) {
  // With no earlier action there is nothing to report, so the line is empty.
  EXPECT_EQ(AgentPlannerPrompt::outcomeLine(std::nullopt), "");
  EXPECT_EQ(AgentPlannerPrompt::outcomeLine(OutcomeFeedback{"P", true, "N", true, std::nullopt}),
            "Previous action: P — executed (N).\n"
            "VERIFIED: that action's effect is present — do NOT repeat it; do the next step or finish.\n");
  // An unset verdict adds no VERIFIED or NOT VERIFIED line, and an empty state text adds no
  // ground-truth line.
  EXPECT_EQ(AgentPlannerPrompt::outcomeLine(OutcomeFeedback{"P", false, "N", std::nullopt, ""}),
            "Previous action: P — did not execute (N).\n");
  EXPECT_EQ(AgentPlannerPrompt::outcomeLine(OutcomeFeedback{"P", true, "N", false, "Save"}),
            "Previous action: P — executed (N).\n"
            "NOT VERIFIED: the expected effect is not visible yet — wait, do not pile on more input.\n"
            "Current target text (ground truth): Save\n");
}

TEST(JSONActionExtractor, FirstObject) {
  struct Row {
    std::string reply;
    std::optional<std::string> object;
  };
  // Braces count towards nesting only outside strings, and an escaped quote does not end a string,
  // so "a}b" and "say \"}\" now" stay whole. Text around the object is dropped, an enclosing array
  // is ignored, and an object that never closes gives nullopt.
  const Row rows[] = {
      {"```json\n{\"action\": \"done\"}\n```", "{\"action\": \"done\"}"},
      {"Sure! {\"action\":\"type\",\"text\":\"a}b\"} then {\"x\":1}", "{\"action\":\"type\",\"text\":\"a}b\"}"},
      {R"({"text":"say \"}\" now","action":"type"} trailing)", R"({"text":"say \"}\" now","action":"type"})"},
      {R"({"a":{"b":{}}})", R"({"a":{"b":{}}})"},
      {"[{\"action\":\"done\"}]", "{\"action\":\"done\"}"},
      {"{\"action\":\"done\"", std::nullopt},
      {"", std::nullopt},
      {"no braces", std::nullopt},
      // A brace carrying a combining mark is one character and no brace.
      {"{\u0301 {\"action\":\"done\"}", "{\"action\":\"done\"}"},
      {"}\u0301{\"action\":\"done\"}", "{\"action\":\"done\"}"},
      {"{\"a\":\"\"\u0301}\"} tail", "{\"a\":\"\"\u0301}\"}"},
  };
  for (const Row& row : rows) EXPECT_EQ(JSONActionExtractor::firstJSONObject(row.reply), row.object) << row.reply;
}

TEST(JSONActionExtractor, ParseAndExcerpts) {
  EXPECT_EQ(JSONActionExtractor::parse("ok {\"action\":\"left_click\",\"coordinate\":[1,2]}")->coordinate,
            (std::vector<double>{1, 2}));
  auto error = [](std::string_view reply) { return JSONActionExtractor::parse(reply).error().text; };
  EXPECT_EQ(error(""), "no JSON object in model output: ");
  EXPECT_EQ(error("{ never closed"), "no JSON object in model output: { never closed");
  EXPECT_EQ(error("\nhello"), "no JSON object in model output: ⏎hello");
  // Here an object was found but it has no action, so the error quotes that object alone, without
  // the words around it. When no object is found, the reply itself is quoted.
  EXPECT_EQ(error("pre {\"coordinate\": [1, 2]} post"), "invalid action JSON: {\"coordinate\": [1, 2]}");
  EXPECT_EQ(error("{\"action\": 5}"), "invalid action JSON: {\"action\": 5}");
  EXPECT_EQ(error("{not json}"), "invalid action JSON: {not json}");
  // Ten lines of 49 letters plus a newline make 500 characters. The excerpt stops at 160: three
  // full lines use 150, ten more letters fill it, and the ellipsis comes on top of the limit.
  std::string longReply;
  for (int i = 0; i < 10; ++i) longReply += std::string(49, 'x') + "\n";
  ASSERT_EQ(longReply.size(), 500u);
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += std::string(49, 'x') + "⏎";
  expected += std::string(10, 'x') + "…";
  EXPECT_EQ(error(longReply), "no JSON object in model output: " + expected);
}

TEST(JSONActionExtractor, Snippet) {
  // Trimming removes tabs and Unicode spaces at both ends but keeps the inner one.
  EXPECT_EQ(JSONActionExtractor::snippet(" \t\u00a0\u3000 a b \u2003\t", 160), "a b");
  // Newlines are turned into a visible mark instead of being trimmed, so the spaces next to them
  // survive.
  EXPECT_EQ(JSONActionExtractor::snippet("\n a \n", 160), "⏎ a ⏎");
  // The ellipsis appears only when something was cut; a text of exactly the limit is returned
  // unchanged.
  EXPECT_EQ(JSONActionExtractor::snippet("abcdef", 3), "abc…");
  EXPECT_EQ(JSONActionExtractor::snippet("abc", 3), "abc");
  EXPECT_EQ(JSONActionExtractor::snippet("", 3), "");
}

}  // namespace
}  // namespace orvane
