/*
 * Cleans raw transcripts and produces the form in which texts are compared. sanitized() strips
 * annotations, collapses white space and then judges what is left; isNonSpeechArtifact() is its
 * negation, so the two cannot disagree. collapseRepeatedWords() is a separate pass that works line
 * by line on words and their comparison keys.
 */
#include "OrvaneKit/STT/TranscriptHygiene.h"

#include <algorithm>
#include <array>
#include <vector>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

// Compiled once, on first use; initialisation of a local static is thread-safe. Each alternative
// needs its closing mark, so an unclosed "[" stays in the text.
const unicode::Regex& annotationPattern() {
  static const unicode::Regex pattern(R"re(\[[^\]]*\]|\([^\)]*\)|\*[^*]*\*|<[^>]*>|♪[^♪]*♪|♫[^♫]*♫)re");
  return pattern;
}

// Expects the output of normalize(), so new entries must be lower-case, without punctuation and
// single-spaced.
bool isFillerPhrase(std::string_view normalized) {
  static constexpr std::array<std::string_view, 9> fillerPhrases = {
      "thank you",         "thank you very much", "thanks for watching",
      "thank you for watching", "thanks for watching everyone", "please subscribe",
      "subscribe to my channel", "you",          "bye",
  };
  return std::find(fillerPhrases.begin(), fillerPhrases.end(), normalized) != fillerPhrases.end();
}

std::string joined(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

bool notAlphanumeric(char32_t c) {
  return !unicode::isAlphanumeric(c);
}

// One word's comparison form: lower-cased, only letters, marks and digits kept.
std::string wordKey(std::string_view word) {
  // "Don't" gives "dont". The pieces are views into the lowered temporary, so splitting and
  // joining have to stay in one expression.
  return joined(unicode::split(unicode::lowercased(word), notAlphanumeric), "");
}

bool isSentenceEnd(char c) {
  return std::string_view(".!?:;").find(c) != std::string_view::npos;
}

bool endsSentence(std::string_view word) {
  if (word.empty()) return false;
  const auto last = static_cast<unsigned char>(word.back());
  // A non-ASCII last code point is no sentence end; two ASCII characters are
  // always two characters. Only other endings need the grapheme rules.
  if (last >= 0x80) return false;
  if (word.size() == 1 || static_cast<unsigned char>(word[word.size() - 2]) < 0x80) return isSentenceEnd(word.back());
  // After a non-ASCII character the final byte may belong to a larger grapheme; it counts as a
  // sentence mark only when it stands alone.
  const std::string_view grapheme = unicode::lastGrapheme(word);
  return grapheme.size() == 1 && isSentenceEnd(grapheme[0]);
}

// A line's words with their comparison keys, kept side by side.
struct Words {
  std::vector<std::string_view> text;
  std::vector<std::string> keys;

  // Both vectors must lose the same range, or keys would no longer line up with their words.
  void erase(std::size_t from, std::size_t count) {
    const auto at = static_cast<std::ptrdiff_t>(from);
    const auto n = static_cast<std::ptrdiff_t>(count);
    text.erase(text.begin() + at, text.begin() + at + n);
    keys.erase(keys.begin() + at, keys.begin() + at + n);
  }
};

// Needs start + 2 * length to be within the word count; the caller's bound on length ensures it.
bool phraseRepeats(const Words& words, std::size_t start, std::size_t length) {
  if (length == 0) return true;
  for (std::size_t k = 0; k < length; ++k) {
    // A sentence mark anywhere in the first copy blocks removal, so "No. No" stays as it is.
    if (endsSentence(words.text[start + k])) return false;
  }
  for (std::size_t k = 0; k < length; ++k) {
    const std::string& key = words.keys[start + k];
    // Words of pure punctuation have empty keys, and two different ones would otherwise compare
    // equal.
    if (key.empty() || key != words.keys[start + length + k]) return false;
  }
  return true;
}

std::string collapseAdjacentDuplicates(std::string_view line, std::size_t maxPhraseLength) {
  Words words;
  words.text = unicode::split(line, [](char32_t c) { return c == U' '; });
  if (words.text.size() <= 1) return std::string(line);
  for (std::string_view word : words.text) words.keys.push_back(wordKey(word));
  std::size_t position = 0;
  while (position < words.text.size()) {
    // Both copies must fit in what remains: with five words left and a limit of four, the longest
    // phrase tried is two. At the last word this is zero and the loop below is skipped.
    const std::size_t longest = std::min(maxPhraseLength, (words.text.size() - position) / 2);
    bool removed = false;
    for (std::size_t length = longest; length >= 1; --length) {
      if (phraseRepeats(words, position, length)) {
        // The first copy stays and the position does not advance, so it is tested against the next
        // words again: "no no no" shrinks to "no no", then "no".
        words.erase(position + length, length);
        removed = true;
        break;
      }
    }
    if (!removed) ++position;
  }
  return joined(words.text, " ");
}

}  // namespace

std::string TranscriptHygiene::normalize(std::string_view text) {
  return joined(unicode::split(unicode::lowercased(text), notAlphanumeric), " ");
}

std::optional<std::string> TranscriptHygiene::sanitized(std::string_view text, bool dropFillerPhrases) {
  // A space, not nothing, so that "one[noise]two" does not fuse into one word.
  const std::string stripped = annotationPattern().replaceAll(text, " ");
  const std::string collapsed = joined(unicode::split(stripped, unicode::isWhiteSpace), " ");
  if (!unicode::containsAlphanumeric(collapsed)) return std::nullopt;
  // Only a text that is a filler phrase as a whole is dropped; "Thank you for coming" is kept.
  if (dropFillerPhrases && isFillerPhrase(normalize(collapsed))) return std::nullopt;
  return collapsed;
}

bool TranscriptHygiene::isNonSpeechArtifact(std::string_view text, bool dropFillerPhrases) {
  return !sanitized(text, dropFillerPhrases).has_value();
}

std::string TranscriptHygiene::collapseRepeatedWords(std::string_view text, int maxPhraseLength) {
  // Zero and negative limits become 1, which also keeps the conversion to an unsigned type from
  // wrapping.
  const std::size_t limit = static_cast<std::size_t>(std::max(maxPhraseLength, 1));
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    const std::string_view line =
        text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    out += collapseAdjacentDuplicates(line, limit);
    // Tested after the line is handled, so the text after the last line break is included and a
    // trailing break survives.
    if (newline == std::string_view::npos) break;
    out += '\n';
    start = newline + 1;
  }
  return out;
}

}  // namespace orvane
