#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace orvane {

// A folder only this user may enter, held open by descriptor so that what is
// written lands in the folder that was checked, whatever later happens to its
// path. Nothing here follows a symbolic link at the folder or below it.
class PrivateFolder {
public:
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // Removes what lies at `path` (a folder with everything below it, or a file,
  // or a link itself, never what a link points to; folders of other users are
  // left alone), creates the folder again with mode 0700 and any missing
  // parent folders with mode 0700, and opens it. None when the result is not a
  // real folder owned by this user. Parent folders that exist may be links.
  static std::optional<PrivateFolder> recreate(const std::filesystem::path& path);

  // Opens the folder at `path`, creating it (and missing parents) with mode
  // 0700 when absent; what it holds is kept. None when it is a link, not a
  // folder, another user's, or cannot be made 0700.
  static std::optional<PrivateFolder> openOrCreate(const std::filesystem::path& path);

  // Creates the new file `name` directly inside the folder, mode 0600, with
  // O_CREAT | O_EXCL | O_NOFOLLOW, and returns its descriptor open for reading
  // and writing (the caller closes it). -1 when the name is not plain or
  // anything already lies there.
  int createFile(std::string_view name) const;

  // Removes the file `name` (never following a link). False when nothing was removed.
  bool removeFile(std::string_view name) const;

  // Writes `bytes` to the file `name` directly inside the folder, created or
  // truncated with mode 0600. Refuses a name with a "/", "." or "..", and a
  // name that is a link or anything but a regular file. False on any failure.
  bool write(std::string_view name, std::span<const std::uint8_t> bytes) const;

  const std::filesystem::path& path() const { return path_; }

private:
  PrivateFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // Both constructors: `replace` removes whatever stands under the name first.
  static std::optional<PrivateFolder> make(const std::filesystem::path& path, bool replace);

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace orvane
