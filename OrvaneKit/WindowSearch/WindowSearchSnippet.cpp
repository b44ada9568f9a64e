/*
 * Splits a window's text into segments marked as matching the query or not, in two forms: a short
 * excerpt grown around the first matching word, and the full text with every character kept. Both
 * compare the query's content tokens with the tokens of each word, so what is lit up follows
 * SearchRanker's tokenizer. Choosing the best tab instead uses all of the query's tokens and
 * scores a title by the share of them it contains.
 */
#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {

std::expected<WindowSearchSnippet::Segment, DecodeError> WindowSearchSnippet::Segment::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "Segment"); !ok) return std::unexpected(ok.error());
  Segment segment;
  std::expected<void, DecodeError> step;
  if (!(step = required(json, "text", segment.text, readString)) ||
      !(step = required(json, "isMatch", segment.isMatch, readBool))) {
    return std::unexpected(step.error());
  }
  return segment;
}

nlohmann::ordered_json WindowSearchSnippet::Segment::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["text"] = text;
  json["isMatch"] = isMatch;
  return json;
}

}  // namespace orvane

#include <algorithm>
#include <unordered_set>

#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/TextFolding.h"

namespace orvane {
namespace {

using Segment = WindowSearchSnippet::Segment;
using TokenSet = std::unordered_set<std::string>;

TokenSet tokenSet(std::string_view text) {
  auto tokens = SearchRanker::tokens(text);
  // The strings are moved out of the local list. Duplicates collapse, so the set's size counts
  // distinct tokens, which bestTab() divides by.
  return TokenSet(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
}

// The query words worth marking: those the lexical score counts, so "the" and
// "still" are not lit up all over a window's text.
TokenSet highlightSet(std::string_view query) {
  auto tokens = SearchRanker::contentTokens(query);
  return TokenSet(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
}

// A word matches when one of its own tokens is a query token.
bool isMatch(std::string_view word, const TokenSet& query) {
  if (query.empty()) return false;
  for (const auto& token : SearchRanker::tokens(word)) {
    if (query.contains(token)) return true;
  }
  return false;
}

struct Word {
  std::string text;
  std::size_t length = 0;  // characters
};

// Splits at whitespace only, so punctuation stays on its word and a run of spaces yields no empty
// word.
std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  Word current;
  TextFolding::forEachCharacter(text, [&](std::string_view character, bool) {
    if (TextFolding::isWhitespace(character)) {
      if (!current.text.empty()) out.push_back(std::move(current));
      // The moved-from text has no guaranteed content and the length is still the old one, so both
      // are reset.
      current = Word{};
      return;
    }
    current.text.append(character);
    current.length += 1;
  });
  if (!current.text.empty()) out.push_back(std::move(current));
  return out;
}

const Segment ellipsis{"…", false};

}  // namespace

std::vector<Segment> WindowSearchSnippet::segments(std::string_view query, std::string_view text, int maxLength) {
  const std::vector<Word> all = words(text);
  if (all.empty()) return {};
  const TokenSet q = highlightSet(query);
  std::vector<bool> matches(all.size());
  std::size_t anchor = 0;
  bool anchored = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    matches[i] = isMatch(all[i].text, q);
    // Only the first match becomes the anchor. Without one it stays 0, and the excerpt starts at
    // the beginning of the text.
    if (matches[i] && !anchored) {
      anchor = i;
      anchored = true;
    }
  }
  std::size_t lo = anchor;
  std::size_t hi = anchor;
  long long length = static_cast<long long>(all[anchor].length);
  while (true) {
    const bool hasLeft = lo > 0;
    const bool hasRight = hi + 1 < all.size();
    std::size_t candidate;
    bool left;
    // Grows evenly, left first on a tie: from anchor 5 it tries 4, 6, 3, 7. When one side runs
    // out, the other goes on alone.
    if (hasLeft && (!hasRight || hi - anchor >= anchor - lo)) {
      candidate = lo - 1;
      left = true;
    } else if (hasRight) {
      candidate = hi + 1;
      left = false;
    } else {
      break;
    }
    // The extra 1 is the joining space. With maxLength 10, a 4-character anchor takes a
    // 5-character neighbour (10) and then nothing more. The first word that does not fit ends the
    // growth on both sides.
    const long long grown = length + static_cast<long long>(all[candidate].length) + 1;
    if (grown > maxLength) break;
    length = grown;
    if (left) {
      lo -= 1;
    } else {
      hi += 1;
    }
  }
  std::vector<Segment> out;
  if (lo > 0) out.push_back(ellipsis);
  for (std::size_t i = lo; i <= hi; ++i) {
    // Neighbours with the same mark share a segment, joined by one space. The i > lo test keeps
    // the first word from being appended to the ellipsis.
    if (i > lo && matches[i] == matches[i - 1]) {
      out.back().text += " " + all[i].text;
    } else {
      out.push_back(Segment{all[i].text, matches[i]});
    }
  }
  if (hi + 1 < all.size()) out.push_back(ellipsis);
  return out;
}

std::string WindowSearchSnippet::make(std::string_view query, std::string_view text, int maxLength) {
  std::string out;
  for (const auto& segment : segments(query, text, maxLength)) {
    if (!out.empty()) out.push_back(' ');
    out += segment.text;
  }
  return out;
}

std::vector<Segment> WindowSearchSnippet::fullHighlight(std::string_view query, std::string_view text) {
  if (text.empty()) return {};
  const TokenSet q = highlightSet(query);
  if (q.empty()) return {Segment{std::string(text), false}};
  std::vector<Segment> out;
  std::string buffer;
  bool bufferMarked = false;
  // Merges runs with equal marks and flushes the buffer when the mark changes. For the query
  // "log", the text "git log, ok" becomes "git " unmarked, "log" marked and ", ok" unmarked.
  auto emit = [&](std::string run, bool marked) {
    if (!buffer.empty() && marked != bufferMarked) {
      out.push_back(Segment{std::move(buffer), bufferMarked});
      buffer.clear();
    }
    bufferMarked = marked;
    buffer += run;
  };
  std::string run;
  bool runIsWord = false;
  TextFolding::forEachCharacter(text, [&](std::string_view character, bool isWord) {
    if (!run.empty() && isWord != runIsWord) {
      const bool marked = runIsWord && isMatch(run, q);
      emit(std::move(run), marked);
      run.clear();
    }
    runIsWord = isWord;
    run.append(character);
  });
  // The last run has no change of kind after it to end it. It goes through emit() first, since the
  // final flush below writes only the buffer.
  if (!run.empty()) {
    const bool marked = runIsWord && isMatch(run, q);
    emit(std::move(run), marked);
  }
  if (!buffer.empty()) out.push_back(Segment{std::move(buffer), bufferMarked});
  return out;
}

std::optional<TabInfo> WindowSearchTabMatch::bestTab(std::string_view query, const std::vector<TabInfo>& tabs) {
  if (tabs.empty()) return std::nullopt;
  const TokenSet q = tokenSet(query);
  if (q.empty()) return std::nullopt;
  std::optional<TabInfo> best;
  double bestScore = 0;
  for (const TabInfo& tab : tabs) {
    const TokenSet t = tokenSet(tab.title);
    if (t.empty()) continue;
    std::size_t shared = 0;
    for (const auto& token : q) shared += t.contains(token) ? 1 : 0;
    if (shared == 0) continue;
    const double score = static_cast<double>(shared) / static_cast<double>(q.size());
    // On equal scores the lower tab index wins, whatever the order of the list. Comparing doubles
    // for equality works here because every score has the same divisor, so equal counts give
    // identical values.
    if (score > bestScore || (score == bestScore && best && tab.index < best->index)) {
      best = tab;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace orvane
