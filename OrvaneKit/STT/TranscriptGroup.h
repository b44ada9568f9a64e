#pragma once

#include <string>
#include <vector>

#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

namespace orvane {

// One distinct reading in an engine race: the engines whose transcripts read
// the same, fastest first, with the representative text. The chooser shows
// the groups and the shell's chooser callback receives them.
struct TranscriptGroup {
  std::vector<SpeechBackend> backends;  // fastest first
  std::string text;                     // the longest member text, the first of equals
  double fastestElapsed = 0;            // s, the smallest member time

  // The engines' display names in order, joined with ", " ("Parakeet, PocketSphinx").
  std::string displayNames() const;

  bool operator==(const TranscriptGroup&) const = default;
};

}  // namespace orvane
