#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"

namespace orvane {
namespace {

using Hit = SearchRanker::ScoredHit;
using Evidence = WindowSearchMatch::Evidence;
const SearchRanker::Weights weights{1.0, 0.6, 0.2, 0.25};

// A window with text of its own (a whole-text view) or with a title only.
Hit hit(double semantic, double exact = 0, double lexical = 0, bool textViews = true) {
  Hit h;
  h.hit.entry.embeddings = WindowEmbeddings({{EmbeddingView::Kind::title, {1, 0}}});
  if (textViews) h.hit.entry.embeddings.views.push_back({EmbeddingView::Kind::fullText, {0, 1}});
  h.breakdown = {semantic * weights.semantic, exact * weights.exact, lexical * weights.lexical, 0.25, 0};
  h.breakdown.fused = h.breakdown.semantic + h.breakdown.exact + h.breakdown.lexical + h.breakdown.recency;
  return h;
}

// Every window with the same background, the query with the same stand-in scores.
Evidence evidence(std::size_t hits, Evidence::Background background, std::vector<double> standIns,
                  std::vector<std::optional<double>> rest = {}) {
  Evidence e;
  e.unrelated.assign(hits, background);
  e.restOfQuery = std::move(rest);
  e.restOfQuery.resize(hits);
  e.standIns = std::move(standIns);
  return e;
}

// This rule asks, of a window of background 0.10 ± 0.04, a score of
// 0.10 + max(0.15, 1.5 × 0.04) = 0.25; of a query whose fourth-best stand-in
// scores 0.20, a score of 0.25; of a query of background 0.05 ± 0.10, a
// score of 0.05 + 2 × 0.10 = 0.25; and of the two backgrounds together six
// deviations: 0.26 lies 4 above the window's and 2.1 above that query's.
const WindowSearchMatch::Rule rule{.lead = 0.15,
                                   .spread = 1.5,
                                   .queryDeviations = 2.0,
                                   .standInRank = 3,
                                   .standInLead = 0.05,
                                   .jointDeviations = 6.0};
const Evidence::Background quiet{0.10, 0.04};
const std::vector<double> standIns{0.30, 0.25, 0.22, 0.20, 0.10};

Evidence withQuery(Evidence e, Evidence::Background query) {
  e.query = query;
  return e;
}

TEST(WindowSearchMatch, WhatMatchesAQuery) {
  struct Case {
    const char* name;
    std::vector<Hit> hits;
    Evidence evidence;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"above both backgrounds", {hit(0.26), hit(0.24)}, evidence(2, quiet, standIns), {true, false}},
      {"above its own background, but the query resembles windows in general as much",
       {hit(0.40)},
       evidence(1, quiet, {0.45, 0.40, 0.38, 0.36}),
       {false}},
      {"above the stand-ins, but the window resembles everything as much",
       {hit(0.40)},
       evidence(1, {0.30, 0.05}, standIns),
       {false}},
      {"a noisy window needs more than the lead",
       {hit(0.30), hit(0.36)},
       evidence(2, {0.10, 0.16}, standIns),
       {false, true}},
      {"an exact phrase, or half the weight of the content words, always matches",
       {hit(0.0, 0.85), hit(0.0, 0, 0.5), hit(0.0, 0, 0.49)},
       evidence(3, quiet, standIns),
       {true, true, false}},
      {"a title only matches by its words, however like the query it is",
       {hit(0.9, 0, 0, false), hit(0.9, 1.0, 0, false)},
       evidence(2, quiet, standIns),
       {false, true}},
      // "xylophone marathon galaxy" against a letter that mentions a
      // marathon: the whole query resembles the letter, the rest does not.
      {"a window showing a word of three: the rest of the query must stand out",
       {hit(0.40, 0, 0.3), hit(0.40, 0, 0.3)},
       evidence(2, quiet, standIns, {0.12, 0.26}),
       {false, true}},
      // A lexical score of 0.45 asks of the rest 0.10 + 0.55 × 0.15 ≈ 0.18,
      // one of 0.2 asks 0.10 + 0.8 × 0.15 = 0.22.
      {"the more of the query a window shows, the less the rest must stand out",
       {hit(0.40, 0, 0.45), hit(0.40, 0, 0.2)},
       evidence(2, quiet, standIns, {0.19, 0.19}),
       {true, false}},
      {"above the query's own background",
       {hit(0.26), hit(0.24)},
       withQuery(evidence(2, quiet, standIns), {0.05, 0.10}),
       {true, false}},
      // Made-up words resemble the strings of unconnected words among the
      // unrelated texts, and so everything a little.
      {"above the window's background and the stand-ins, but the query resembles unrelated texts as much",
       {hit(0.30)},
       withQuery(evidence(1, quiet, standIns), {0.12, 0.10}),
       {false}},
      {"the query's background is measured against the whole query, not the rest of it",
       {hit(0.40, 0, 0.3), hit(0.29, 0, 0.3)},
       withQuery(evidence(2, quiet, standIns, {0.26, 0.26}), {0.10, 0.10}),
       {true, false}},
      // "where did I park the spaceship" shares only "Park" with a git log.
      {"a window showing some of the words must stand out of the query's background too",
       {hit(0.24, 0, 0.5), hit(0.26, 0, 0.5), hit(0.24, 0, 0.5, false)},
       withQuery(evidence(3, quiet, standIns), {0.05, 0.10}),
       {false, true, true}},
      // 0.255 clears each test on its own, but lies 3.875 + 2.05 deviations
      // above the two backgrounds.
      {"above each background on its own, but not far enough above both together",
       {hit(0.26), hit(0.255)},
       withQuery(evidence(2, quiet, standIns), {0.05, 0.10}),
       {true, false}},
      {"both backgrounds together are not asked without the query's",
       {hit(0.255)},
       evidence(1, quiet, standIns),
       {true}},
      {"nor where half of the words are shown; where fewer are, of the whole query",
       {hit(0.255, 0, 0.5), hit(0.255, 0, 0.3)},
       withQuery(evidence(2, quiet, standIns, {std::nullopt, 0.26}), {0.05, 0.10}),
       {true, false}},
      {"an exact phrase or every content word shown matches, however like unrelated texts the query is",
       {hit(0.0, 0.85), hit(0.0, 0, 1.0), hit(0.0, 0, 0.9)},
       withQuery(evidence(3, quiet, standIns), {0.50, 0.20}),
       {true, true, false}},
      {"no evidence (no embedding model): words only",
       {hit(0.9), hit(0.2, 0, 1.0)},
       Evidence{},
       {false, true}},
      {"no hits", {}, Evidence{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowSearchMatch::matches(c.hits, weights, c.evidence, rule), c.expected);
  }
}

// The runtime's rule on signals as the quality bench measured them on a
// desktop of everyday terminal work: one window, its background, the query's
// background and its fourth stand-in.
TEST(WindowSearchMatch, TheRuntimesRuleOnEverydayQueries) {
  struct Case {
    const char* name;
    Hit hit;
    Evidence::Background window;
    Evidence::Background query;
    double fourthStandIn;
    bool expected;
  };
  const Case cases[] = {
      {"one word naming what the window shows (\"music\", a player)", hit(0.390), {0.098, 0.077}, {0.130, 0.102},
       0.150, true},
      {"one word naming it, barely above the query's background", hit(0.262), {0.064, 0.046}, {0.080, 0.062}, 0.127,
       true},
      {"the program names a window lists, all of them shown", hit(0.666, 0, 1.0), {0.061, 0.035}, {0.021, 0.064},
       0.068, true},
      // A family chat asked for a pet's appointment: near its topic, not above its own background.
      {"made up, near a window's topic", hit(0.207), {0.105, 0.072}, {0.072, 0.092}, 0.138, false},
      {"made up, above the window's background but not the query's", hit(0.300), {0.105, 0.050}, {0.100, 0.095},
       0.203, false},
      {"made up, below the stand-ins", hit(0.230), {0.060, 0.040}, {0.050, 0.060}, 0.240, false},
      // Near a window's topic: each background is cleared by a little, the
      // two together by less than six deviations.
      {"made up, a dish for tonight asked of an email about a dinner", hit(0.336), {0.096, 0.079}, {0.113, 0.080},
       0.142, false},
      {"made up, headphones that will not pair asked of a document build", hit(0.173), {0.069, 0.037},
       {0.031, 0.048}, 0.082, false},
      // Sharing no word with their windows, right answers stand far out of both.
      {"no word in common: a dessert to bring, of the email about the dinner", hit(0.474), {0.096, 0.079},
       {0.127, 0.113}, 0.122, true},
      {"no word in common: a laptop running hot, of a sensors readout", hit(0.259), {0.064, 0.046}, {0.017, 0.058},
       0.135, true},
      // What the rule gives up: right first, but not told from a made-up query.
      {"refused though right: relatives' messages, of a family chat, below the query's background", hit(0.217),
       {0.105, 0.072}, {0.069, 0.076}, 0.062, false},
      {"refused though right: one vague word for a poem, above each background, not both by far", hit(0.299),
       {0.137, 0.088}, {0.097, 0.072}, 0.165, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Evidence e = withQuery(evidence(1, c.window, {c.fourthStandIn + 0.1, c.fourthStandIn + 0.05,
                                                  c.fourthStandIn + 0.02, c.fourthStandIn, 0.0}),
                           c.query);
    EXPECT_EQ(WindowSearchMatch::matches({c.hit}, weights, e), std::vector<bool>{c.expected});
  }
}

// Only the first few hits are judged: a window further down that matches
// does not make the picker show rows.
TEST(WindowSearchMatch, OnlyTheFirstHitsAreJudged) {
  const std::pair<std::vector<bool>, std::optional<std::size_t>> cases[] = {
      {{}, std::nullopt},
      {{true, true}, 0},
      {{false, false, true, true}, 2},
      {{false, false, false, true}, std::nullopt},
  };
  ASSERT_EQ(WindowSearchMatch::judgedHits, 3u);
  for (const auto& [flags, first] : cases) EXPECT_EQ(WindowSearchMatch::firstJudgedMatch(flags), first);
}

// The words a hit shows decide by the ranker's raw share of them, not by
// what the ranker counted of it towards the order.
TEST(WindowSearchMatch, WordsShownAreJudgedBeforeTheRankerHeldThemBack) {
  Hit held = hit(0.0, 0, 0.0);
  held.wordsShown = 0.6;
  EXPECT_EQ(WindowSearchMatch::matches({held, hit(0.0, 0, 0.0)}, weights, evidence(2, quiet, standIns), rule),
            (std::vector<bool>{true, false}));
}

// Gives each text a vector of its own and counts what it was asked.
class TableEmbedder final : public Embedding {
public:
  using Embedding::embed;
  int dimensions() const override { return 3; }
  std::vector<float> embed(const std::string& text, std::stop_token) override {
    ++asked[text];
    if (text == "xylophone galaxy") return {1, 0, 0};
    if (text == "galaxy") return {0, 1, 0};
    return {0.6f, 0.8f, 0};
  }
  std::vector<std::vector<float>> embedOnSpareCores(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override {
    calls.push_back(texts);
    return Embedding::embed(texts, stop);
  }
  std::map<std::string, int> asked;
  std::vector<std::vector<std::string>> calls;  // of many texts at once
};

// Each rest is embedded once, and all of them in one call, which the
// embedder may spread over the cores the waiting search leaves idle.
TEST(WindowSearchMatch, EvidenceEmbedsEachRestOfTheQueryOnce) {
  TableEmbedder embedder;
  const SearchRanker ranker(weights, 600);
  auto window = [](std::uint32_t id, std::string text, std::vector<float> vector) {
    WindowIndexEntry e;
    e.ref.windowID = id;
    e.ref.appName = "XTerm";
    e.ocrText = std::move(text);
    e.embeddings = WindowEmbeddings({{EmbeddingView::Kind::fullText, std::move(vector)}});
    return e;
  };
  // Two windows show "marathon", one shows "marathon" and "xylophone", one
  // shows nothing of the query.
  const std::vector<WindowIndexEntry> entries = {window(1, "city half marathon", {1, 0, 0}),
                                                 window(2, "marathon training", {1, 0, 0}),
                                                 window(3, "xylophone marathon", {0, 1, 0}),
                                                 window(4, "lentil soup", {0, 0, 1})};
  const std::string query = "xylophone marathon galaxy";
  const std::vector<float> queryVector{0.6f, 0.8f, 0};
  const auto scored = ranker.rankDetailed(query, queryVector, entries, {});
  WindowSearchMatch::Reference reference{{{0, 0, 1}, {0, 0, 1}},
                                         {WindowEmbeddings({{EmbeddingView::Kind::fullText, {1, 0, 0}}}),
                                          WindowEmbeddings({{EmbeddingView::Kind::fullText, {0, 1, 0}}})}};
  const Evidence e = WindowSearchMatch::evidence(query, queryVector, scored, reference, embedder, {});

  ASSERT_EQ(e.unrelated.size(), scored.size());
  ASSERT_EQ(e.restOfQuery.size(), scored.size());
  ASSERT_EQ(e.standIns.size(), 2u);  // highest first
  EXPECT_NEAR(e.standIns[0], 0.8, 1e-6);
  EXPECT_NEAR(e.standIns[1], 0.6, 1e-6);
  for (std::size_t i = 0; i < scored.size(); ++i) {
    const std::uint32_t id = scored[i].hit.id();
    SCOPED_TRACE(id);
    if (id == 1 || id == 2) {
      ASSERT_TRUE(e.restOfQuery[i]);
      EXPECT_NEAR(*e.restOfQuery[i], 1.0, 1e-6);  // "xylophone galaxy" against {1, 0, 0}
    } else if (id == 3) {
      ASSERT_TRUE(e.restOfQuery[i]);
      EXPECT_NEAR(*e.restOfQuery[i], 1.0, 1e-6);  // "galaxy" against {0, 1, 0}
    } else {
      EXPECT_FALSE(e.restOfQuery[i]);
      EXPECT_NEAR(e.unrelated[i].mean, 1.0, 1e-6);
      EXPECT_NEAR(e.unrelated[i].spread, 0.0, 1e-6);
    }
  }
  EXPECT_EQ(embedder.asked["xylophone galaxy"], 1);
  EXPECT_EQ(embedder.asked["galaxy"], 1);
  ASSERT_EQ(embedder.calls.size(), 1u);
  EXPECT_EQ(embedder.calls[0].size(), 2u);

  // Without a reference nothing is embedded and only words can match.
  TableEmbedder idle;
  const Evidence none = WindowSearchMatch::evidence(query, queryVector, scored, {}, idle, {});
  EXPECT_TRUE(none.unrelated.empty());
  EXPECT_TRUE(idle.asked.empty());
}

// A window's background is worked out from its embeddings once; a window
// whose embeddings differ, or a reference whose texts differ, gets its own.
TEST(WindowSearchMatch, BackgroundsAreKeptByTheWindowsEmbeddings) {
  WindowSearchMatch::Reference reference{{{1, 0, 0}, {0, 1, 0}}, {}};
  const WindowEmbeddings prompt({{EmbeddingView::Kind::sentence, {1, 0, 0}}});
  const WindowEmbeddings log({{EmbeddingView::Kind::sentence, {0, 0, 1}}});
  const WindowEmbeddings logAgain = log;

  // Scores 1 and 0: mean 0.5, spread 0.5.
  const auto first = reference.background(prompt);
  EXPECT_NEAR(first.mean, 0.5, 1e-9);
  EXPECT_NEAR(first.spread, 0.5, 1e-9);
  const auto again = reference.background(prompt);
  EXPECT_EQ(again.mean, first.mean);
  EXPECT_EQ(again.spread, first.spread);
  // Another window is not given the first one's background.
  EXPECT_NEAR(reference.background(log).mean, 0.0, 1e-9);
  EXPECT_NEAR(reference.background(logAgain).mean, 0.0, 1e-9);
  // The same kind of view with another vector, or another kind of view with
  // the same vector, is another window.
  const WindowEmbeddings between({{EmbeddingView::Kind::sentence, {0.6f, 0.8f, 0}}});
  EXPECT_NEAR(reference.background(between).mean, 0.7, 1e-6);
  const WindowEmbeddings titled({{EmbeddingView::Kind::title, {0.6f, 0.8f, 0}}});
  EXPECT_NEAR(reference.background(titled).mean, 0.7 * 1.15, 1e-6);  // a title weighs more

  // A copy whose texts are changed works out its own backgrounds.
  WindowSearchMatch::Reference other = reference;
  other.unrelated = {{0, 0, 1}, {0, 0, 1}};
  EXPECT_NEAR(other.background(prompt).mean, 0.0, 1e-9);
  EXPECT_NEAR(other.background(log).mean, 1.0, 1e-9);
  EXPECT_NEAR(reference.background(prompt).mean, 0.5, 1e-9);
}

// A small desktop, judged by the runtime's rule from the evidence that
// evidence() gathers: a letter, a shell and a recipe. The made-up query
// resembles the letter well above the letter's background, as made-up words
// resemble prose, but resembles the strings of unconnected words among the
// unrelated texts more; the real one resembles the letter far more than any
// unrelated text. A window is judged alone, so the verdicts do not change
// when the letter is the only window.
TEST(WindowSearchMatch, OnASmallDesktopARealQueryIsKeptAndMadeUpWordsAreRefused) {
  TableEmbedder unused;
  const SearchRanker ranker(weights, 600);
  auto window = [](std::uint32_t id, std::string text, std::vector<float> vector) {
    WindowIndexEntry e;
    e.ref.windowID = id;
    e.ref.appName = "XTerm";
    e.ocrText = std::move(text);
    e.embeddings = WindowEmbeddings({{EmbeddingView::Kind::fullText, std::move(vector)}});
    return e;
  };
  // Axes: letters, gardens, unconnected words, shells, everything else.
  const std::vector<WindowIndexEntry> desktop = {
      window(1, "Dear Margaret, the tulips are out", {1, 0.6f, 0.3f, 0, 0}),
      window(2, "anna@desk:~$", {0, 0, 0.2f, 1, 0}), window(3, "250 g red lentils", {0, 0, 0, 0.2f, 1})};
  const WindowSearchMatch::Reference reference{
      {{0, 0, 1, 0, 0.3f}, {0, 0, 1, 0, -0.3f}, {0, 0, 0, 0, 1}, {0, 0.3f, 0, 0, 1}, {0, 0, 0, 1, 1}},
      {WindowEmbeddings({{EmbeddingView::Kind::fullText, {0, 0, 0, 1, 0.2f}}})}};
  const std::vector<float> real{0.8f, 0.6f, 0, 0, 0};
  const std::vector<float> madeUp{0.3f, 0, 1, 0, 0};

  for (const std::size_t windows : {std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(windows);
    const std::vector<WindowIndexEntry> entries(desktop.begin(),
                                                desktop.begin() + static_cast<std::ptrdiff_t>(windows));
    auto judged = [&](const std::string& query, const std::vector<float>& vector, bool withQueryBackground) {
      const auto scored = ranker.rankDetailed(query, vector, entries, {});
      Evidence e = WindowSearchMatch::evidence(query, vector, scored, reference, unused, {});
      if (!withQueryBackground) e.query.reset();
      return std::make_pair(scored.front().hit.id(), WindowSearchMatch::matches(scored, weights, e));
    };
    const auto [first, kept] = judged("my note about spring", real, true);
    EXPECT_EQ(first, 1u);
    EXPECT_TRUE(kept.front());

    const auto [madeUpFirst, refused] = judged("xylophone marathon galaxy", madeUp, true);
    EXPECT_EQ(madeUpFirst, 1u);
    EXPECT_EQ(std::count(refused.begin(), refused.end(), true), 0);
    // The letter leads its own background and the stand-in: only the
    // query's background refuses it.
    const auto [unused2, withoutQuery] = judged("xylophone marathon galaxy", madeUp, false);
    EXPECT_TRUE(withoutQuery.front());
  }
}

// An embedder without a model answers every text with nothing.
class NoModel final : public Embedding {
public:
  using Embedding::embed;
  int dimensions() const override { return 0; }
  std::vector<float> embed(const std::string&, std::stop_token) override { return {}; }
};

TEST(WindowSearchMatch, TheReferenceIsEmbeddedWholeOrNotAtAll) {
  TableEmbedder embedder;
  const auto reference = WindowSearchMatch::embedReference(embedder, {});
  EXPECT_EQ(reference.unrelated.size(), WindowSearchMatch::unrelatedTexts.size());
  EXPECT_EQ(reference.standIns.size(), WindowSearchMatch::standInWindows().size());
  EXPECT_FALSE(reference.isEmpty());

  NoModel none;
  EXPECT_TRUE(WindowSearchMatch::embedReference(none, {}).isEmpty());
}

}  // namespace
}  // namespace orvane
