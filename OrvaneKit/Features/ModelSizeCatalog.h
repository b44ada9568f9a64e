#pragma once

#include <cstdint>
#include <span>

#include "OrvaneKit/Config/SpeechToTextConfiguration.h"

namespace orvane {

// Expected download sizes where no catalogue entry gives one.
struct ModelSizeCatalog {
  ModelSizeCatalog() = delete;

  // The assumed size of a vision-language model the VLM catalogue does not know.
  static constexpr std::int64_t defaultVLMBytes = 3'500'000'000;

  // whisperKit 150 MB, fluidAudio 650 MB, nemotron 600 MB; 0 for the system
  // recogniser and the two endpoints.
  static std::int64_t expectedBytes(SpeechBackend backend);
  // The sum over the list; an engine listed twice counts twice.
  static std::int64_t expectedBytes(std::span<const SpeechBackend> backends);
};

}  // namespace orvane
