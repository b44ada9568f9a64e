/*
 * Finds a base folder through an environment lookup, creates the missing folders on the way and
 * returns the private one only after checking what really lies there.
 */
#include "OrvaneKit/Support/TemporaryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "OrvaneKit/Support/BaseFolders.h"

namespace orvane {
namespace {

}  // namespace

std::optional<std::filesystem::path> TemporaryFiles::privateDirectory(const Environment& environment) {
  const std::optional<std::filesystem::path> base = base_folders::runtimeOrCacheHome(environment);
  if (!base) return std::nullopt;
  const std::filesystem::path folder = base->lexically_normal() / folderName;
  std::filesystem::path prefix;
  // Creates the parents one level at a time: /, /home and /home/u for "/home/u/orvane-tmp". The
  // results go unread, as the open below fails if a level is missing.
  for (const auto& part : folder.parent_path()) {
    prefix /= part;
    ::mkdir(prefix.c_str(), 0700);
  }
  ::mkdir(folder.c_str(), 0700);
  // Owner and mode are checked and changed through this descriptor, so all steps concern the same
  // folder even if the path is replaced meanwhile.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> TemporaryFiles::privateDirectory() {
  return privateDirectory([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace orvane
