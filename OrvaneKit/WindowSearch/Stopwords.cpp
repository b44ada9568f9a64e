#include "OrvaneKit/WindowSearch/Stopwords.h"

#include <algorithm>
#include <array>

namespace orvane {
namespace {

// Sorted for the binary search. English: articles, pronouns, auxiliaries,
// prepositions, conjunctions, question words, and the pieces that contractions
// leave after splitting at the apostrophe ("s", "t", "ll", "re", "ve", "m", "d").
constexpr std::array<std::string_view, 148> kEnglish = {
    "a", "about", "above", "after", "again", "against", "all", "am", "an", "and", "any", "are", "aren", "as",
    "at", "be", "because", "been", "before", "being", "below", "between", "both", "but", "by", "can",
    "cannot", "could", "couldn", "d", "did", "didn", "do", "does", "doesn", "doing", "don", "down", "during",
    "each", "few", "for", "from", "further", "had", "hadn", "has", "hasn", "have", "haven", "having", "he",
    "her", "here", "hers", "herself", "him", "himself", "his", "how", "i", "if", "in", "into", "is", "isn",
    "it", "its", "itself", "just", "ll", "m", "me", "more", "most", "my", "myself", "no", "nor", "not", "now",
    "of", "off", "on", "once", "only", "or", "other", "our", "ours", "ourselves", "out", "over", "own", "re",
    "s", "same", "she", "should", "shouldn", "so", "some", "such", "t", "than", "that", "the", "their",
    "theirs", "them", "themselves", "then", "there", "these", "they", "this", "those", "through", "to", "too",
    "under", "until", "up", "ve", "very", "was", "wasn", "we", "were", "what", "when", "where", "which",
    "while", "who", "whom", "why", "will", "with", "won", "would", "wouldn", "y", "you", "your", "yours",
    "yourself", "yourselves",
};

constexpr bool sorted() {
  for (std::size_t i = 1; i < kEnglish.size(); ++i) {
    if (!(kEnglish[i - 1] < kEnglish[i])) return false;
  }
  return true;
}
static_assert(sorted(), "the stopword list must stay sorted and free of duplicates");

}  // namespace

bool Stopwords::contains(std::string_view foldedToken) {
  return std::binary_search(kEnglish.begin(), kEnglish.end(), foldedToken);
}

}  // namespace orvane
