#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "OrvaneKit/WindowSearch/SearchRanker.h"

namespace orvane {
namespace {

using Clock = std::chrono::system_clock;
const Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));
const SearchRanker runtimeRanker({1.0, 0.6, 0.5, 0.25}, 600);

WindowIndexEntry entry(std::uint32_t id, std::string app, std::optional<std::string> title, std::string text = "",
                       double ageSeconds = 0, std::vector<std::string> tabs = {}) {
  WindowIndexEntry e;
  e.ref.windowID = id;
  e.ref.appName = std::move(app);
  e.ref.title = std::move(title);
  e.ocrText = std::move(text);
  e.lastSeen = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ageSeconds));
  for (std::size_t i = 0; i < tabs.size(); ++i) e.tabs.push_back(TabInfo{id, static_cast<int>(i), tabs[i], false});
  return e;
}

struct RawScores {
  double exact;
  double lexical;
  double recency;
};

// Raw components of one entry under weights of 1, with no embeddings.
RawScores raw(const std::string& query, const WindowIndexEntry& e, double halfLife = 600) {
  const SearchRanker unit({1, 1, 1, 1}, halfLife);
  const auto hits = unit.rankDetailed(query, {}, {e}, now);
  return {hits[0].breakdown.exact, hits[0].breakdown.lexical, hits[0].breakdown.recency};
}

TEST(SearchRanker, RawComponentTable) {
  struct Case {
    const char* name;
    std::string query;
    WindowIndexEntry entry;
    double halfLife;
    RawScores expected;
  };
  const Case cases[] = {
      {"substring of the title", "hub", entry(1, "GitHub Desktop", "GitHub Desktop"), 600, {1.0, 0, 1}},
      {"phrase across app and title", "safari docs", entry(1, "Safari", "Docs"), 600, {0.85, 1, 1}},
      {"phrase only in the text", "merge conflicts", entry(1, "XTerm", "bash", "2 merge conflicts left"), 600, {0.85, 1, 1}},
      {"case, accents and punctuation ignored", "CAFÉ-menu", entry(1, "Web", "cafe menu"), 600, {1.0, 1, 1}},
      // A word no window shows ("bar") weighs as one that a single window shows.
      {"repeated token counts once", "foo foo bar", entry(1, "App", std::nullopt, "foo here"), 600, {0, 0.5, 1}},
      {"function words do not count", "what do I need to buy at the store",
       entry(1, "Mail", "Draft", "I wrote to you at the office"), 600, {0, 0, 1}},
      {"the content words share", "what do I need to buy at the store",
       entry(1, "Notes", "list", "buy milk at the store"), 600, {0, 2.0 / 3, 1}},
      {"contractions split into stopwords", "don't forget the milk", entry(1, "Notes", "list", "milk"), 600,
       {0, 0.5, 1}},
      {"only function words: all of them count", "to be or not to be", entry(1, "Books", "Hamlet", "or not"), 600,
       {0, 0.5, 1}},
      {"\"still\" is a function word", "still compiling", entry(1, "XTerm", "make", "compiling"), 600, {0, 1, 1}},
      {"punctuation-only query", "--", entry(1, "App", "-- x --"), 600, {0, 0, 1}},
      // Menus and window chrome show these in nearly every graphical window.
      {"menu words weigh as function words", "the file manager",
       entry(1, "Editor", "notes.txt", "File Edit View Document Help"), 600, {0, 0, 1}},
      {"the other words of a query with menu words count", "open the file manager",
       entry(1, "Files", "Home", "manager of files"), 600, {0, 1, 1}},
      {"only menu words: they count", "open file", entry(1, "Editor", "x", "File Open Save"), 600, {0, 1, 1}},
      {"tab titles are searched", "planning guide", entry(1, "Browser", "Home", "", 0, {"", "Planning Guide"}), 600, {0.85, 1, 1}},
      {"no spaces: phrase yes, tokens no", "本語", entry(1, "Editor", "日本語テキスト"), 600, {1.0, 0, 1}},
      {"one half-life ago", "x", entry(1, "App", "t", "", 600), 600, {0, 0, 0.5}},
      {"two half-lives ago", "x", entry(1, "App", "t", "", 1200), 600, {0, 0, 0.25}},
      {"seen in the future", "x", entry(1, "App", "t", "", -50), 600, {0, 0, 1}},
      {"half-life 0, age 0", "x", entry(1, "App", "t", "", 0), 0, {0, 0, 1}},
      {"half-life 0, age 1", "x", entry(1, "App", "t", "", 1), 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawScores got = raw(c.query, c.entry, c.halfLife);
    EXPECT_DOUBLE_EQ(got.exact, c.expected.exact);
    EXPECT_DOUBLE_EQ(got.lexical, c.expected.lexical);
    EXPECT_DOUBLE_EQ(got.recency, c.expected.recency);
  }
}

TEST(SearchRanker, WordsThatFewWindowsShowWeighMore) {
  const SearchRanker unit({1, 1, 1, 0}, 600);
  // "docker" is on three windows of four, "logs" on one.
  const std::vector<WindowIndexEntry> entries = {
      entry(1, "XTerm", "journal", "the logs of the web server"), entry(2, "XTerm", "build", "docker build ."),
      entry(3, "XTerm", "ps", "docker ps"), entry(4, "XTerm", "images", "docker images")};
  auto scores = [&](const std::string& query) {
    std::map<std::uint32_t, SearchRanker::ScoreBreakdown> byID;
    for (const auto& h : unit.rankDetailed(query, {}, entries, now)) byID[h.hit.id()] = h.breakdown;
    return byID;
  };
  const auto both = scores("docker logs");
  EXPECT_GT(both.at(1).lexical, 0.5);  // the rare word is most of the query
  EXPECT_LT(both.at(2).lexical, 0.3);
  EXPECT_GT(both.at(1).fused, both.at(2).fused);

  // A phrase of one word that most windows show is a weak hint, one that
  // a single window shows a full one: ln(5 / 3.5) of ln(5 / 1.5).
  const double common = std::log(5 / 3.5) / std::log(5 / 1.5);
  EXPECT_NEAR(scores("docker").at(2).exact, 0.85 * common, 1e-12);  // in the text of three windows
  EXPECT_NEAR(scores("docker").at(2).lexical, common, 1e-12);
  EXPECT_DOUBLE_EQ(scores("logs").at(1).exact, 0.85);
  EXPECT_DOUBLE_EQ(scores("logs").at(1).lexical, 1.0);
}

TEST(SearchRanker, WeightsFuseAndOrderTheHits) {
  WindowIndexEntry semantic = entry(5, "Notes", "Groceries", "", 10);
  semantic.embeddings = WindowEmbeddings({{EmbeddingView::Kind::fullText, {1, 0}}});
  const std::vector<WindowIndexEntry> entries = {
      entry(1, "Mail", "Inbox", "merge conflicts", 0),  // text match
      entry(2, "Git", "merge conflicts", "", 0),        // title match
      entry(3, "Old", "nothing", "", 0),
      semantic,
  };
  const auto hits = runtimeRanker.rankDetailed("merge conflicts", std::vector<float>{1, 0}, entries, now);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].hit.id(), 2u);
  EXPECT_DOUBLE_EQ(hits[0].breakdown.exact, 0.6);
  EXPECT_DOUBLE_EQ(hits[1].breakdown.exact, 0.85 * 0.6);
  EXPECT_EQ(hits[1].hit.id(), 1u);
  EXPECT_EQ(hits[2].hit.id(), 5u);  // semantic 1.0 beats recency alone
  for (const auto& h : hits) {
    EXPECT_EQ(h.hit.score, h.breakdown.fused);
    EXPECT_GE(h.hit.score, 0);
    EXPECT_LE(h.hit.score, runtimeRanker.maxPossibleScore());
  }
  EXPECT_DOUBLE_EQ(runtimeRanker.maxPossibleScore(), 2.35);
}

// A view whose cosine with the query (1, 0) is `cosine`.
EmbeddingView view(EmbeddingView::Kind kind, double cosine) {
  return {kind, {static_cast<float>(cosine), static_cast<float>(std::sqrt(1 - cosine * cosine))}};
}

// One window of text that resembles the query and shows none of its words,
// against another that shows some or all of them.
TEST(SearchRanker, SomeSharedWordsDecideNearTiesOnly) {
  const SearchRanker ranker({1.0, 0.6, 0.2, 0}, 600);
  struct Case {
    const char* name;
    double otherCosine;
    std::string otherText;
    std::uint32_t first;
    double counted;  // the other's lexical component
  };
  const Case cases[] = {
      // Shows "month" of "money month": 0.5 of the words, held back in full
      // 0.06 behind.
      {"a clear lead in meaning stands", 0.34, "month rent", 1, 0.0},
      // 0.01 behind: four fifths of 0.5 × 0.2 count, and that is enough.
      {"a near tie goes to the words", 0.39, "month rent", 2, 0.8 * 0.5 * 0.2},
      {"every word shown counts whatever the meaning", 0.30, "money per month", 2, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowIndexEntry meaning = entry(1, "XTerm", "budget", "what I pay out");
    meaning.embeddings = WindowEmbeddings({view(EmbeddingView::Kind::fullText, 0.40)});
    WindowIndexEntry words = entry(2, "XTerm", "notes", c.otherText);
    words.embeddings = WindowEmbeddings({view(EmbeddingView::Kind::fullText, c.otherCosine)});
    const auto hits = ranker.rankDetailed("money month", std::vector<float>{1, 0}, {meaning, words}, now);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].hit.id(), c.first);
    const auto& other = hits[0].hit.id() == 2 ? hits[0] : hits[1];
    EXPECT_NEAR(other.breakdown.lexical, c.counted, 1e-6);
    // What the matching rule weighs: the words shown, none held back.
    ASSERT_TRUE(other.wordsShown);
    EXPECT_NEAR(*other.wordsShown, c.otherText == "money per month" ? 1.0 : 0.5, 1e-9);
  }
}

// A window the index has not read (iconified, on another desktop) shows only
// its title. With its title's vectors it is scored on the scale of the
// windows read; without them its semantic score is 0, and windows that match
// nothing outrank it.
TEST(SearchRanker, AnUnreadWindowRanksOnItsTitle) {
  const SearchRanker ranker({1.0, 0.6, 0.2, 0}, 600);
  WindowIndexEntry read1 = entry(1, "XTerm", "build", "compiling the parser");
  read1.embeddings = WindowEmbeddings({view(EmbeddingView::Kind::fullText, 0.36)});
  WindowIndexEntry read2 = entry(2, "XTerm", "mail", "three new messages");
  read2.embeddings = WindowEmbeddings({view(EmbeddingView::Kind::fullText, 0.30)});
  WindowIndexEntry unread = entry(3, "Mousepad", "list of harbors: saffron");
  struct Case {
    const char* name;
    WindowEmbeddings embeddings;
    std::uint32_t first;
  };
  const Case cases[] = {
      {"title embedded", WindowEmbeddings({view(EmbeddingView::Kind::title, 0.55)}), 3},
      {"nothing embedded", WindowEmbeddings(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unread.embeddings = c.embeddings;
    const auto hits = ranker.rankDetailed("saffron harbor", std::vector<float>{1, 0}, {read1, read2, unread}, now);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].hit.id(), c.first);
  }
}

TEST(SearchRanker, TiesGoByRecencyThenIdAndLimitsCut) {
  const std::vector<WindowIndexEntry> entries = {
      entry(0xFFFFFFFF, "A", "t", "", 5), entry(9, "A", "t", "", 5), entry(4, "A", "t", "", 1)};
  const SearchRanker noRecency({1, 1, 1, 0}, 600);
  std::vector<std::uint32_t> order;
  for (const auto& h : noRecency.rank("zzz", {}, entries, now)) order.push_back(h.id());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 9, 0xFFFFFFFF}));

  struct LimitCase {
    std::optional<int> limit;
    std::size_t count;
  };
  for (const auto& c : {LimitCase{0, 0}, LimitCase{2, 2}, LimitCase{10, 3}, LimitCase{-1, 3}, LimitCase{std::nullopt, 3}}) {
    EXPECT_EQ(noRecency.rankDetailed("zzz", {}, entries, now, c.limit).size(), c.count);
  }
  EXPECT_TRUE(noRecency.rankDetailed("zzz", {}, {}, now).empty());
}

TEST(SearchRanker, NaNScoresSortAfterEveryNumber) {
  // A NaN weight gives a NaN fused score; the order must stay well defined.
  const SearchRanker nanExact({1, NAN, 1, 1}, 600);
  const std::vector<WindowIndexEntry> entries = {entry(1, "x", "match", "", 0), entry(2, "y", "other", "", 0),
                                                 entry(3, "z", "match", "", 100), entry(4, "w", "zzz", "", 50)};
  const auto hits = nanExact.rankDetailed("match", {}, entries, now);
  ASSERT_EQ(hits.size(), 4u);
  // Every exact component is NaN × raw, so all four are NaN; the order falls
  // back to recency and id instead of being left to an invalid comparison.
  std::vector<std::uint32_t> order;
  for (const auto& h : hits) order.push_back(h.hit.id());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 4, 3}));

}

TEST(WindowSearchAutoPick, Table) {
  struct Case {
    double top;
    std::optional<double> second;
    double max;
    int confidence;
    double margin;
    bool expected;
  };
  const Case cases[] = {
      {2.0, std::nullopt, 2.35, 80, 0.3, true},
      {2.0, 1.8, 2.35, 80, 0.3, false},
      {0, std::nullopt, 2.35, 1, 0, false},
      {2.0, std::nullopt, 0, 80, 0.3, false},
      {NAN, std::nullopt, 2.35, 1, 0, false},
      {2.0, std::nullopt, NAN, 1, 0, false},
      {1.0, std::nullopt, 2.0, 50, 0, true},   // confidence equal to the threshold passes
      {1.0, 0.5, 2.0, 1, 0.5, true},           // margin equal to the minimum passes
      {1.0, 0.5, 2.0, 1, NAN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowSearchAutoPick::shouldAutoPick(c.top, c.second, c.max, c.confidence, c.margin), c.expected)
        << c.top << " " << c.second.value_or(-1) << " " << c.max;
  }
}

}  // namespace
}  // namespace orvane
