/*
 * Supplies the do-nothing defaults an engine inherits unless it overrides them, and reduces a
 * language setting to a bare code.
 */
#include "OrvaneKit/STT/Transcribing.h"

#include <cctype>

namespace orvane {

void Transcribing::unload(std::stop_token stop) {
  (void)stop;
}

void Transcribing::recordingStarted() {}

void Transcribing::recordingDiscarded() {}

void Transcribing::setLanguage(std::optional<std::string> language) {
  (void)language;
}

std::optional<std::string> Transcribing::prepareFailure() const {
  return std::nullopt;
}

std::optional<std::string> transcriptionLanguageCode(const std::optional<std::string>& setting) {
  if (!setting) return std::nullopt;
  std::string code;
  for (char c : *setting) {
    if (c == ' ' || c == '\t') {
      if (code.empty()) continue;
      break;
    }
    // The region or encoding starts here: "fr_FR.UTF-8" stops at the underscore with "fr".
    if (c == '-' || c == '_' || c == '.' || c == '@') break;
    // A digit or non-ASCII byte in the language part rejects the whole setting.
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Length alone rules out "C" (one letter) and "POSIX" (five).
  if (code.size() < 2 || code.size() > 3 || code == "auto") return std::nullopt;
  return code;
}

}  // namespace orvane
