/*
 * Reads a whole settings file into a string under a size limit, or returns a failure that pairs a
 * kind and an errno value with a phrase for the user. The path is opened first, and the type and
 * size checks then run on the open descriptor, so they describe the very file that is read.
 * Contents are read only after those checks pass, and the limit is tested again as bytes arrive.
 */
#include "OrvaneKit/Config/ConfigurationFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include <fmt/format.h>

namespace orvane {
namespace {

using Failure = ConfigurationReadFailure;

std::unexpected<Failure> fail(Failure::Kind kind, int error, std::string reason) {
  return std::unexpected(Failure{kind, error, std::move(reason)});
}

std::string megabytes(double bytes) {
  const double value = bytes / (1024.0 * 1024.0);
  const bool whole = value == static_cast<double>(static_cast<long long>(value));
  return value < 10 && !whole ? fmt::format("{:.1f} MB", value) : fmt::format("{:.0f} MB", value);
}

std::unexpected<Failure> tooLarge(std::size_t limit, std::optional<double> size) {
  std::string reason = "it is larger than " + megabytes(static_cast<double>(limit));
  if (size) reason += " (" + megabytes(*size) + ")";
  reason += ", too large for a settings file";
  return fail(Failure::Kind::tooLarge, EFBIG, std::move(reason));
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, ConfigurationReadFailure> readConfigurationFile(const std::filesystem::path& file,
                                                                           std::size_t limit) noexcept {
  try {
    // Non-blocking, so that a FIFO in the file's place opens at once instead
    // of waiting for a writer; no controlling terminal from a tty device.
    Descriptor in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (in.fd < 0) {
      // Copied at once, since building the message may overwrite errno.
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) return fail(Failure::Kind::missing, error, "there is no such file");
      // A socket, or a device without a driver, cannot be opened at all.
      if (error == ENXIO || error == ENODEV || error == EOPNOTSUPP) {
        return fail(Failure::Kind::notRegularFile, error, "it is not a regular file (a device, a FIFO or a socket)");
      }
      return fail(Failure::Kind::unreadable, error, std::strerror(error));
    }
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) {
      const int error = errno;
      return fail(Failure::Kind::unreadable, error, std::strerror(error));
    }
    // Opening a folder read-only succeeds, so it is caught here; no call failed, hence the errno
    // value set by hand.
    if (S_ISDIR(info.st_mode)) return fail(Failure::Kind::folder, EISDIR, "it is a folder, not a file");
    if (!S_ISREG(info.st_mode)) {
      return fail(Failure::Kind::notRegularFile, EINVAL, "it is not a regular file (a device, a FIFO or a socket)");
    }
    // A file of exactly the limit passes. The sign test comes first because a negative size would
    // turn huge in the unsigned cast.
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
      return tooLarge(limit, static_cast<double>(info.st_size));
    }

    std::string text;
    // Only a hint: the loop runs to end of file, whatever size was reported.
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    while (true) {
      const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        return fail(Failure::Kind::unreadable, error, std::strerror(error));
      }
      if (n == 0) break;
      // The file may have grown since it was measured.
      if (text.size() + static_cast<std::size_t>(n) > limit) return tooLarge(limit, std::nullopt);
      // Appended only after the check, so the text never outgrows the limit.
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  } catch (const std::bad_alloc&) {
    return fail(Failure::Kind::unreadable, ENOMEM, std::strerror(ENOMEM));
  }
}

}  // namespace orvane
