/*
 * Both entry points open the file through the same helper, which hands back the handle together
 * with the format, and they pass its error on unchanged. The handle closes itself on every return
 * path.
 */
#include "OrvaneSTT/AudioFile.h"

#include <sndfile.h>

#include <memory>

namespace orvane {
namespace {

struct FileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

std::expected<std::pair<std::unique_ptr<SNDFILE, FileCloser>, SF_INFO>, TranscriptionError> open(
    const std::filesystem::path& path) {
  // libsndfile wants the format field zero before opening for reading.
  SF_INFO info{};
  std::unique_ptr<SNDFILE, FileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    // With no handle to ask, the null argument fetches the error of the failed open.
    return std::unexpected(TranscriptionError::make(AudioFile::domain, sf_error(nullptr), sf_strerror(nullptr)));
  }
  return std::make_pair(std::move(file), info);
}

}  // namespace

std::expected<AudioData, TranscriptionError> AudioFile::info(const std::filesystem::path& path) {
  auto opened = open(path);
  if (!opened) return std::unexpected(opened.error());
  const SF_INFO& info = opened->second;
  return AudioData{{}, static_cast<std::int64_t>(info.frames), info.samplerate, info.channels};
}

std::expected<AudioData, TranscriptionError> AudioFile::read(const std::filesystem::path& path) {
  auto opened = open(path);
  if (!opened) return std::unexpected(opened.error());
  const SF_INFO& info = opened->second;
  AudioData data{{}, static_cast<std::int64_t>(info.frames), info.samplerate, info.channels};
  // The read below counts frames, not floats: 48,000 stereo frames need room for 96,000 floats.
  data.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t read = sf_readf_float(opened->first.get(), data.samples.data(), info.frames);
  if (read < 0 || sf_error(opened->first.get()) != SF_ERR_NO_ERROR) {
    return std::unexpected(
        TranscriptionError::make(domain, sf_error(opened->first.get()), sf_strerror(opened->first.get())));
  }
  // A file may yield fewer frames than it announced; count and samples shrink together, so no
  // zero-filled tail passes for audio.
  data.frames = read;
  data.samples.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
  return data;
}

}  // namespace orvane
