#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The few Unicode text services that transcript cleaning, arbitration, the
// word diff and the spoken-command parser share, over ICU. Texts are UTF-8;
// malformed bytes read as U+FFFD, one byte at a time.
namespace orvane::unicode {

// The code point starting at byte `offset`, and the byte after it.
char32_t decode(std::string_view text, std::size_t& offset);

// Letters, marks and digits of any script (general categories L, M, N).
bool isAlphanumeric(char32_t c);
// The White_Space property: spaces, tabs and every line break.
bool isWhiteSpace(char32_t c);
// General category P.
bool isPunctuation(char32_t c);

// Whether any code point of `text` is alphanumeric.
bool containsAlphanumeric(std::string_view text);

// The non-empty pieces between code points for which `separates` holds, as
// views into `text`.
template <class Predicate>
std::vector<std::string_view> split(std::string_view text, Predicate separates) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t at = offset;
    const char32_t c = decode(text, offset);
    if (separates(c)) {
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = offset;
    }
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

// `text` without leading and trailing code points for which `strip` holds.
template <class Predicate>
std::string_view trim(std::string_view text, Predicate strip) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t at = offset;
    if (!strip(decode(text, offset))) {
      if (begin == text.size()) begin = at;
      end = offset;
    }
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

// Full Unicode lower-casing, independent of any locale.
std::string lowercased(std::string_view text);

// The comparison form of case- and diacritic-insensitive matching: lower-cased
// in the locale of the environment (LC_ALL, LC_MESSAGES, then LANG; none or
// "C" means the root locale), decomposed, non-spacing marks dropped, composed.
// "Élément" and "ELEMENT" both give "element".
std::string folded(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The last grapheme cluster of `text`; empty for an empty text.
std::string_view lastGrapheme(std::string_view text);

// An ICU regular expression compiled once; matching works on UTF-16, so
// character classes see whole code points. Safe to share between threads.
class Regex {
public:
  // Aborts on a pattern that does not compile: patterns are constants.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every match replaced by `replacement` (taken literally).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace orvane::unicode
