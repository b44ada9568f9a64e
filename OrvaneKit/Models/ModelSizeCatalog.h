#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "OrvaneKit/Models/SpeechBackend.h"

namespace orvane {

// The files an on-device speech engine downloads from the hub, and their size.
struct SpeechModelSet {
  std::string_view repository;          // the hub repository, "org/name"
  std::vector<std::string_view> files;  // fetched into one folder, in this order
  std::int64_t bytes = 0;               // the files' download size together

  bool operator==(const SpeechModelSet&) const = default;
};

// Expected download sizes where no catalogue entry gives one. The speech
// figures are the one table of them: the Models pane, the download
// catalogue, the on-disk test and the README all quote these.
struct ModelSizeCatalog {
  ModelSizeCatalog() = delete;

  // The assumed size of a vision-language model the VLM catalogue does not know.
  static constexpr std::int64_t defaultVLMBytes = 3'500'000'000;

  // The model set of an on-device speech engine; none for the system
  // recogniser and the two endpoints.
  static std::optional<SpeechModelSet> speechModelSet(SpeechBackend backend);
  // Its size: whisperKit 161,000,000 bytes, fluidAudio 671,000,000, nemotron
  // 600,000,000; 0 for
  // the system recogniser and the two endpoints.
  static std::int64_t expectedBytes(SpeechBackend backend);
  // The sum over the list; an engine listed twice counts twice.
  static std::int64_t expectedBytes(std::span<const SpeechBackend> backends);
};

}  // namespace orvane
