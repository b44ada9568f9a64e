// The recording reader on arbitrary file contents: never a crash, and what it
// reads agrees with the format it reports.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "OrvaneSTT/AudioFile.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {

void fuzzOne(std::string_view input) {
  // A file in memory: no disk traffic between runs.
  const int fd = ::memfd_create("orvane-fuzz-wav", MFD_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ::close(fd);
    return;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto info = AudioFile::info(path);
  const auto data = AudioFile::read(path);
  if (data) {
    FUZZ_CHECK(info.has_value());
    FUZZ_CHECK(data->sampleRate == info->sampleRate && data->channels == info->channels);
    FUZZ_CHECK(data->frames >= 0 && data->frames <= info->frames);
    FUZZ_CHECK(data->samples.size() == static_cast<std::size_t>(data->frames) * static_cast<std::size_t>(data->channels));
  }
  ::close(fd);
}

}  // namespace orvane::fuzz
