#include "OrvaneKit/Support/TemporaryFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane {
namespace {

std::optional<std::filesystem::path> absolute(const TemporaryFiles::Environment& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> accountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir ||
      result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> TemporaryFiles::privateDirectory(const Environment& environment) {
  std::optional<std::filesystem::path> base = absolute(environment, "XDG_RUNTIME_DIR");
  if (!base) base = absolute(environment, "XDG_CACHE_HOME");
  if (!base) {
    auto home = absolute(environment, "HOME");
    if (!home) home = accountHome();
    if (!home) return std::nullopt;
    base = *home / ".cache";
  }
  const std::filesystem::path folder = base->lexically_normal() / folderName;
  std::filesystem::path prefix;
  for (const auto& part : folder.parent_path()) {
    prefix /= part;
    ::mkdir(prefix.c_str(), 0700);
  }
  ::mkdir(folder.c_str(), 0700);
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
