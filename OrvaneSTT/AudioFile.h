#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "OrvaneKit/STT/TranscriptionError.h"

namespace orvane {

// A recording read whole: interleaved float samples in its own rate and
// channel count.
struct AudioData {
  std::vector<float> samples;
  std::int64_t frames = 0;
  int sampleRate = 0;
  int channels = 0;
};

// Reads an audio file with libsndfile. A file that cannot be opened or read
// fails with domain "AudioFile" and libsndfile's message.
struct AudioFile {
  AudioFile() = delete;
  static constexpr const char* domain = "AudioFile";

  // The file's format without its samples.
  static std::expected<AudioData, TranscriptionError> info(const std::filesystem::path& path);
  static std::expected<AudioData, TranscriptionError> read(const std::filesystem::path& path);
};

}  // namespace orvane
