#include "OrvaneKit/WindowSearch/Stopwords.h"

#include <algorithm>
#include <array>

namespace orvane {
namespace {

// Sorted for the binary search. English: articles, pronouns, auxiliaries,
// prepositions, conjunctions, question words, common adverbs ("still",
// "already", "really"), the vague nouns and verbs of a request ("thing",
// "stuff", "get", "want"), and the pieces that contractions leave after
// splitting at the apostrophe ("s", "t", "ll", "re", "ve", "m", "d").
constexpr std::array<std::string_view, 269> kEnglish = {
    "a", "about", "above", "across", "after", "again", "against", "all", "almost", "along", "already", "also",
    "although", "always", "am", "among", "an", "and", "another", "any", "anybody", "anyone", "anything",
    "anyway", "anywhere", "are", "aren", "around", "as", "at", "away", "back", "be", "became", "because",
    "become", "becomes", "becoming", "been", "before", "being", "below", "besides", "between", "beyond", "both",
    "but", "by", "can", "cannot", "could", "couldn", "d", "did", "didn", "do", "does", "doesn", "doing", "don",
    "down", "during", "each", "else", "elsewhere", "enough", "etc", "even", "ever", "every", "everybody",
    "everyone", "everything", "everywhere", "few", "for", "from", "further", "get", "gets", "getting", "give",
    "go", "goes", "going", "gone", "got", "gotten", "had", "hadn", "has", "hasn", "have", "haven", "having",
    "he", "her", "here", "hers", "herself", "him", "himself", "his", "how", "however", "i", "if", "in",
    "indeed", "instead", "into", "is", "isn", "it", "its", "itself", "just", "least", "less", "let", "lets",
    "like", "likely", "ll", "m", "many", "may", "maybe", "me", "might", "mine", "more", "most", "much", "must",
    "my", "myself", "neither", "never", "nevertheless", "next", "no", "nobody", "none", "nor", "not", "nothing",
    "now", "nowhere", "of", "off", "often", "on", "once", "one", "ones", "only", "onto", "or", "other", "ought",
    "our", "ours", "ourselves", "out", "over", "own", "perhaps", "please", "quite", "rather", "re", "really",
    "s", "said", "same", "say", "says", "seem", "seemed", "seems", "several", "shall", "she", "should",
    "shouldn", "since", "so", "some", "somebody", "someone", "something", "sometime", "sometimes", "somewhere",
    "soon", "still", "stuff", "such", "t", "than", "that", "the", "their", "theirs", "them", "themselves",
    "then", "there", "these", "they", "thing", "things", "this", "those", "though", "through", "thus", "to",
    "together", "too", "toward", "towards", "under", "unless", "until", "up", "upon", "us", "usually", "ve",
    "very", "via", "want", "wanted", "wants", "was", "wasn", "we", "were", "what", "whatever", "when",
    "whenever", "where", "wherever", "whether", "which", "while", "who", "whoever", "whole", "whom", "whose",
    "why", "will", "with", "within", "without", "won", "would", "wouldn", "y", "yet", "you", "your", "yours",
    "yourself", "yourselves",
};

// Sorted too. The words of application menus, tool bars and window frames
// ("File Edit View Help", "Open", "Save"): nearly every graphical window
// shows some, so they tell no more than a function word which one is meant.
constexpr std::array<std::string_view, 19> kChrome = {
    "bookmarks", "close", "document", "edit", "file", "format", "help", "insert", "menu", "open",
    "options", "paste", "preferences", "quit", "redo", "save", "undo", "view", "window"};

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!(words[i - 1] < words[i])) return false;
  }
  return true;
}
static_assert(sorted(kEnglish), "the stopword list must stay sorted and free of duplicates");
static_assert(sorted(kChrome), "the chrome word list must stay sorted and free of duplicates");

}  // namespace

bool Stopwords::contains(std::string_view foldedToken) {
  return std::binary_search(kEnglish.begin(), kEnglish.end(), foldedToken);
}

bool Stopwords::isChrome(std::string_view foldedToken) {
  return std::binary_search(kChrome.begin(), kChrome.end(), foldedToken);
}

}  // namespace orvane
