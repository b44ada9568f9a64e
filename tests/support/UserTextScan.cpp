/*
 * Reports which words from fixed lists occur in a text meant for users. Some entries match as
 * plain substrings; others must stand alone as words and may be excused by a longer exempt phrase.
 * A word is reported once however often it occurs, substring entries first, and an empty result
 * means no hits.
 */
#include "tests/support/UserTextScan.h"

#include <array>
#include <cctype>

namespace orvane::test {
namespace {

// Found anywhere in a text.
constexpr std::array<std::string_view, 17> kAnywhere{
    "\u2325",  // ⌥
    "\u2318",  // ⌘
    "\u2303",  // ⌃
    "\u21E7",  // ⇧
    "\U0001F310",  // 🌐
    "MLX", "CoreML", "macOS", "Finder", "Safari", "Screen Recording", "Spotlight",
    "SafetyGate", "appleSpeechAnalyzer", "whisperKit", "fluidAudio", "dryRun",
};

// Found as whole words: macOS key names and places.
constexpr std::array<std::string_view, 7> kWholeWords{"Option", "Command", "Globe", "fn", "Fn", "Spaces", "Dock"};

// Key-name words that are the voice-command feature's own texts.
constexpr std::array<std::string_view, 1> kExempt{"Command words"};

// The cast matters because isalnum is undefined for negative char values, which UTF-8 bytes can
// be.
bool wordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool exemptAt(std::string_view text, std::size_t at) {
  for (std::string_view exempt : kExempt) {
    if (text.substr(at, exempt.size()) == exempt) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> forbiddenUserWords(std::string_view text) {
  std::vector<std::string> hits;
  for (std::string_view word : kAnywhere) {
    if (text.find(word) != std::string_view::npos) hits.emplace_back(word);
  }
  for (std::string_view word : kWholeWords) {
    // A rejected match does not end the search: in "Commander Command" the first fails at the "e"
    // and the second, at offset 10, is reported. An exempt phrase likewise excuses just its own
    // occurrence.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      const bool startsWord = at == 0 || !wordCharacter(text[at - 1]);
      const std::size_t end = at + word.size();
      const bool endsWord = end == text.size() || !wordCharacter(text[end]);
      if (startsWord && endsWord && !exemptAt(text, at)) {
        hits.emplace_back(word);
        break;
      }
    }
  }
  return hits;
}

}  // namespace orvane::test
