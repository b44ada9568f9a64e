#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The one cleaning rule for raw engine transcripts: captions of non-speech
// sounds ("[Music]", "(laughs)", "♪ … ♪"), white-space noise, stock sign-off
// phrases and stuttered repeats. Pure functions, any thread.
struct TranscriptHygiene {
  // Annotations replaced by spaces, white space collapsed to single spaces;
  // none when no letter, mark or digit is left, or (with `dropFillerPhrases`)
  // when the whole text is one filler phrase such as "Thank you."
  static std::optional<std::string> sanitized(std::string_view text, bool dropFillerPhrases);
  // Exactly when sanitized() gives none.
  static bool isNonSpeechArtifact(std::string_view text, bool dropFillerPhrases);
  // Immediately repeated words and phrases of up to `maxPhraseLength` words
  // (at least 1) removed, line by line; a phrase that ends a sentence is never
  // a stutter.
  static std::string collapseRepeatedWords(std::string_view text, int maxPhraseLength);

  // The comparison form of a whole text: lower-cased, split at every character
  // that is not a letter, mark or digit, joined with single spaces.
  static std::string normalize(std::string_view text);
};

}  // namespace orvane
