#pragma once

#include <string>

namespace orvane {

// Why an engine could not transcribe a recording. `domain` names the engine
// (its type name, such as "WhisperKitTranscriber", or the client's error
// domain), `code` its number within the domain, and `message` the one line the
// logs print for it.
struct TranscriptionError {
  std::string domain;
  int code = 0;
  std::string message;

  static TranscriptionError make(std::string domain, int code, std::string message) {
    return {std::move(domain), code, std::move(message)};
  }

  // The line logs print.
  const std::string& localizedDescription() const { return message; }

  bool operator==(const TranscriptionError&) const = default;
};

}  // namespace orvane
