#include <gtest/gtest.h>

#include "OrvaneKit/Support/HTTP/OpenAISSEParser.h"

namespace orvane {
namespace {

std::string event(std::string_view content) {
  return R"(data: {"choices":[{"delta":{"content":")" + std::string(content) + R"("}}]})";
}

TEST(OpenAISSEParserTest, ContentDeltaOfSingleLines) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> delta;
  };
  const std::vector<Case> cases = {
      {"plain event", event("Hel"), "Hel"},
      {"no space after colon", R"(data:{"choices":[{"delta":{"content":"x"}}]})", "x"},
      {"several spaces and tabs", "  data: \t " + std::string(R"({"choices":[{"delta":{"content":"x"}}]})") + " \t", "x"},
      {"non-breaking space around", "\u00a0" + event("x") + "\u3000", "x"},
      {"empty content is a delta", event(""), ""},
      {"role only", R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
      {"null content", R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt},
      {"empty choices", R"(data: {"choices":[]})", std::nullopt},
      {"first of several choices",
       R"(data: {"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})", "one"},
      {"a later choice without delta spoils the event",
       R"(data: {"choices":[{"delta":{"content":"one"}},{"index":1}]})", std::nullopt},
      {"content of another type", R"(data: {"choices":[{"delta":{"content":3}}]})", std::nullopt},
      {"choices not an array", R"(data: {"choices":{"delta":{}}})", std::nullopt},
      {"no choices", R"(data: {"id":"x"})", std::nullopt},
      {"not JSON", "data: hello", std::nullopt},
      {"done marker", "data: [DONE]", std::nullopt},
      {"capital D", R"(Data: {"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {"event name", "event: message", std::nullopt},
      {"comment", ": keep-alive", std::nullopt},
      {"empty line", "", std::nullopt},
      {"empty payload", "data:   ", std::nullopt},
      {"escapes decoded", R"(data: {"choices":[{"delta":{"content":"a\nb \u00e9"}}]})", "a\nb \u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenAISSEParser::contentDelta(c.line), c.delta) << c.name;
}

TEST(OpenAISSEParserTest, DoneLineNeedsExactlyOneSpace) {
  EXPECT_TRUE(OpenAISSEParser::isDoneLine("data: [DONE]"));
  EXPECT_TRUE(OpenAISSEParser::isDoneLine("  data: [DONE]\t"));
  EXPECT_FALSE(OpenAISSEParser::isDoneLine("data:[DONE]"));
  EXPECT_FALSE(OpenAISSEParser::isDoneLine("data:  [DONE]"));
  EXPECT_FALSE(OpenAISSEParser::isDoneLine("data: [done]"));
}

TEST(OpenAISSEParserTest, FeedSplitsAtLineFeedsAndKeepsTheRest) {
  OpenAISSEParser parser;
  const std::string line = event("Hi") + "\n";
  EXPECT_TRUE(parser.feed(line.substr(0, 10)).empty());
  EXPECT_EQ(parser.feed(line.substr(10)), std::vector<std::string>{"Hi"});
  EXPECT_TRUE(parser.feed("").empty());

  const auto three = parser.feed(event("a") + "\n" + event("b") + "\n\n" + event("c") + "\n" + event("d"));
  EXPECT_EQ(three, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(parser.feed("\n"), std::vector<std::string>{"d"});
  EXPECT_FALSE(parser.isDone());
}

TEST(OpenAISSEParserTest, MarkerSetsDoneButLaterLinesOfTheSameFeedStillCount) {
  OpenAISSEParser parser;
  const auto deltas = parser.feed(event("one") + "\n" + "data: [DONE]\n" + event("late") + "\n");
  EXPECT_EQ(deltas, (std::vector<std::string>{"one", "late"}));
  EXPECT_TRUE(parser.isDone());
  parser.feed("data: nonsense\n");
  EXPECT_TRUE(parser.isDone());

  OpenAISSEParser other;
  other.feed("data:[DONE]\ndata: not json\n");
  EXPECT_FALSE(other.isDone());
}

}  // namespace
}  // namespace orvane
