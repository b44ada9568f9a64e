/*
 * Maps speech engines to fixed byte counts, with a sum over a list built on the single-engine
 * lookup.
 */
#include "OrvaneKit/Features/ModelSizeCatalog.h"

namespace orvane {

std::int64_t ModelSizeCatalog::expectedBytes(SpeechBackend backend) {
  switch (backend) {
    case SpeechBackend::appleSpeechAnalyzer: return 0;
    case SpeechBackend::whisperKit: return 150'000'000;
    case SpeechBackend::fluidAudio: return 650'000'000;
    case SpeechBackend::nemotron: return 600'000'000;
    case SpeechBackend::localAPI: return 0;
    case SpeechBackend::remoteAPI: return 0;
  }
  return 0;
}

std::int64_t ModelSizeCatalog::expectedBytes(std::span<const SpeechBackend> backends) {
  std::int64_t total = 0;
  // Starts from zero, so an empty list gives 0; whisperKit, nemotron and localAPI together give
  // 150,000,000 + 600,000,000 + 0 = 750,000,000.
  for (SpeechBackend backend : backends) total += expectedBytes(backend);
  return total;
}

}  // namespace orvane
