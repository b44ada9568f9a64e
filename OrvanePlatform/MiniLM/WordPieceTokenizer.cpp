/*
 * Turns text into vocabulary ids in two stages. The text is first cleaned and cut into lower-case,
 * accent-free words and single punctuation marks; each word is then covered from left to right by
 * the longest pieces the vocabulary holds. An id is a token's position in the vocabulary, so the
 * list's order must match the one the model was trained with. Encoding frames the ids with [CLS]
 * and [SEP] and cuts them to the caller's limit.
 */
#include "OrvanePlatform/MiniLM/WordPieceTokenizer.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace orvane {
namespace {

bool isWhitespace(UChar32 c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
  return u_charType(c) == U_SPACE_SEPARATOR;
}

// Tab and line ends are control characters to ICU, but are exempted here so that they become
// spaces; dropped, they would join "a\tb" into "ab".
bool isControl(UChar32 c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isPunctuation(UChar32 c) {
  // ASCII symbols count as punctuation too ("$", "^", "`"), as BERT has it.
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

// Kana and Hangul lie outside these ranges, so they stay together in words as letters do.
bool isCJK(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Lower-cased, then decomposed with the non-spacing marks left out.
icu::UnicodeString lowerWithoutAccents(const icu::UnicodeString& word) {
  icu::UnicodeString lower = word;
  lower.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // If ICU can't give or run the normaliser, the word keeps its accents but is still lower-cased.
  if (U_FAILURE(status)) return lower;
  icu::UnicodeString decomposed = nfd->normalize(lower, status);
  if (U_FAILURE(status)) return lower;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // "é" has become "e" and U+0301 by now; the mark is dropped and "e" stays.
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::load(const std::filesystem::path& vocabFile) {
  std::ifstream in(vocabFile);
  if (!in) return std::unexpected("cannot read " + vocabFile.string());
  std::vector<std::string> tokens;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line is kept as a token too: skipping it would shift the id of every line after it.
    tokens.push_back(std::move(line));
  }
  return fromTokens(std::move(tokens));
}

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::fromTokens(std::vector<std::string> tokens) {
  WordPieceTokenizer tokenizer;
  tokenizer.tokens_ = std::move(tokens);
  // emplace keeps the first entry, so a token listed twice has its lower id.
  for (std::size_t i = 0; i < tokenizer.tokens_.size(); ++i) tokenizer.ids_.emplace(tokenizer.tokens_[i], int(i));
  auto id = [&](const char* name) -> std::optional<int> {
    auto it = tokenizer.ids_.find(name);
    return it == tokenizer.ids_.end() ? std::nullopt : std::optional<int>(it->second);
  };
  auto cls = id("[CLS]"), sep = id("[SEP]"), unk = id("[UNK]");
  if (!cls || !sep || !unk) return std::unexpected("the vocabulary lacks [CLS], [SEP] or [UNK]");
  tokenizer.cls_ = *cls;
  tokenizer.sep_ = *sep;
  tokenizer.unk_ = *unk;
  return tokenizer;
}

std::vector<std::string> WordPieceTokenizer::basicTokens(const std::string& text) {
  // Clean, unify white space and set CJK ideographs apart.
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString cleaned;
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    i += U16_LENGTH(c);
    // U+FFFD is also what fromUTF8 puts in place of malformed bytes, so these vanish without
    // splitting the word around them.
    if (c == 0 || c == 0xFFFD || isControl(c)) continue;
    if (isWhitespace(c)) {
      cleaned.append(UChar32(' '));
    } else if (isCJK(c)) {
      cleaned.append(UChar32(' ')).append(c).append(UChar32(' '));
    } else {
      cleaned.append(c);
    }
  }
  std::vector<std::string> words;
  icu::UnicodeString current;
  auto flush = [&] {
    if (!current.isEmpty()) words.push_back(utf8(current));
    current.remove();
  };
  // Split on white space, lower-case and strip each word, then split it on
  // punctuation, each mark a word of its own.
  int32_t start = 0;
  while (start < cleaned.length()) {
    while (start < cleaned.length() && cleaned[start] == u' ') ++start;
    int32_t end = start;
    while (end < cleaned.length() && cleaned[end] != u' ') ++end;
    if (end == start) break;
    // Accents go before the punctuation split because decomposing can bring punctuation out: "a≠b"
    // becomes "a=b" and then three words.
    const icu::UnicodeString word = lowerWithoutAccents(cleaned.tempSubStringBetween(start, end));
    for (int32_t i = 0; i < word.length();) {
      const UChar32 c = word.char32At(i);
      i += U16_LENGTH(c);
      if (isPunctuation(c)) {
        flush();
        current.append(c);
        flush();
      } else {
        current.append(c);
      }
    }
    flush();
    start = end;
  }
  return words;
}

// Appends the word's ids to `out`: its pieces if they cover it whole, otherwise one [UNK]. With
// "play" and "##ing" in the vocabulary and no longer match, "playing" gives those two ids.
void WordPieceTokenizer::pieces(const std::string& word, std::vector<int>& out) const {
  const icu::UnicodeString chars = icu::UnicodeString::fromUTF8(word);
  if (static_cast<std::size_t>(chars.countChar32()) > maxCharactersPerWord) {
    out.push_back(unk_);
    return;
  }
  // Held back until the whole word is covered, so a failure halfway leaves no stray pieces in
  // `out`.
  std::vector<int> found;
  int32_t start = 0;
  while (start < chars.length()) {
    int32_t end = chars.length();
    std::optional<int> match;
    while (start < end) {
      // Pieces after the first are looked up with "##" in front, as the vocabulary marks those
      // that continue a word.
      std::string candidate = (start > 0 ? "##" : "") + utf8(chars.tempSubStringBetween(start, end));
      if (auto it = ids_.find(candidate); it != ids_.end()) {
        match = it->second;
        break;
      }
      // One code point shorter.
      end = chars.moveIndex32(end, -1);
    }
    if (!match) {
      out.push_back(unk_);
      return;
    }
    found.push_back(*match);
    start = end;
  }
  out.insert(out.end(), found.begin(), found.end());
}

std::vector<int> WordPieceTokenizer::encode(const std::string& text, int maxTokens) const {
  std::vector<int> ids{cls_};
  // One place is kept for [SEP]. With maxTokens 8 the limit is 7, [CLS] included, and [SEP] makes
  // 8; anything below 2 counts as 2 and gives just [CLS] and [SEP].
  const std::size_t limit = static_cast<std::size_t>(std::max(2, maxTokens)) - 1;
  for (const auto& word : basicTokens(text)) {
    pieces(word, ids);
    if (ids.size() >= limit) break;
  }
  // The last word may have overshot the limit, so the cut can fall between its pieces.
  if (ids.size() > limit) ids.resize(limit);
  ids.push_back(sep_);
  return ids;
}

}  // namespace orvane
