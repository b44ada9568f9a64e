// The reply splitter the local runtime streams through: text as soon as it is
// certain, tool calls once their block is whole, and the same result as the
// parser on the whole reply however the pieces fall.
#include <gtest/gtest.h>

#include "OrvaneMLX/StreamedReply.h"
#include "OrvaneMLX/ToolCallParser.h"

namespace orvane {
namespace {

using Events = std::deque<VLMGenerationEvent>;

// Joins the text events in order, so comparisons do not depend on how the text was divided into
// events.
std::string textOf(const Events& events) {
  std::string text;
  for (const auto& event : events) {
    if (const auto* piece = std::get_if<std::string>(&event)) text += *piece;
  }
  return text;
}

std::vector<VLMToolCall> callsOf(const Events& events) {
  std::vector<VLMToolCall> calls;
  for (const auto& event : events) {
    if (const auto* call = std::get_if<VLMToolCall>(&event)) calls.push_back(*call);
  }
  return calls;
}

struct Row {
  const char* name;
  std::vector<std::string> pieces;
  // After each piece: how many events are out by then.
  std::vector<std::size_t> eventsAfter;
};

// The counts are running totals. In the second row "Sure. " is out at once, the next three pieces
// are held back as a possible call, the closing tag makes it 2 events and " Done." makes 3. What
// is still held after the last piece comes out at finish.
TEST(StreamedReply, HandsOutWhatIsCertainAndAddsUpToTheParsersReading) {
  const Row rows[] = {
      {"plain text goes out piece by piece", {"Hello", " wor", "ld."}, {1, 2, 3}},
      {"a call waits for its closing tag",
       {"Sure. ", "<tool_", "call>{\"name\": \"left_click\", ", "\"arguments\": {\"x\": 3}}", "</tool_call>", " Done."},
       {1, 1, 1, 1, 2, 3}},
      {"the other block form, two calls in one block",
       {"<|tool_call_start|>[f(a=1), ", "g(b=\"x\")]<|tool_call_end|>"},
       {0, 2}},
      {"a block that does not parse comes out as text",
       {"<tool_call>not json", "</tool_call>!"},
       {0, 2}},
      {"a lone angle bracket waits for one piece only", {"a <", " b"}, {1, 2}},
      {"a character split between pieces waits for its rest", {"caf\xC3", "\xA9 ok"}, {1, 2}},
      {"a block cut off by the token limit is read at the end", {"<tool_call>{\"name\": \"f\", \"arguments\": {}}"},
       {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StreamedReply reply;
    Events events;
    std::string whole;
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      reply.add(row.pieces[i], events);
      whole += row.pieces[i];
      EXPECT_EQ(events.size(), row.eventsAfter[i]) << "after piece " << i;
      // Nothing handed out is half a character.
      for (const auto& event : events) {
        if (const auto* text = std::get_if<std::string>(&event)) {
          // 0xC3 is the first of the two bytes of é, so a text ending in it was handed out too
          // early.
          EXPECT_NE(static_cast<unsigned char>(text->back()), 0xC3u);
        }
      }
    }
    // For the row with the block cut off, this is where its call appears: 0 events before, one
    // call after.
    reply.finish(events);
    const auto parsed = ToolCallParser::parse(whole);
    EXPECT_EQ(textOf(events), parsed.text);
    EXPECT_EQ(callsOf(events), parsed.calls);
  }
}

// Pieces of one byte split each tag and each multi-byte character, and the larger sizes shift the
// cuts to other places.
TEST(StreamedReply, EveryCutOfAReplyGivesTheSameEvents) {
  const std::string whole =
      "Opening the menu. <tool_call>{\"name\": \"left_click\", \"arguments\": {\"x\": 10, \"y\": 20}}</tool_call>"
      " then <|tool_call_start|>[type_text(text=\"h\u00e9\")]<|tool_call_end|> and done \u2713";
  const auto parsed = ToolCallParser::parse(whole);
  // Without this guard a parser that found no calls would agree with a splitter that found none.
  ASSERT_EQ(parsed.calls.size(), 2u);
  for (std::size_t size = 1; size <= 7; ++size) {
    SCOPED_TRACE(size);
    StreamedReply reply;
    Events events;
    for (std::size_t at = 0; at < whole.size(); at += size) reply.add(std::string_view(whole).substr(at, size), events);
    reply.finish(events);
    EXPECT_EQ(textOf(events), parsed.text);
    EXPECT_EQ(callsOf(events), parsed.calls);
  }
}

// The splitter keeps its own list of tags, and each pair must be a block the parser understands,
// or text would be held back for nothing. The body depends on the form: JSON inside <tool_call>, a
// bracketed call list otherwise. A pair with a third form needs its own body here.
TEST(StreamedReply, ItsTagsAreTheParsersBlocks) {
  for (const auto& tags : StreamedReply::blockTags) {
    SCOPED_TRACE(tags.open);
    const std::string body = tags.open == std::string_view("<tool_call>") ? R"({"name": "f", "arguments": {}})" : "[f()]";
    const auto parsed = ToolCallParser::parse(std::string(tags.open) + body + std::string(tags.close));
    EXPECT_EQ(parsed.calls.size(), 1u);
    EXPECT_EQ(parsed.text, "");
  }
}

}  // namespace
}  // namespace orvane
