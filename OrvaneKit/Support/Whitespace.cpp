/*
 * Recognises white space and line breaks by comparing UTF-8 bytes, and trims text with them. The
 * measuring functions give the byte length of one character at the start, or 0 for none and for
 * empty text, and both ends are trimmed through that one contract. A trimmed result is a view into
 * the caller's text and must not outlive it.
 */
#include "OrvaneKit/Support/Whitespace.h"

#include <array>

namespace orvane {
namespace {

constexpr std::array<std::string_view, 16> kWideSpaces{
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
};
constexpr std::array<std::string_view, 3> kWideNewlines{"\u0085", "\u2028", "\u2029"};

template <class Measure>
std::size_t trailingLength(std::string_view text, Measure measure) {
  // Every character measured here is at most three bytes long.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    // The match must fill the whole tail: in " ab" the leading space measures 1, not 3. A final CR
    // LF goes in two passes, LF first.
    if (measure(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

template <class Measure>
std::string_view trim(std::string_view text, Measure measure) {
  while (std::size_t n = measure(text)) text.remove_prefix(n);
  while (std::size_t n = trailingLength(text, measure)) text.remove_suffix(n);
  return text;
}

std::size_t whitespaceOrNewline(std::string_view text) {
  if (std::size_t n = leadingWhitespaceLength(text)) return n;
  return leadingNewlineLength(text);
}

}  // namespace

std::size_t leadingWhitespaceLength(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] == ' ' || text[0] == '\t') return 1;
  for (std::string_view w : kWideSpaces) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t leadingNewlineLength(std::string_view text) {
  if (text.empty()) return 0;
  // Tested before the single bytes, or CR LF would count as two breaks.
  if (text.starts_with("\r\n")) return 2;
  if (text[0] == '\n' || text[0] == '\r' || text[0] == '\v' || text[0] == '\f') return 1;
  for (std::string_view w : kWideNewlines) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

std::string_view trimWhitespace(std::string_view text) {
  return trim(text, leadingWhitespaceLength);
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  return trim(text, whitespaceOrNewline);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they never fall in A to Z.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orvane
