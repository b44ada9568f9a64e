/*
 * Covers what the window picker shows for a query: snippets with their matches marked, the best
 * tab, the rows with their percentages, and the selection. The first tests call the text helpers
 * directly. The later ones build hits by hand, pass them to WindowSearchPickerViewState::make, and
 * compare the state with a JSON fixture or read single fields. The selection tests then look rows
 * up in a state made the same way.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"
#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

namespace orvane {
namespace {

using Segment = WindowSearchSnippet::Segment;
using Segments = std::vector<Segment>;
using Clock = std::chrono::system_clock;

TEST(WindowSearchSnippet, SegmentsAroundTheFirstMatch) {
  struct Case {
    const char* name;
    const char* query;
    const char* text;
    int maxLength;
    Segments expected;
  };
  // The length counts the words and the spaces between them, not the ellipses: with 12, "beta
  // gamma" takes 10 and a third word would make 16. The match itself is never cut, so a word of 20
  // letters stays whole under a limit of 5. Words are marked with their punctuation, as in
  // "GitHub,".
  const Case cases[] = {
      {"narrow window", "gamma", "alpha beta gamma delta epsilon", 12,
       {{"…", false}, {"beta", false}, {"gamma", true}, {"…", false}}},
      {"wide window", "gamma", "alpha beta gamma delta epsilon", 320,
       {{"alpha beta", false}, {"gamma", true}, {"delta epsilon", false}}},
      {"no match anchors at the first word", "zzz", "one two three four", 9, {{"one two", false}, {"…", false}}},
      {"no match, all fits", "zzz", "one  two\n\tthree", 320, {{"one two three", false}}},
      {"long anchor kept whole", "supercalifragilistic", "a supercalifragilistic b", 5,
       {{"…", false}, {"supercalifragilistic", true}, {"…", false}}},
      {"adjacent matches form one segment", "tools garden", "the garden tools are here", 320,
       {{"the", false}, {"garden tools", true}, {"are here", false}}},
      {"punctuation does not block a match", "github", "see GitHub, now", 320,
       {{"see", false}, {"GitHub,", true}, {"now", false}}},
      {"empty text", "x", "", 320, {}},
      {"whitespace only", "x", " \n\t ", 320, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowSearchSnippet::segments(c.query, c.text, c.maxLength), c.expected);
  }
  // make joins the segments with single spaces, which is why the segments themselves carry none at
  // their ends.
  EXPECT_EQ(WindowSearchSnippet::make("gamma", "alpha beta gamma delta epsilon", 12), "… beta gamma …");
}

TEST(WindowSearchSnippet, FullHighlightIsLossless) {
  struct Case {
    const char* query;
    const char* text;
    Segments expected;
  };
  // Here the marks follow the word's own bounds, so the comma and the exclamation mark stay
  // outside. The space between two matches is a segment of its own, unmarked. "cafe" finds "Café",
  // and the segment keeps the spelling of the text.
  const Case cases[] = {
      {"world", "Hello, world!", {{"Hello, ", false}, {"world", true}, {"!", false}}},
      {"b c", "b c", {{"b", true}, {" ", false}, {"c", true}}},
      // Function words are not marked, unless the query has nothing else.
      {"the garden", "the garden", {{"the ", false}, {"garden", true}}},
      {"still compiling", "still compiling", {{"still ", false}, {"compiling", true}}},
      {"to be", "to be", {{"to", true}, {" ", false}, {"be", true}}},
      {"--", "Hello, world!", {{"Hello, world!", false}}},
      {"x", "", {}},
      {"cafe", "Ein Café\r\nhier", {{"Ein ", false}, {"Café", true}, {"\r\nhier", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto segments = WindowSearchSnippet::fullHighlight(c.query, c.text);
    EXPECT_EQ(segments, c.expected);
    std::string joined;
    for (const auto& s : segments) joined += s.text;
    // Joined without separators, the segments must give back the text byte for byte, line breaks
    // included.
    EXPECT_EQ(joined, c.text);
  }
}

TEST(WindowSearchTabMatch, BestTabTable) {
  const std::vector<TabInfo> tabs = {{1, 0, "Garden Tools", false}, {1, 1, "The Garden Planning Guide", true}};
  struct Case {
    const char* query;
    std::vector<TabInfo> tabs;
    std::optional<int> index;
  };
  // "garden guide" finds both words in tab 1 and only one in tab 0, so the better match beats the
  // lower index. A query without words, such as "--", gives no tab, and neither does one that
  // matches nothing.
  const Case cases[] = {
      {"garden guide", tabs, 1},
      {"garden", tabs, 0},
      {"garden", {tabs[1], tabs[0]}, 0},  // the lower index wins a tie, whatever the order
      {"garden", {}, std::nullopt},
      {"--", tabs, std::nullopt},
      {"kitchen", {tabs[0]}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto best = WindowSearchTabMatch::bestTab(c.query, c.tabs);
    EXPECT_EQ(best ? std::optional<int>(best->index) : std::nullopt, c.index);
  }
}

// A fixed instant, so that the lastSeen times do not depend on when the test runs.
const Clock::time_point reference = Clock::time_point(std::chrono::seconds(978307200));

SearchRanker::ScoredHit scored(WindowIndexEntry entry, SearchRanker::ScoreBreakdown b) {
  // The hit's score is taken from the breakdown, so the two cannot disagree. In the breakdowns of
  // these tests the last number is the fused score, the sum of the four before it.
  return {SearchHit{std::move(entry), b.fused}, b};
}

// Three hits: a titled window with everything, one without a bundle id whose
// snippet comes from its description, and a bare one.
std::vector<SearchRanker::ScoredHit> threeHits() {
  // The entries differ in which optional parts they have: this one leaves one stage of its metrics
  // empty, the second has default metrics and no title, and the third sets no metrics, tabs or
  // provenance.
  WindowIndexEntry first;
  first.ref = WindowInfo{4711, 321, "org.gnome.terminal", "Terminal", "git status", Rect(-10.7, 20.9, 800.5, 600.2),
                         true, false};
  first.ocrText = "On branch main\nYou have merge conflicts in report.txt";
  first.description = "terminal, git, merge conflicts";
  first.embeddings = WindowEmbeddings({{EmbeddingView::Kind::title, {1, 0}}, {EmbeddingView::Kind::fullText, {0, 1}}});
  first.lastSeen = reference + std::chrono::seconds(100);
  first.contentHash = -42;
  first.tabs = {{4711, 0, "Merge tool", true}, {4711, 1, "Shell", false}};
  first.metrics = StageMetrics{1.25, 12.5, std::nullopt, 3.0};
  first.provenance = AnalysisProvenance{"OCR only", std::nullopt, "Tesseract", "MiniLM-L6", 384};

  WindowIndexEntry second;
  second.ref = WindowInfo{12, 40, std::nullopt, "Notes", std::nullopt, Rect(12, 40, 1280, 800), false, true};
  second.description = "merge checklist";
  second.embeddings = WindowEmbeddings({{EmbeddingView::Kind::description, {1, 1}}});
  // Half a second past a whole one, so the time has a fraction.
  second.lastSeen = reference + std::chrono::milliseconds(1500);
  second.contentHash = 7;
  second.metrics = StageMetrics{};

  WindowIndexEntry third;
  third.ref = WindowInfo{3, 1, "xterm", "XTerm", "idle", Rect(0, 0, 100, 50), true, false};
  third.lastSeen = reference;
  third.contentHash = 0;

  // 0.5 and 0.3 of 0.8 give 63 and 37 (0.3 / 0.8 × 100 is just under 37.5);
  // 0.3125 and 0.1875 of 0.5 give 63 and 38.
  return {scored(first, {0.5, 0.3, 0.024, 0.0, 0.824}), scored(second, {0.5, 0.3, 0.0, 0.0, 0.8}),
          scored(third, {0.3125, 0.1875, 0.0, 0.0, 0.5})};
}

// The largest fused score the weights of these tests allow.
constexpr double kMaxScore = 2.0;

std::string readFixture(const std::string& name) {
  // ASSERT_ macros need a function that returns void, so a fixture that does not open is reported
  // by EXPECT_ and an empty string is still returned.
  std::ifstream in(std::string(ORVANE_WINDOWSEARCH_FIXTURES) + "/" + name);
  EXPECT_TRUE(in) << "cannot open fixture " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowSearchPickerViewState, GoldenThreeHitState) {
  // 4711 is the window id of the first hit, while 99 belongs to none. The limit of 6 is above the
  // three hits, so it cuts nothing.
  const auto state = WindowSearchPickerViewState::make(threeHits(), "merge conflicts", {4711, 99}, 6, kMaxScore);
  // Parsing and dumping the fixture again takes its layout out of the comparison; ordered_json
  // keeps the order of the keys, so that still counts.
  const std::string expected = nlohmann::ordered_json::parse(readFixture("picker-three-hits.json")).dump(2);
  EXPECT_EQ(state.toJSON().dump(2), expected);
  // When set, the variable is the path the current state is written to. EXPECT_EQ does not end the
  // test, so the file is written even when the comparison above failed.
  if (std::getenv("ORVANE_WRITE_GOLDEN")) std::ofstream(std::getenv("ORVANE_WRITE_GOLDEN")) << state.toJSON().dump(2) << "\n";

  // The plain json type sorts its keys, so decoding must work without the order that toJSON gave
  // them.
  auto decoded = WindowSearchPickerViewState::fromJSON(nlohmann::json::parse(state.toJSON().dump()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, state);
  EXPECT_EQ(state.rows[0].detail.fullText(), threeHits()[0].hit.entry.ocrText);

  // The same bytes whatever the C locale says about decimal points.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    // setlocale gives null where this locale is not installed, and the check is then skipped.
    const auto german = WindowSearchPickerViewState::make(threeHits(), "merge conflicts", {4711, 99}, 6, kMaxScore);
    // The locale belongs to the whole process, so it must be put back before later tests run.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(german.toJSON().dump(2), expected);
  }
}

TEST(WindowSearchPickerViewState, PercentagesRoundHalfAwayFromZero) {
  WindowIndexEntry e;
  auto rowFor = [&](SearchRanker::ScoreBreakdown b) {
    // With a largest score of 1.0, scorePercent is the fused score times 100.
    return WindowSearchPickerViewState::make({scored(e, b)}, "q", {}, 1, 1.0).rows.at(0);
  };
  const auto a = rowFor({0.625, 0.375, 0, 0, 1.0});
  // 62.5 and 37.5 both round up, so the two shares may add up to 101; each is rounded by itself.
  EXPECT_EQ(std::pair(a.semanticPercent, a.exactPercent), std::pair(63, 38));
  const auto b = rowFor({0.5, 0.3, 0, 0, 0.8});
  EXPECT_EQ(std::pair(b.semanticPercent, b.exactPercent), std::pair(63, 37));
  const auto negative = rowFor({-0.2, 0.5, 0, 0, 0.3});
  EXPECT_EQ(negative.semanticPercent, 0);
  // With a fused score of zero there is nothing to take shares of, and the percentages must still
  // come out as 0.
  const auto zero = rowFor({0, 0, 0, 0, 0});
  EXPECT_EQ(zero.scorePercent, 0);
  // The score reads against the largest possible one, not against the best
  // row: a weak best answer is not "100%", and nothing goes past 100.
  EXPECT_EQ(rowFor({0.3, 0, 0, 0.1, 0.4}).scorePercent, 40);
  EXPECT_EQ(rowFor({1.0, 0.4, 0, 0.1, 1.5}).scorePercent, 100);
  EXPECT_EQ(zero.recencyPercent, 0);

  EXPECT_TRUE(WindowSearchPickerViewState::make(threeHits(), "q", {}, 0, kMaxScore).rows.empty());
  // A negative limit acts as zero.
  EXPECT_TRUE(WindowSearchPickerViewState::make(threeHits(), "q", {}, -3, kMaxScore).rows.empty());
  EXPECT_EQ(WindowSearchPickerViewState::make(threeHits(), "q", {}, 2, kMaxScore).rows.size(), 2u);
}

TEST(WindowSearchPickerSelection, StaysWithinTheRows) {
  // A negative row count gives the same selection as the default one.
  EXPECT_EQ(WindowSearchPickerSelection(-3, 1), (WindowSearchPickerSelection{}));
  EXPECT_EQ(WindowSearchPickerSelection(5, 9).selectedIndex, 4);
  EXPECT_EQ(WindowSearchPickerSelection(5, -2).selectedIndex, 0);
  EXPECT_EQ(WindowSearchPickerSelection(5, 0).moveUp().selectedIndex, 0);
  EXPECT_EQ(WindowSearchPickerSelection(5, 4).moveDown().selectedIndex, 4);
  // The index goes 2, 3, 4, 3.
  EXPECT_EQ(WindowSearchPickerSelection(5, 2).moveDown().moveDown().moveUp().selectedIndex, 3);
  const auto rows = WindowSearchPickerViewState::make(threeHits(), "q", {}, 2, kMaxScore).rows;
  // The selection was made for five rows and points at index 4, but the list holds two.
  EXPECT_EQ(WindowSearchPickerSelection(5, 4).row(rows), nullptr);  // checked against the list itself
  ASSERT_NE(WindowSearchPickerSelection(5, 1).row(rows), nullptr);
  EXPECT_EQ(WindowSearchPickerSelection(5, 1).row(rows)->windowID, 12u);
  // The pointer leads into the rows passed in, so it is valid only as long as they are.
  EXPECT_EQ(WindowSearchPickerSelection(5, 1).detail(rows), &rows[1].detail);
}

}  // namespace
}  // namespace orvane
