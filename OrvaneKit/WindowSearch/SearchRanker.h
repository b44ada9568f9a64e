#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/WindowSearch/WindowIndexEntry.h"

namespace orvane {

// Orders indexed windows for a query by a fused score of four weighted
// components: semantic (embeddings), exact phrase, lexical (shared tokens) and
// recency. Words count by how few of the ranked windows show them: the
// lexical score is the share of the query's content words a window shows,
// each weighed by its inverse document frequency over the ranked windows,
// and both the lexical and the exact score shrink when the shared words are
// ones many windows show. Pure: no state beyond its weights, safe from any
// thread.
class SearchRanker {
public:
  // Multipliers of the four components, used unchanged.
  struct Weights {
    double semantic = 0;
    double exact = 0;
    double lexical = 0;
    double recency = 0;
    bool operator==(const Weights&) const = default;
  };

  // The weighted components and their sum, added in field order.
  struct ScoreBreakdown {
    double semantic = 0;
    double exact = 0;
    double lexical = 0;
    double recency = 0;
    double fused = 0;

    static std::expected<ScoreBreakdown, DecodeError> fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;

    bool operator==(const ScoreBreakdown&) const = default;
  };

  // A hit whose score is its breakdown's fused score. `wordsShown` is the
  // raw lexical score before any of it was held back (see rankDetailed);
  // absent, it is the breakdown's.
  struct ScoredHit {
    SearchHit hit;
    ScoreBreakdown breakdown;
    std::optional<double> wordsShown;
    bool operator==(const ScoredHit&) const = default;
  };

  // How far ahead in raw semantic score a window must be for a window that
  // shows only some of the query's words not to overtake it. A window that
  // shows some but not all of them (and no phrase) has its lexical score
  // scaled by 1 − d / clearSemanticLead, where d is how far its semantic
  // score trails the best, down to 0: one shared word ("month", "disk")
  // decides between near ties only, never against a clear lead in meaning.
  static constexpr double clearSemanticLead = 0.05;

  SearchRanker(Weights weights, double recencyHalfLife) : weights_(weights), recencyHalfLife_(recencyHalfLife) {}

  const Weights& weights() const { return weights_; }
  double recencyHalfLife() const { return recencyHalfLife_; }

  // Every entry scored, best first: higher fused score, then later lastSeen,
  // then smaller window id. A NaN score sorts after every number. `limit`
  // keeps the first hits; absent or negative keeps all.
  std::vector<ScoredHit> rankDetailed(std::string_view query, std::span<const float> queryEmbedding,
                                      const std::vector<WindowIndexEntry>& entries,
                                      std::chrono::system_clock::time_point now,
                                      std::optional<int> limit = std::nullopt) const;
  // rankDetailed reduced to the hits.
  std::vector<SearchHit> rank(std::string_view query, std::span<const float> queryEmbedding,
                              const std::vector<WindowIndexEntry>& entries, std::chrono::system_clock::time_point now,
                              std::optional<int> limit = std::nullopt) const;
  // The four weights summed: the best fused score when none is negative.
  double maxPossibleScore() const;

  // The shared tokeniser of window search (see TextFolding).
  static std::string fold(std::string_view text);
  static std::vector<std::string> tokensFolded(std::string_view folded);
  static std::vector<std::string> tokens(std::string_view text);
  // The tokens joined with single spaces: "CAFÉ-menu" gives "cafe menu".
  static std::string normalizedPhrase(std::string_view text);
  static double cosineSimilarity(std::span<const float> a, std::span<const float> b);
  // The query's distinct content tokens that the lexical score counts, in
  // query order, and those of them that are whole tokens of the entry's text.
  static std::vector<std::string> contentTokens(std::string_view query);
  static std::vector<std::string> shownContentTokens(std::string_view query, const WindowIndexEntry& entry);

private:
  static std::string haystack(const WindowIndexEntry& entry);
  double recencyBoost(std::chrono::system_clock::time_point lastSeen, std::chrono::system_clock::time_point now) const;

  Weights weights_;
  double recencyHalfLife_;
};

// Whether the best hit is clear enough to act on without asking.
struct WindowSearchAutoPick {
  WindowSearchAutoPick() = delete;

  // True when the top score reaches `minConfidencePercent` of `maxScore` and
  // leads the second (0 when absent) by at least `minMargin`; equality passes.
  static bool shouldAutoPick(double topScore, std::optional<double> secondScore, double maxScore,
                             int minConfidencePercent, double minMargin);
};

}  // namespace orvane
