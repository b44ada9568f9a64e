#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

// Why the configuration file could not be read.
//   missing         there is no file (the normal first start)
//   folder          the name is taken by a folder
//   notRegularFile  a device, a FIFO or a socket: nothing a settings file can be
//   tooLarge        more than the limit; not read at all
//   unreadable      the system refused to open or read it; `error` holds errno
struct ConfigurationReadFailure {
  enum class Kind { missing, folder, notRegularFile, tooLarge, unreadable };

  Kind kind = Kind::unreadable;
  int error = 0;
  // Read after "<file> cannot be used:", such as "it is a folder, not a file".
  std::string reason;

  bool operator==(const ConfigurationReadFailure&) const = default;
};

// The most a configuration file may hold. Ours are a few kilobytes; anything
// near this is not one, and reading it would only tie up memory and time.
inline constexpr std::size_t maximumConfigurationFileBytes = 1024 * 1024;

// The whole text of the configuration file, or why it cannot be had. The one
// way every part of the application reads the file: it never throws, never
// blocks on a FIFO, never reads a device, and stops at `limit` bytes. Any
// thread; it blocks only on the file system.
std::expected<std::string, ConfigurationReadFailure> readConfigurationFile(
    const std::filesystem::path& file, std::size_t limit = maximumConfigurationFileBytes) noexcept;

}  // namespace orvane
