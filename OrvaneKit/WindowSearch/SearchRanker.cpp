#include "OrvaneKit/WindowSearch/SearchRanker.h"

#include <algorithm>
#include <cmath>

#include "OrvaneKit/Desktop/RecordCoding.h"
#include "OrvaneKit/WindowSearch/Stopwords.h"
#include "OrvaneKit/WindowSearch/TextFolding.h"
#include "OrvaneKit/WindowSearch/WindowEmbeddings.h"

namespace orvane {
namespace {

std::string joined(const std::vector<std::string>& tokens) {
  std::size_t size = tokens.empty() ? 0 : tokens.size() - 1;
  for (const auto& token : tokens) size += token.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += tokens[i];
  }
  return out;
}

std::vector<std::string> distinct(std::vector<std::string> tokens) {
  std::vector<std::string> out;
  for (auto& token : tokens) {
    if (std::find(out.begin(), out.end(), token) == out.end()) out.push_back(std::move(token));
  }
  return out;
}

// The tokens that say which window is meant: the distinct tokens without
// function words and the words of menus and window chrome; without the
// function words only when the query has nothing else ("open file"), and all
// of them when it has only function words ("to be or not to be" still
// matches lexically).
std::vector<std::string> contentTokensOf(const std::vector<std::string>& distinctTokens) {
  std::vector<std::string> content, notChrome;
  for (const auto& token : distinctTokens) {
    if (Stopwords::contains(token)) continue;
    content.push_back(token);
    if (!Stopwords::isChrome(token)) notChrome.push_back(token);
  }
  if (!notChrome.empty()) return notChrome;
  return content.empty() ? distinctTokens : content;
}

// How telling each of the query's content tokens is on this desktop: the
// inverse document frequency over the ranked windows, ln((N + 1) / (df + 0.5)),
// so a word that one window shows outweighs one that most windows show. A
// word no window shows weighs as one that a single window shows: it tells
// nothing about which window is meant, and is often a word the text
// recognition misread ("Identist"). Always above 0.
std::vector<double> tokenWeights(const std::vector<std::string>& tokens, const std::vector<std::string>& padded) {
  std::vector<double> weights;
  weights.reserve(tokens.size());
  const double n = static_cast<double>(padded.size());
  std::string needle;
  for (const auto& token : tokens) {
    needle.assign(" ").append(token).append(" ");
    std::size_t df = 0;
    for (const auto& haystack : padded) {
      if (haystack.find(needle) != std::string::npos) ++df;
    }
    weights.push_back(std::log((n + 1) / (static_cast<double>(std::max<std::size_t>(df, 1)) + 0.5)));
  }
  return weights;
}

// The weight of a word that exactly one window shows: what a shared word or
// phrase must weigh to count fully.
double singleWindowWeight(std::size_t windows) { return std::log((static_cast<double>(windows) + 1) / 1.5); }

// The lexical score: the weighted share of the query's content tokens that
// are whole tokens of the haystack (given joined with single spaces and
// padded with one space at each end), times how telling the shared ones are
// together, so one word that most windows show counts for little.
double lexicalScore(const std::vector<std::string>& tokens, const std::vector<double>& weights,
                    const std::string& paddedHaystackTokens, bool haystackEmpty, double fullWeight) {
  if (tokens.empty() || haystackEmpty) return 0;
  double shared = 0, total = 0;
  std::string needle;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    total += weights[i];
    needle.assign(" ").append(tokens[i]).append(" ");
    if (paddedHaystackTokens.find(needle) != std::string::npos) shared += weights[i];
  }
  if (!(total > 0) || !(fullWeight > 0)) return 0;
  return shared / total * std::min(1.0, shared / fullWeight);
}

struct Scored {
  SearchRanker::ScoreBreakdown breakdown;
  double wordsShown;
  const WindowIndexEntry* entry;
};

// Best first. The score order puts NaN after every number, so the comparison
// stays a strict weak order (std::stable_sort needs one); hits with equal
// scores, or both NaN, go by recency and then by window id.
bool rankedBefore(const Scored& a, const Scored& b) {
  const double sa = a.breakdown.fused;
  const double sb = b.breakdown.fused;
  const bool nanA = std::isnan(sa);
  const bool nanB = std::isnan(sb);
  if (nanA != nanB) return nanB;
  if (!nanA && sa != sb) return sa > sb;
  if (a.entry->lastSeen != b.entry->lastSeen) return a.entry->lastSeen > b.entry->lastSeen;
  return a.entry->ref.windowID < b.entry->ref.windowID;
}

}  // namespace

std::string SearchRanker::fold(std::string_view text) { return TextFolding::fold(text); }

std::vector<std::string> SearchRanker::tokensFolded(std::string_view folded) { return TextFolding::tokens(folded); }

std::vector<std::string> SearchRanker::tokens(std::string_view text) { return tokensFolded(fold(text)); }

std::string SearchRanker::normalizedPhrase(std::string_view text) { return TextFolding::joinedTokens(fold(text)); }

double SearchRanker::cosineSimilarity(std::span<const float> a, std::span<const float> b) {
  return orvane::cosineSimilarity(a, b);
}

std::vector<std::string> SearchRanker::contentTokens(std::string_view query) {
  return contentTokensOf(distinct(tokens(query)));
}

std::vector<std::string> SearchRanker::shownContentTokens(std::string_view query, const WindowIndexEntry& entry) {
  const std::string padded = " " + TextFolding::joinedTokens(fold(haystack(entry))) + " ";
  std::vector<std::string> shown;
  for (auto& token : contentTokens(query)) {
    if (padded.find(" " + token + " ") != std::string::npos) shown.push_back(std::move(token));
  }
  return shown;
}

std::string SearchRanker::haystack(const WindowIndexEntry& entry) {
  std::string out = entry.ref.appName;
  auto add = [&out](const std::string& part) {
    if (part.empty()) return;
    out.push_back(' ');
    out += part;
  };
  if (entry.ref.title) add(*entry.ref.title);
  add(entry.ocrText);
  if (entry.description) add(*entry.description);
  for (const auto& tab : entry.tabs) add(tab.title);
  return out;
}

double SearchRanker::recencyBoost(std::chrono::system_clock::time_point lastSeen,
                                  std::chrono::system_clock::time_point now) const {
  double age = std::chrono::duration<double>(now - lastSeen).count();
  if (!(age > 0)) age = 0;
  if (recencyHalfLife_ > 0) return std::exp2(-age / recencyHalfLife_);
  return age == 0 ? 1.0 : 0.0;
}

std::vector<SearchRanker::ScoredHit> SearchRanker::rankDetailed(std::string_view query,
                                                                std::span<const float> queryEmbedding,
                                                                const std::vector<WindowIndexEntry>& entries,
                                                                std::chrono::system_clock::time_point now,
                                                                std::optional<int> limit) const {
  const std::vector<std::string> queryTokens = tokens(query);
  const std::string queryPhrase = joined(queryTokens);
  const std::vector<std::string> lexicalTokens = contentTokensOf(distinct(queryTokens));

  std::vector<std::string> folded;
  std::vector<std::string> padded;
  folded.reserve(entries.size());
  padded.reserve(entries.size());
  for (const WindowIndexEntry& entry : entries) {
    folded.push_back(fold(haystack(entry)));
    padded.push_back(" " + TextFolding::joinedTokens(folded.back()) + " ");
  }
  const std::vector<double> tokenWeight = tokenWeights(lexicalTokens, padded);
  const double fullWeight = singleWindowWeight(entries.size());
  // An exact phrase counts as much as its content words tell: "disk" that
  // half the windows show is a weak hint, "cuda out of memory" a strong one.
  double phraseWeight = 0;
  for (double weight : tokenWeight) phraseWeight += weight;
  const double exactShare = fullWeight > 0 ? std::min(1.0, phraseWeight / fullWeight) : 0;

  // Scores first, over pointers; only the hits that survive the limit copy
  // their entry.
  std::vector<double> semantics;
  semantics.reserve(entries.size());
  double bestSemantic = 0;
  for (const WindowIndexEntry& entry : entries) {
    semantics.push_back(entry.embeddings.semanticScore(queryEmbedding));
    if (semantics.back() > bestSemantic) bestSemantic = semantics.back();
  }
  std::vector<Scored> scored;
  scored.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const WindowIndexEntry& entry = entries[i];
    const double semantic = semantics[i];
    double exact = 0;
    if (!queryPhrase.empty()) {
      if (entry.ref.title && normalizedPhrase(*entry.ref.title).find(queryPhrase) != std::string::npos) {
        exact = 1.0;
      } else if (padded[i].find(queryPhrase) != std::string::npos) {
        exact = 0.85;
      }
      exact *= exactShare;
    }
    const double lexical = lexicalScore(lexicalTokens, tokenWeight, padded[i], folded[i].empty(), fullWeight);
    const double recency = recencyBoost(entry.lastSeen, now);
    // Some of the words, no phrase: held back as the window trails in meaning.
    double counted = lexical;
    if (lexical < 1 && exact == 0 && weights_.semantic > 0) {
      const double trails = bestSemantic - semantic;
      counted *= std::clamp(1 - trails / clearSemanticLead, 0.0, 1.0);
    }

    ScoreBreakdown b;
    b.semantic = semantic * weights_.semantic;
    b.exact = exact * weights_.exact;
    b.lexical = counted * weights_.lexical;
    b.recency = recency * weights_.recency;
    b.fused = b.semantic + b.exact + b.lexical + b.recency;
    scored.push_back(Scored{b, lexical, &entry});
  }
  std::stable_sort(scored.begin(), scored.end(), rankedBefore);
  std::size_t kept = scored.size();
  if (limit && *limit >= 0 && static_cast<std::size_t>(*limit) < kept) kept = static_cast<std::size_t>(*limit);
  std::vector<ScoredHit> hits;
  hits.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    hits.push_back(
        ScoredHit{SearchHit{*scored[i].entry, scored[i].breakdown.fused}, scored[i].breakdown, scored[i].wordsShown});
  }
  return hits;
}

std::vector<SearchHit> SearchRanker::rank(std::string_view query, std::span<const float> queryEmbedding,
                                          const std::vector<WindowIndexEntry>& entries,
                                          std::chrono::system_clock::time_point now, std::optional<int> limit) const {
  std::vector<SearchHit> out;
  for (auto& scored : rankDetailed(query, queryEmbedding, entries, now, limit)) out.push_back(std::move(scored.hit));
  return out;
}

double SearchRanker::maxPossibleScore() const {
  return weights_.semantic + weights_.exact + weights_.lexical + weights_.recency;
}

std::expected<SearchRanker::ScoreBreakdown, DecodeError> SearchRanker::ScoreBreakdown::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "ScoreBreakdown"); !ok) return std::unexpected(ok.error());
  ScoreBreakdown b;
  for (auto [key, field] : {std::pair{"semantic", &b.semantic}, std::pair{"exact", &b.exact},
                            std::pair{"lexical", &b.lexical}, std::pair{"recency", &b.recency},
                            std::pair{"fused", &b.fused}}) {
    if (auto step = required(json, key, *field, readDouble); !step) return std::unexpected(step.error());
  }
  return b;
}

nlohmann::ordered_json SearchRanker::ScoreBreakdown::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["semantic"] = semantic;
  json["exact"] = exact;
  json["lexical"] = lexical;
  json["recency"] = recency;
  json["fused"] = fused;
  return json;
}

bool WindowSearchAutoPick::shouldAutoPick(double topScore, std::optional<double> secondScore, double maxScore,
                                          int minConfidencePercent, double minMargin) {
  if (!(maxScore > 0)) return false;
  if (!(topScore > 0)) return false;
  const double confidence = topScore / maxScore * 100;
  if (confidence < static_cast<double>(minConfidencePercent)) return false;
  return topScore - secondScore.value_or(0) >= minMargin;
}

}  // namespace orvane
