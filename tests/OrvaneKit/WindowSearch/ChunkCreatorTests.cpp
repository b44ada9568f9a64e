/*
 * Checks how a window's app name, title, text, description and tabs become an ordered set of
 * chunks without repeats. Table runs whole inputs through ChunkCreator::chunks, the next test
 * looks at the caps, and SplitRules calls the paragraph and sentence strategies alone, where
 * pieces are still as split.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneKit/WindowSearch/ChunkCreator.h"

namespace orvane {
namespace {

using K = EmbeddingView::Kind;

struct ChunkCase {
  const char* name;
  std::string app;
  std::optional<std::string> title;
  std::string text;
  std::optional<std::string> description;
  std::vector<std::string> tabs;
  std::vector<Chunk> expected;
};

std::vector<TabInfo> tabInfos(const std::vector<std::string>& titles) {
  std::vector<TabInfo> tabs;
  for (std::size_t i = 0; i < titles.size(); ++i) tabs.push_back(TabInfo{1, static_cast<int>(i), titles[i], false});
  return tabs;
}

TEST(ChunkCreator, Table) {
  // The two empty titles come first, so the expected Tab 0 to Tab 11 show that the twelve slots go
  // to titles with text; had the empty ones counted, the list would end at Tab 9.
  std::vector<std::string> twenty = {"", ""};
  for (int i = 0; i < 20; ++i) twenty.push_back("Tab " + std::to_string(i));
  std::vector<Chunk> twentyExpected = {{K::title, "Browser — Home"}};
  for (int i = 0; i < 12; ++i) twentyExpected.push_back({K::tab, "Tab " + std::to_string(i)});

  // A line feed also ends a sentence, so in the row with three line feeds both lines come up again
  // as sentences, yet each is expected once, as a paragraph. In the "sentences" row "Third?" stays
  // in the full text only.
  const std::vector<ChunkCase> cases = {
      {"text under 12 characters", "XTerm", "bash", "short text", std::nullopt, {}, {{K::title, "XTerm — bash"}}},
      {"one sentence collapses to the whole text", "XTerm", std::nullopt, "  a single line of text here  ", std::nullopt, {},
       {{K::title, "XTerm"}, {K::fullText, "a single line of text here"}}},
      {"empty title ends in the dash", "XTerm", "", "", std::nullopt, {}, {{K::title, "XTerm —"}}},
      {"description equal to the title after folding", "Safari", "Docs", "", "safari — DOCS", {},
       {{K::title, "Safari — Docs"}}},
      {"twenty tabs, empty titles take no slot", "Browser", "Home", "", std::nullopt, twenty, twentyExpected},
      {"sentences", "App", "T", "First one here. Second one here! Third?", std::nullopt, {},
       {{K::title, "App — T"},
        {K::fullText, "First one here. Second one here! Third?"},
        {K::sentence, "First one here."},
        {K::sentence, "Second one here!"}}},
      {"three line feeds between paragraphs", "App", "T", "Paragraph number one\n\n\nParagraph number two",
       std::nullopt, {},
       {{K::title, "App — T"},
        {K::fullText, "Paragraph number one\n\n\nParagraph number two"},
        {K::paragraph, "Paragraph number one"},
        {K::paragraph, "Paragraph number two"}}},
      {"a tab titled like the window is dropped", "App", "Inbox", "", std::nullopt, {"app — inbox", "Other"},
       {{K::title, "App — Inbox"}, {K::tab, "Other"}}},
  };
  const ChunkCreator creator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkSet set = creator.chunks(c.app, c.title, c.text, c.description, tabInfos(c.tabs));
    // Compares vectors, so the order of the chunks counts as well as their content.
    EXPECT_EQ(set.chunks, c.expected);
  }
}

TEST(ChunkCreator, CapsCountAcceptedPiecesBeforeDeduplication) {
  // Eight long paragraphs, the first two equal: the duplicate still takes a
  // slot, so six are accepted and five survive.
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) text += "\n\n";
    text += i == 1 ? "Paragraph body 0 text" : "Paragraph body " + std::to_string(i) + " text";
  }
  ChunkCreator::Limits limits;
  limits.maxSentences = 0;
  const ChunkCreator creator(limits);
  const ChunkSet set = creator.chunks("A", std::nullopt, text, std::nullopt, {});
  int paragraphs = 0;
  for (const auto& chunk : set) paragraphs += chunk.kind == K::paragraph ? 1 : 0;
  // Bodies 0, 0, 2, 3, 4 and 5 take the six slots and the second 0 then drops out, which leaves
  // five. Bodies 6 and 7 never get a slot.
  EXPECT_EQ(paragraphs, 5);
  EXPECT_LE(ChunkCreator().chunks("A", "B", text + text, "d", tabInfos(std::vector<std::string>(30, "t"))).count(), 31u);
}

TEST(ChunkStrategies, SplitRules) {
  // A paragraph break is two line feeds side by side; the carriage return between these two keeps
  // the text whole.
  EXPECT_EQ(ParagraphStrategy().split("a\r\n\r\nb"), (std::vector<std::string>{"a\r\n\r\nb"}));
  // Four line feeds are two breaks with an empty piece between them, and split hands that piece
  // on.
  EXPECT_EQ(ParagraphStrategy().split("a\n\n\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  // A full stop ends a sentence even inside a number, and stays with the piece before it, while
  // the line feed is dropped.
  EXPECT_EQ(SentenceStrategy().split("Pi is 3.5 now\nnext"), (std::vector<std::string>{"Pi is 3.", "5 now", "next"}));
  EXPECT_EQ(SentenceStrategy().split("no terminator"), (std::vector<std::string>{"no terminator"}));
  EXPECT_TRUE(SentenceStrategy().split("").empty());
  // Unlike the bare line feed above, one that follows a carriage return does not split.
  EXPECT_EQ(SentenceStrategy().split("a\r\nb"), (std::vector<std::string>{"a\r\nb"}));
}

}  // namespace
}  // namespace orvane
