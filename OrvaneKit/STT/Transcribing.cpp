#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {

void Transcribing::unload(std::stop_token stop) {
  (void)stop;
}

void Transcribing::setLanguage(std::optional<std::string> language) {
  (void)language;
}

std::optional<std::string> Transcribing::prepareFailure() const {
  return std::nullopt;
}

}  // namespace orvane
