/*
 * Compares two texts by their words in three steps: split them into tokens, fill a table of common
 * subsequence lengths from the end backwards, then walk it forwards and emit segments. The walk
 * relies on the table already knowing the best result for every remaining pair of suffixes.
 */
#include "OrvaneKit/STT/WordDiff.h"

#include <algorithm>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

struct Token {
  std::string_view raw;
  std::string key;
};

std::vector<Token> tokens(std::string_view text) {
  std::vector<Token> out;
  for (std::string_view word : unicode::split(text, unicode::isWhiteSpace)) {
    const std::string lower = unicode::lowercased(word);
    // A word of punctuation alone gets an empty key, so two such words count as equal.
    out.push_back({word, std::string(unicode::trim(lower, unicode::isPunctuation))});
  }
  return out;
}

void emit(std::vector<WordDiff::Segment>& segments, WordDiff::Op op, std::string_view word) {
  // Coalesced on the way: a run of one kind is one segment.
  if (!segments.empty() && segments.back().op == op) {
    segments.back().text += ' ';
    segments.back().text += word;
  } else {
    segments.push_back({op, std::string(word)});
  }
}

}  // namespace

std::vector<WordDiff::Segment> WordDiff::diff(std::string_view a, std::string_view b) {
  const std::vector<Token> A = tokens(a);
  const std::vector<Token> B = tokens(b);
  const std::size_t m = A.size();
  const std::size_t n = B.size();
  const std::size_t width = n + 1;
  // The extra row and column stay zero: nothing is common with an empty rest.
  std::vector<int> L((m + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> int& { return L[i * width + j]; };
  if (m && n) {
    for (std::size_t i = m; i-- > 0;) {
      for (std::size_t j = n; j-- > 0;) {
        at(i, j) = A[i].key == B[j].key ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
  }

  std::vector<Segment> segments;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < m) {
    if (j == n) {
      for (; i < m; ++i) emit(segments, Op::delete_, A[i].raw);
      break;
    }
    // For "a b" against "b c", skipping "a" keeps a match and skipping "b" loses it, so the result
    // is delete "a", equal "b", insert "c".
    if (A[i].key == B[j].key) {
      emit(segments, Op::equal, B[j].raw);
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      emit(segments, Op::insert, B[j].raw);
      ++j;
    } else {
      emit(segments, Op::delete_, A[i].raw);
      ++i;
    }
  }
  for (; j < n; ++j) emit(segments, Op::insert, B[j].raw);
  return segments;
}

bool WordDiff::areEqual(std::string_view a, std::string_view b) {
  const auto segments = diff(a, b);
  return std::all_of(segments.begin(), segments.end(), [](const Segment& s) { return s.op == Op::equal; });
}

}  // namespace orvane
