/*
 * Decides from the characters on either side of the caret whether a transcript needs a leading
 * space.
 */
#include "OrvaneKit/STT/TranscriptJoin.h"

namespace orvane {

std::string joinedAfter(std::string_view before, std::string_view transcript) {
  std::string out(transcript);
  if (before.empty() || transcript.empty()) return out;
  const unsigned char last = static_cast<unsigned char>(before.back());
  // Reading single bytes is enough: a UTF-8 lead byte equals none of the ASCII characters tested
  // below.
  const unsigned char first = static_cast<unsigned char>(transcript.front());
  // A space, tab or line break already separates them (a no-break space too).
  if (last == ' ' || last == '\t' || last == '\n' || last == '\r' || before.ends_with("\u00A0")) return out;
  if (last == '(' || last == '[' || last == '{') return out;
  if (first == ' ' || first == '\t' || first == '\n') return out;
  static constexpr std::string_view closing = ".,;:!?)]}%";
  if (closing.find(static_cast<char>(first)) != std::string_view::npos) return out;
  // After "Hello." the transcript "World" becomes " World".
  return " " + out;
}

}  // namespace orvane
