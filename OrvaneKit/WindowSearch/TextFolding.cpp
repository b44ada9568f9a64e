#include "OrvaneKit/WindowSearch/TextFolding.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvane {
namespace {

bool isASCII(unsigned char byte) { return byte < 0x80; }

bool isASCIIWord(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

bool isWordCodePoint(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string foldUnicode(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString decomposed = nfd->normalize(toUnicode(text), status);
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    i += U16_LENGTH(c);
  }
  stripped.foldCase(U_FOLD_CASE_DEFAULT);
  const icu::UnicodeString composed = nfc->normalize(stripped, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

// OCR text repeats the same few non-ASCII stretches ("—", "’", "é" with a
// letter on either side) thousands of times, and an ICU round trip costs far
// more than a lookup. Short stretches are remembered per thread; the table is
// dropped when it grows large, so it holds only what the current texts use.
constexpr std::size_t memoStretchBytes = 24;
constexpr std::size_t memoEntries = 4096;

template <class Value, class Make>
const Value& memoized(std::unordered_map<std::string, Value>& table, std::string_view key, Make&& make) {
  auto it = table.find(std::string(key));
  if (it != table.end()) return it->second;
  if (table.size() >= memoEntries) table.clear();
  return table.emplace(std::string(key), make()).first->second;
}

std::string foldStretch(std::string_view text) {
  if (text.size() > memoStretchBytes) return foldUnicode(text);
  thread_local std::unordered_map<std::string, std::string> table;
  return memoized(table, text, [&] { return foldUnicode(text); });
}

// Walks the characters of `text` through ICU's character break iterator. The
// text is re-encoded from UTF-16 first, so invalid bytes become U+FFFD and
// every character handed out is a view into valid UTF-8.
template <class Visit>
void forEachCharacterUnicode(std::string_view text, Visit&& visit) {
  UErrorCode status = U_ZERO_ERROR;
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (!iterator) return;
  const icu::UnicodeString unicode = toUnicode(text);
  std::string utf8;
  unicode.toUTF8String(utf8);
  iterator->setText(unicode);
  std::size_t byte = 0;
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
    const UChar32 first = unicode.char32At(start);
    const std::size_t begin = byte;
    for (int32_t unit = start; unit < end;) {
      const UChar32 c = unicode.char32At(unit);
      unit += U16_LENGTH(c);
      byte += static_cast<std::size_t>(U8_LENGTH(c));
    }
    visit(std::string_view(utf8).substr(begin, byte - begin), isWordCodePoint(first));
  }
}

// Splits `text` into ASCII stretches and padded Unicode stretches and hands
// each to its path. Stretches are visited in order and cover the text once.
template <class AsciiPart, class UnicodePart>
void forEachStretch(std::string_view text, AsciiPart&& ascii, UnicodePart&& unicode) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t done = 0;
  std::size_t i = 0;
  while (i < n) {
    if (isASCII(bytes[i])) {
      ++i;
      continue;
    }
    // A Unicode stretch: the non-ASCII run, merged with any run that follows
    // after a single ASCII byte, and padded by one ASCII byte on each side.
    std::size_t begin = i;
    std::size_t end = i;
    while (end < n) {
      while (end < n && !isASCII(bytes[end])) ++end;
      if (end + 1 < n && !isASCII(bytes[end + 1])) {
        end += 1;
        continue;
      }
      break;
    }
    if (begin > done) begin -= 1;  // the ASCII byte before, unless already taken
    if (end < n) end += 1;         // the ASCII byte after
    // CR LF stays one character: never split the pair at a stretch edge.
    if (begin > done && bytes[begin] == '\n' && bytes[begin - 1] == '\r') begin -= 1;
    if (end < n && bytes[end - 1] == '\r' && bytes[end] == '\n') end += 1;
    if (begin > done) ascii(text.substr(done, begin - done));
    unicode(text.substr(begin, end - begin));
    done = end;
    i = end;
  }
  if (done < n) ascii(text.substr(done));
}

// One character of a remembered walk: its byte length and whether it is a word character.
struct CharacterMark {
  std::uint8_t bytes;
  bool isWord;
};

// Walks a stretch through ICU once per distinct short stretch. A remembered
// walk refers to the stretch's own bytes, which are valid UTF-8 when the walk
// was remembered (invalid bytes make the stretch bypass the table).
template <class Visit>
void forEachCharacterStretch(std::string_view text, Visit&& visit) {
  if (text.size() > memoStretchBytes) return forEachCharacterUnicode(text, visit);
  thread_local std::unordered_map<std::string, std::vector<CharacterMark>> table;
  const auto& marks = memoized(table, text, [&] {
    std::vector<CharacterMark> out;
    std::size_t total = 0;
    forEachCharacterUnicode(text, [&](std::string_view character, bool isWord) {
      out.push_back(CharacterMark{static_cast<std::uint8_t>(character.size()), isWord});
      total += character.size();
    });
    // Re-encoding changed the bytes (invalid UTF-8): remember nothing usable.
    if (total != text.size()) out.clear();
    return out;
  });
  if (marks.empty() && !text.empty()) return forEachCharacterUnicode(text, visit);
  std::size_t at = 0;
  for (const auto& mark : marks) {
    visit(text.substr(at, mark.bytes), mark.isWord);
    at += mark.bytes;
  }
}

template <class Visit>
void forEachASCIICharacter(std::string_view text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      visit(text.substr(i, 2), false);
      ++i;
      continue;
    }
    visit(text.substr(i, 1), isASCIIWord(static_cast<unsigned char>(text[i])));
  }
}

template <class Visit>
void forEachCharacterFast(std::string_view text, Visit&& visit) {
  forEachStretch(
      text, [&](std::string_view part) { forEachASCIICharacter(part, visit); },
      [&](std::string_view part) { forEachCharacterStretch(part, visit); });
}

// Collects runs of word characters.
class TokenCollector {
public:
  void operator()(std::string_view character, bool isWord) {
    if (isWord) {
      current_.append(character);
    } else if (!current_.empty()) {
      tokens_.push_back(std::move(current_));
      current_.clear();
    }
  }
  std::vector<std::string> finish() {
    if (!current_.empty()) tokens_.push_back(std::move(current_));
    return std::move(tokens_);
  }

private:
  std::vector<std::string> tokens_;
  std::string current_;
};

// Appends tokens to one string, a single space between them.
class JoinedCollector {
public:
  void operator()(std::string_view character, bool isWord) {
    if (isWord) {
      if (pendingSpace_) out_.push_back(' ');
      pendingSpace_ = false;
      out_.append(character);
      inToken_ = true;
    } else if (inToken_) {
      inToken_ = false;
      pendingSpace_ = true;
    }
  }
  std::string finish() { return std::move(out_); }
  std::string& out() { return out_; }
  bool& inToken() { return inToken_; }
  bool& pendingSpace() { return pendingSpace_; }

private:
  std::string out_;
  bool inToken_ = false;
  bool pendingSpace_ = false;
};

void appendASCIIJoined(std::string_view text, JoinedCollector& collector) {
  std::string& out = collector.out();
  bool inToken = collector.inToken();
  bool pendingSpace = collector.pendingSpace();
  for (char c : text) {
    if (isASCIIWord(static_cast<unsigned char>(c))) {
      if (pendingSpace) out.push_back(' ');
      pendingSpace = false;
      out.push_back(c);
      inToken = true;
    } else if (inToken) {
      inToken = false;
      pendingSpace = true;
    }
  }
  collector.inToken() = inToken;
  collector.pendingSpace() = pendingSpace;
}

void appendASCIITokens(std::string_view text, TokenCollector& collector) {
  // Runs of [A-Za-z0-9] handed over whole instead of byte by byte.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && isASCIIWord(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) {
      collector(text.substr(i, j - i), true);
      i = j;
    } else {
      collector(text.substr(i, 1), false);
      ++i;
    }
  }
}

}  // namespace

std::string TextFolding::fold(std::string_view text, Path path) {
  if (path == Path::unicode) return foldUnicode(text);
  std::string out;
  out.reserve(text.size());
  forEachStretch(
      text,
      [&](std::string_view part) {
        for (char c : part) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
      },
      [&](std::string_view part) { out += foldStretch(part); });
  return out;
}

std::vector<std::string> TextFolding::tokens(std::string_view folded, Path path) {
  TokenCollector collector;
  if (path == Path::unicode) {
    forEachCharacterUnicode(folded, collector);
  } else {
    forEachStretch(
        folded, [&](std::string_view part) { appendASCIITokens(part, collector); },
        [&](std::string_view part) { forEachCharacterStretch(part, collector); });
  }
  return collector.finish();
}

std::string TextFolding::joinedTokens(std::string_view folded, Path path) {
  JoinedCollector collector;
  collector.out().reserve(folded.size());
  if (path == Path::unicode) {
    forEachCharacterUnicode(folded, collector);
  } else {
    forEachStretch(
        folded, [&](std::string_view part) { appendASCIIJoined(part, collector); },
        [&](std::string_view part) { forEachCharacterStretch(part, collector); });
  }
  return collector.finish();
}

std::size_t TextFolding::characterCount(std::string_view text) {
  std::size_t count = 0;
  forEachCharacterFast(text, [&](std::string_view, bool) { ++count; });
  return count;
}

void TextFolding::forEachCharacter(std::string_view text,
                                   const std::function<void(std::string_view, bool)>& visit) {
  forEachCharacterFast(text, visit);
}

bool TextFolding::isWhitespace(std::string_view character) {
  if (character.empty()) return false;
  if (character.size() == 1 || character == "\r\n") {
    const unsigned char c = static_cast<unsigned char>(character[0]);
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
  }
  UChar32 c = 0;
  int32_t offset = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset, static_cast<int32_t>(character.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace orvane
