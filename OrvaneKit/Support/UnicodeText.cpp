/*
 * Gives UTF-8 callers a handful of ICU services: decoding and classifying code points, case and
 * accent folding, grapheme clusters and regular expressions. Code point tests work straight on the
 * bytes through decode, while operations on whole texts convert to ICU's UTF-16 strings and back
 * where needed. When an ICU step fails, folding, cluster functions and replaceAll fall back to a
 * simpler result without reporting it; the Regex constructor ends the program instead.
 */
#include "OrvaneKit/Support/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <mutex>

namespace orvane::unicode {
namespace {

// The length goes to ICU as int32_t, so texts must stay below 2 GiB.
icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The locale named by the environment, as the C library would pick it for messages.
icu::Locale environmentLocale() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  // "de_DE.UTF-8@euro" → "de_DE@euro"; ICU knows no code sets.
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) {
    const std::size_t at = name.find('@', dot);
    name = name.substr(0, dot) + (at == std::string::npos ? "" : name.substr(at));
  }
  // Tested after the code set is cut, so "C.UTF-8" also ends up as the root locale.
  if (name.empty() || name == "C" || name == "POSIX") return icu::Locale::getRoot();
  return icu::Locale(name.c_str());
}

}  // namespace

// `offset` must be below text.size(), since U8_NEXT reads the first byte unchecked. It moves on by
// at least one byte even on malformed input, so loops over a text end.
char32_t decode(std::string_view text, std::size_t& offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto index = static_cast<int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(bytes, index, length, c);
  offset = static_cast<std::size_t>(index);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

// Marks count so that a combining accent does not split a word. U+FFFD is a symbol, so malformed
// bytes do not count.
bool isAlphanumeric(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhiteSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isPunctuation(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

bool containsAlphanumeric(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (isAlphanumeric(decode(text, offset))) return true;
  }
  return false;
}

std::string lowercased(std::string_view text) {
  // ASCII needs no ICU round trip; transcripts are mostly ASCII.
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = toUnicode(text);
  unicode.toLower(icu::Locale::getRoot());
  return toUTF8(unicode);
}

// Lower-casing follows the environment's locale: under Turkish, "I" becomes dotless "ı", which has
// no mark to drop and so does not match "i".
std::string folded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return lowercased(text);

  icu::UnicodeString unicode = toUnicode(text);
  unicode.toLower(environmentLocale());
  icu::UnicodeString decomposed = nfd->normalize(unicode, status);
  if (U_FAILURE(status)) return toUTF8(unicode);
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // After NFD an accent is a code point of its own: "é" is "e" + U+0301, and only the "e" is
    // kept. Spacing marks stay.
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  // Recomposing joins what NFD split without dropping, such as Hangul syllables.
  icu::UnicodeString composed = nfc->normalize(stripped, status);
  return toUTF8(U_FAILURE(status) ? stripped : composed);
}

namespace {

// Character break iterators are costly to create; each thread keeps one.
icu::BreakIterator* characterIterator() {
  // One per thread because moving the iterator changes it. It keeps referring to the text last
  // set, so its users call setText before moving it. A failed creation leaves null for the
  // thread's lifetime.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  icu::BreakIterator* iterator = characterIterator();
  const icu::UnicodeString unicode = toUnicode(text);
  if (!iterator) return static_cast<std::size_t>(unicode.countChar32());
  iterator->setText(unicode);
  std::size_t count = 0;
  // setText leaves the iterator at 0 and each next() ends one cluster: "e" + U+0301 + "x" has
  // boundaries 2 and 3, so the count is 2.
  for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) ++count;
  return count;
}

std::string_view lastGrapheme(std::string_view text) {
  if (text.empty()) return text;
  icu::BreakIterator* iterator = characterIterator();
  const icu::UnicodeString unicode = toUnicode(text);
  int32_t start = 0;
  if (iterator) {
    iterator->setText(unicode);
    iterator->last();
    start = iterator->previous();
    if (start == icu::BreakIterator::DONE) start = 0;
  } else {
    start = unicode.moveIndex32(unicode.length(), -1);
  }
  // The UTF-16 offset back to a UTF-8 one: the tail's length in bytes.
  const std::string tail = toUTF8(unicode.tempSubString(start));
  // For "a" + "e" + U+0301 the cluster starts at unit 1 and its tail is 3 of 4 bytes, so the view
  // starts at byte 1. The min keeps the subtraction from wrapping when U+FFFD makes the tail
  // longer than the input.
  return text.substr(text.size() - std::min(tail.size(), text.size()));
}

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  compiled_->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
  if (U_FAILURE(status)) std::abort();
}

// Defined here, where Compiled is complete, as unique_ptr needs to delete it.
Regex::~Regex() = default;

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toUnicode(text);
  // The matcher holds a reference to `input`, which must outlive it. A matcher per call leaves the
  // shared pattern unchanged.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::string(text);
  // The replacement is literal: escape ICU's "$" and "\" references.
  icu::UnicodeString literal;
  const icu::UnicodeString raw = toUnicode(replacement);
  for (int32_t i = 0; i < raw.length(); ++i) {
    const char16_t unit = raw.charAt(i);
    if (unit == u'$' || unit == u'\\') literal.append(u'\\');
    literal.append(unit);
  }
  const icu::UnicodeString result = matcher->replaceAll(literal, status);
  if (U_FAILURE(status)) return std::string(text);
  return toUTF8(result);
}

}  // namespace orvane::unicode
