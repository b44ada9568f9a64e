/*
 * Turns a speech engine into the hub files it downloads and their expected size. One switch holds
 * the figures, and both size functions go through it, so a changed figure reaches single and
 * summed sizes alike.
 */
#include "OrvaneKit/Models/ModelSizeCatalog.h"

namespace orvane {

std::optional<SpeechModelSet> ModelSizeCatalog::speechModelSet(SpeechBackend backend) {
  // The int8 builds of the sherpa-onnx exports. The sizes are the files'
  // sizes on the hub, added up.
  switch (backend) {
    case SpeechBackend::whisperKit:
      return SpeechModelSet{"csukuangfj/sherpa-onnx-whisper-base",
                            {"base-encoder.int8.onnx", "base-decoder.int8.onnx", "base-tokens.txt"},
                            161'000'000};
    case SpeechBackend::fluidAudio:
      return SpeechModelSet{"csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8",
                            {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
                            671'000'000};
    case SpeechBackend::nemotron:
      return SpeechModelSet{"csukuangfj/sherpa-onnx-nemotron-speech-streaming-en-0.6b-1120ms-int8-2026-04-25",
                            {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
                            600'000'000};
    case SpeechBackend::appleSpeechAnalyzer:
    case SpeechBackend::localAPI:
    case SpeechBackend::remoteAPI: return std::nullopt;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new engine has no case.
  return std::nullopt;
}

std::int64_t ModelSizeCatalog::expectedBytes(SpeechBackend backend) {
  const auto set = speechModelSet(backend);
  return set ? set->bytes : 0;
}

// An empty list gives 0. For whisperKit, localAPI and nemotron the sum is 161,000,000 + 0 +
// 600,000,000 = 761,000,000.
std::int64_t ModelSizeCatalog::expectedBytes(std::span<const SpeechBackend> backends) {
  std::int64_t total = 0;
  for (SpeechBackend backend : backends) total += expectedBytes(backend);
  return total;
}

}  // namespace orvane
