#pragma once

#include <string>
#include <vector>

#include "OrvaneKit/Config/SpeechToTextConfiguration.h"

namespace orvane {

// Engines whose transcripts of one recording read the same.
struct TranscriptGroup {
  std::vector<SpeechToTextConfiguration::Backend> backends;  // fastest first
  std::string text;                                          // the representative transcript
  double fastestElapsed = 0;                                 // smallest seconds taken among the members

  bool operator==(const TranscriptGroup&) const = default;
};

}  // namespace orvane
