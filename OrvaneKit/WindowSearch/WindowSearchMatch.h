#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "OrvaneKit/WindowSearch/Embedding.h"
#include "OrvaneKit/WindowSearch/ReferenceVectorFile.h"
#include "OrvaneKit/WindowSearch/SearchRanker.h"

namespace orvane {

// The thresholds of WindowSearchMatch's semantic test, raw scores. Chosen on
// the queries of bench/WindowSearchQualityBench that it tunes on (desktops of
// 22, 3 and 6 windows and one of 15 windows of everyday work), with the
// first three hits judged, among the values that meet its goal there, on the
// side that keeps right answers (a small desktop has few to lose); its third
// and fourth held-out sets were not used to choose them. jointDeviations was
// added later, on the same tuned queries and a fifth tuned set of made-up
// queries near a window's topic, with the others left where they were.
struct WindowSearchMatchRule {
  // The window's own background: its mean score for unrelated texts plus
  // the larger of lead and spread × their standard deviation. Paraphrases of
  // terminal text lead their window's background by as little as 0.12, and
  // made-up words lead a window by as much as 0.26, so this test alone
  // cannot tell them apart; the query's background below does the rest.
  double lead = 0.10;
  double spread = 1.5;
  // The query's own background: its mean score for the same unrelated texts
  // plus queryDeviations × their standard deviation. Made-up words resemble
  // the strings of unconnected words among them, and everything else a
  // little, so their best window does not stand out of that; a real query
  // resembles its window more than it resembles texts about other things.
  double queryDeviations = 2.2;
  // The query's score for the stand-in window at standInRank (0: the most
  // like it) plus standInLead. Not the most like it: a stand-in "git status"
  // resembles "the commits" as a real git log does.
  std::size_t standInRank = 3;
  double standInLead = 0.0;
  // Both backgrounds at once: how many of the window's standard deviations
  // the score lies above the window's mean, plus how many of the query's
  // above the query's. A query near a window's topic (a pasta recipe asked
  // of an email about a dinner) clears each background on its own by a
  // little, as a real paraphrase sharing no word with its window does; the
  // paraphrase clears them together by far more. Asked only where meaning
  // alone decides (less than lexicalShare of the words shown), and not
  // without the query's background.
  double jointDeviations = 6.0;
};

// Whether a ranked window matches the query at all, so that a search for
// something no window shows says so instead of raising the newest window.
//
// Any text resembles any query a little, and how much depends on both. A page
// of prose resembles every query more than a shell prompt does, so a window's
// semantic score is measured against the same window's scores for texts about
// other things entirely (unrelatedTexts). And some queries resemble every
// text a little (made-up words resemble a bare prompt, and each other), so
// the score must also stand out of the query's own scores for those texts,
// and beat its scores for a stand-in desktop of ordinary windows
// (standInWindows). Nothing here compares one window with the others, so a
// desktop of three windows is judged as one of thirty. A window without text
// of its own (a title only) matches by its words alone.
struct WindowSearchMatch {
  WindowSearchMatch() = delete;

  // What matches() weighs beyond the breakdowns, per hit in rank order (raw
  // scores, before the weight). Either list may be shorter than the hits; a
  // hit past its end has no background and only words can match it.
  struct Evidence {
    struct Background {
      double mean = 0;    // the window's mean score for the unrelated texts
      double spread = 0;  // their standard deviation
    };
    std::vector<Background> unrelated;
    // The query's scores for the same unrelated texts: absent without them.
    std::optional<Background> query;
    // For a window that shows some of the query's content words but less
    // than lexicalShare of their weight, the semantic score of the rest of
    // the query: "xylophone marathon galaxy" resembles a letter that mentions
    // a marathon, "xylophone galaxy" does not.
    std::vector<std::optional<double>> restOfQuery;
    // The query's scores against the stand-in windows, highest first.
    std::vector<double> standIns;
  };

  using Rule = WindowSearchMatchRule;

  // One flag per hit, in order: an exact phrase; the window shows all of the
  // weight of the query's content words, or at least lexicalShare of it and
  // its score for the whole query stands out of the query's background; or
  // its semantic score (of the rest of the query, where that is known)
  // stands out of its background, and its score for the whole query out of
  // the query's background, of both backgrounds together and of the
  // stand-ins.
  static std::vector<bool> matches(const std::vector<SearchRanker::ScoredHit>& scored,
                                   const SearchRanker::Weights& weights, const Evidence& evidence, Rule rule = {});

  // How far a raw semantic score stands out of a window's background, and of
  // the query's, in raw score; below 0: not enough.
  // `shown`, the lexical score of a window that shows part of the query,
  // lowers the lead asked of the rest in proportion.
  static double semanticMargin(double semantic, const Evidence::Background& background, Rule rule = {},
                               double shown = 0);
  static double standInMargin(double semantic, const std::vector<double>& standIns, Rule rule = {});
  static double queryMargin(double semantic, const Evidence::Background& query, Rule rule = {});
  // In deviations: the two backgrounds' deviations summed, less
  // jointDeviations.
  static double jointMargin(double semantic, const Evidence::Background& window, const Evidence::Background& query,
                            Rule rule = {});

  // A stand-in desktop: windows of the usual kinds (shell prompts, logs,
  // lists, prose, code), cut and embedded as the index does it. A query that
  // resembles the window it ranks first no more than it resembles these
  // resembles windows in general, as made-up words resemble a bare prompt.
  struct StandInWindow {
    std::string_view title;
    std::string_view text;
  };
  static const std::vector<StandInWindow>& standInWindows();

  // What evidence() compares with, embedded once per model in one batch:
  // empty without an embedding model, and then only words can match.
  struct Reference {
    std::vector<std::vector<float>> unrelated;
    std::vector<WindowEmbeddings> standIns;
    bool isEmpty() const { return unrelated.empty() || standIns.empty(); }

    // A window's scores for the unrelated texts, which depend on its
    // embeddings alone. They are kept by the embeddings' own bytes, so a
    // later search of unchanged windows does not score them again.
    Evidence::Background background(const WindowEmbeddings& embeddings) const;
    static constexpr std::size_t keptBackgrounds = 4096;

    // What background() worked out. A copy starts empty: its texts may be
    // changed.
    struct Backgrounds {
      Backgrounds() = default;
      Backgrounds(const Backgrounds&) {}
      Backgrounds& operator=(const Backgrounds&) {
        std::lock_guard hold(lock);
        byEmbeddings.clear();
        return *this;
      }
      mutable std::mutex lock;
      mutable std::unordered_map<std::uint64_t, Evidence::Background> byEmbeddings;
    };
    Backgrounds backgrounds{};
  };
  // With `saved`, the vectors are read from it when it holds them for this
  // embedder's identity and these texts, and saved to it after embedding
  // otherwise (a failure to save is logged once per process); an embedder
  // without an identity neither reads nor saves. `built`, the file the build
  // made for the model it found, is read when `saved` holds none, and never
  // written.
  static Reference embedReference(Embedding& embedder, std::stop_token stop,
                                  const ReferenceVectorFile* saved = nullptr,
                                  const ReferenceVectorFile* built = nullptr);
  // Every text embedReference embeds, in order: the unrelated texts, then
  // the stand-in windows' chunks.
  static std::vector<std::string> referenceTexts();

  // The evidence for `scored`, ranked for `query`; embeds the rests of the
  // query, at most restOfQueryLimit different ones.
  static Evidence evidence(std::string_view query, std::span<const float> queryVector,
                           const std::vector<SearchRanker::ScoredHit>& scored, const Reference& reference,
                           Embedding& embedder, std::stop_token stop);

  // How many of the first hits are judged; a later one is not, however it
  // scores. A made-up query that resembles one window of thirty by chance
  // rarely ranks it this high, and a person looks at the first rows only.
  static constexpr std::size_t judgedHits = 3;
  // The first of the judged hits that matches, if any.
  static std::optional<std::size_t> firstJudgedMatch(const std::vector<bool>& matches);

  static constexpr double lexicalShare = 0.5;
  static constexpr std::size_t restOfQueryLimit = 8;

  // Everyday topics that no window is taken to be about, phrased as a person
  // would ask for a window, and strings of unconnected words: a window of
  // little or odd text (a bare prompt, a title only) resembles those far
  // more than it resembles phrases.
  static constexpr std::array<std::string_view, 36> unrelatedTexts{
      "ancient roman architecture",       "tropical fish in an aquarium",
      "knitting a wool scarf",            "volleyball tournament results",
      "medieval castle history",          "repairing a bicycle tyre",
      "photographs of mountain lakes",    "the rules of cricket",
      "a recipe for apple pie",           "elephants in the savannah",
      "learning japanese grammar",        "the price of gold today",
      "planting tomatoes in the garden",  "a wedding speech for my sister",
      "the orbit of jupiter's moons",     "sewing buttons on a coat",
      "jazz records from the fifties",    "training a puppy to sit",
      "the symptoms of a common cold",    "renting a cabin by the sea",
      "how volcanoes erupt",              "baroque organ music",
      "choosing a new mattress",          "the migration of swallows",
      "copper kettle meadow",             "ostrich granite lullaby",
      "cobalt ferry pyramid",             "thimble comet orchard",
      "walnut satellite ballet",          "raccoon mosaic quartz",
      "turnip carousel magnet",           "squid bagpipe sundial",
      "beetle chimney sapphire",          "mango tuxedo avalanche",
      "otter pendulum cinnamon",          "falcon hammock radish"};
};

}  // namespace orvane
