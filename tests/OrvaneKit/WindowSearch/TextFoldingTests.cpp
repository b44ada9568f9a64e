/*
 * Checks that folding and tokenizing bring differently written text to one comparable form. Two
 * tables pin exact results for fold and tokens, then a mixed corpus goes through both Path values,
 * which must agree byte for byte. Tokenizing is run on raw as well as folded text, because it has
 * to work on either.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/TextFolding.h"

namespace orvane {
namespace {

using Path = TextFolding::Path;
using Tokens = std::vector<std::string>;

// The results are compared as exact bytes. Folding leaves punctuation and line breaks in place, so
// "CAFÉ-menu" keeps its hyphen. It can turn one letter into two, as ß into "ss", and a capital
// sigma at the end of a word becomes σ, not the final form ς.
TEST(TextFolding, FoldsCaseAndDiacriticsWithoutALocale) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"Café Ünïcode", "cafe unicode"},
      {"CAFÉ-menu", "cafe-menu"},
      {"Cafe\xCC\x81", "cafe"},          // combining acute
      {"STRASSE Straße", "strasse strasse"},
      {"İstanbul", "istanbul"},          // no Turkish mapping: dotless rules need a locale
      {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
      {"x\r\ny", "x\r\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextFolding::fold(c.text), c.folded);
  }
}

// Splitting does not fold: the decomposed and the precomposed é in the last case both come back as
// written. Text without a letter or number gives an empty list, not a list with an empty token.
TEST(TextFolding, TokensAreRunsOfLettersAndNumbers) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"github-desktop_r2.1", {"github", "desktop", "r2", "1"}},
      {"don't", {"don", "t"}},
      {"abc123", {"abc123"}},
      {"--", {}},
      {"", {}},
      {"x²½ y", {"x²½", "y"}},                  // superscripts and fractions are numbers
      {"日本語のテキスト 2024", {"日本語のテキスト", "2024"}},  // no spaces, one token
      {"go 👍🏽 now", {"go", "now"}},
      {"e\xCC\x81t\xC3\xA9", {"e\xCC\x81t\xC3\xA9"}},  // a mark rides with its letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextFolding::tokens(c.text), c.tokens);
  }
  // The two meet only if the accent and case are folded and the hyphen counts as a word break,
  // like the space.
  EXPECT_EQ(SearchRanker::normalizedPhrase("CAFÉ-menu"), SearchRanker::normalizedPhrase("cafe menu"));
  // Four characters as a reader sees them: e with its accent, the CR LF pair, the thumb with its
  // skin tone, and a.
  EXPECT_EQ(TextFolding::characterCount("e\xCC\x81\r\n👍🏽a"), 4u);
}

TEST(TextFolding, FastPathMatchesTheUnicodePath) {
  const std::vector<std::string> corpus = {
      "",
      "plain ASCII Text, with Punctuation; and 42 numbers.\tTabs\nand lines",
      "Crème brûlée à la carte — ÉTÉ Ñandú",
      "e\xCC\x81 a\xCC\x8A\xCC\x81 o\xCC\x88x",  // combining sequences after ASCII letters
      "\xCC\x81leading mark and trailing a\xCC\x81",
      "中文字符 and 日本語テキスト mixed with ASCII",
      "emoji 👩‍👩‍👧 family, flags 🇩🇪🇫🇷, skin 👍🏽 tone",
      "CR LF\r\nlines\r\n\r\nand\rlone\ncontrols",
      "é\r\nè\r\n",
      "a\xE0\xA4\xBE" "b Devanagari: नमस्ते दुनिया",  // spacing marks after ASCII
      "Ǆ ǅ ǆ ﬁ ﬂ ẞ ß ǰ ΐ",
      "ab\xC3",               // a truncated sequence at the end
      "\xFF\xFE invalid bytes \x80",
      "x\xD8\x80" "1 prepended mark",
      "Ελληνικά ΚΕΦΑΛΑΙΑ, Кириллица ПРОПИСНЫЕ",
  };
  for (const auto& text : corpus) {
    SCOPED_TRACE(text);
    const std::string fast = TextFolding::fold(text, Path::fast);
    EXPECT_EQ(fast, TextFolding::fold(text, Path::unicode));
    EXPECT_EQ(TextFolding::tokens(fast, Path::fast), TextFolding::tokens(fast, Path::unicode));
    EXPECT_EQ(TextFolding::tokens(text, Path::fast), TextFolding::tokens(text, Path::unicode));
    // The expected join comes from the tokens of the unicode path, one space between neighbours
    // and none at the ends, so both forms of joinedTokens answer to the same reference.
    const auto tokens = TextFolding::tokens(fast, Path::unicode);
    std::string joined;
    for (const auto& token : tokens) joined += (joined.empty() ? "" : " ") + token;
    EXPECT_EQ(TextFolding::joinedTokens(fast, Path::fast), joined);
    EXPECT_EQ(TextFolding::joinedTokens(fast, Path::unicode), joined);
  }
  // The whole corpus run together crosses every stretch boundary.
  std::string all;
  // The space also changes the neighbours: the truncated sequence is now followed by a byte that
  // cannot complete it, and the leading combining mark no longer starts the text.
  for (const auto& text : corpus) all += text + " ";
  EXPECT_EQ(TextFolding::fold(all, Path::fast), TextFolding::fold(all, Path::unicode));
  EXPECT_EQ(TextFolding::tokens(all, Path::fast), TextFolding::tokens(all, Path::unicode));
}

}  // namespace
}  // namespace orvane
