/*
 * Makes WAV input for speech tests, either a computed tone written through libsndfile or spoken
 * text made by command-line tools, and hands back the path of the file.
 */
#pragma once

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

// Writes a 16-bit WAV of a quiet tone with `frames` frames.
inline std::filesystem::path writeTone(const std::filesystem::path& path, int rate, int channels, long frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
  for (long i = 0; i < frames; ++i) {
    // Samples are interleaved and each channel gets the same value: in stereo, frame 2 fills
    // indices 4 and 5.
    for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = 0.1f * std::sin(i * 0.05f);
  }
  if (file) {
    // The count is in frames, not samples, so it isn't multiplied by the channels.
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
  }
  return path;
}

// Speech from espeak-ng, brought to the given rate and channel count by sox.
inline std::filesystem::path speech(const std::filesystem::path& folder, const std::string& text, int rate,
                                    int channels) {
  const std::filesystem::path raw = folder / "raw.wav";
  const std::filesystem::path out =
      folder / ("speech-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
  // The name holds only rate and channels, so a second call with the same pair in one folder
  // replaces the earlier speech.
  const std::string command = "espeak-ng -w '" + raw.string() + "' '" + text + "' && sox '" + raw.string() + "' -r " +
                              std::to_string(rate) + " -c " + std::to_string(channels) + " '" + out.string() + "'";
  // A failed expectation doesn't stop the function; the path is returned regardless.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return out;
}

}  // namespace orvane::test
