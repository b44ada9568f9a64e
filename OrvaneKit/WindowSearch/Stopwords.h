#pragma once

#include <string_view>

namespace orvane {

// Function words that say nothing about which window is meant ("the", "to",
// "I", "of"). The lexical score counts only a query's other tokens, since
// almost every window holds a few of these.
struct Stopwords {
  Stopwords() = delete;

  // True for an English function word, given as a folded token (see
  // TextFolding): lower case, and split at apostrophes, so "don't" arrives as
  // "don" and "t" and both are stopwords.
  static bool contains(std::string_view foldedToken);
  // True for a word of application menus and window chrome ("file", "edit",
  // "open", "document"), given folded: it stands in so many windows that
  // the lexical score weighs it as it weighs a function word.
  static bool isChrome(std::string_view foldedToken);
};

}  // namespace orvane
