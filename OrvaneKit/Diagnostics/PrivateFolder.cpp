#include "OrvaneKit/Diagnostics/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

class UniqueFd {
public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

private:
  int fd_;
};

bool isOwnFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The names in an open folder, read through a duplicate so `fd` stays usable.
std::vector<std::string> entryNames(int fd) {
  std::vector<std::string> names;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the entry `name` of the folder `parentFd`. A folder is entered only
// through O_NOFOLLOW, so a link swapped in after the lstat is removed as a
// link and never traversed.
void removeEntry(int parentFd, const char* name) {
  struct stat st {};
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parentFd, name, 0);
    return;
  }
  if (st.st_uid != ::geteuid()) return;
  UniqueFd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) ::unlinkat(parentFd, name, 0);
    return;
  }
  for (const std::string& child : entryNames(fd.get())) removeEntry(fd.get(), child.c_str());
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Creates each missing folder of `path` with mode 0700; existing ones stay as they are.
void createParents(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (part == prefix.root_path() || part.empty()) continue;
    ::mkdir(prefix.c_str(), folderMode);
  }
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PrivateFolder> PrivateFolder::recreate(const std::filesystem::path& requested) {
  return make(requested, true);
}

std::optional<PrivateFolder> PrivateFolder::openOrCreate(const std::filesystem::path& requested) {
  return make(requested, false);
}

std::optional<PrivateFolder> PrivateFolder::make(const std::filesystem::path& requested, bool replace) {
  std::filesystem::path path = requested.lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  if (!isPlainName(name)) return std::nullopt;
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";

  createParents(parent);
  UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd) return std::nullopt;

  if (replace) removeEntry(parentFd.get(), name.c_str());
  // Fails when the folder exists (kept, or back again after the removal); the
  // checks below decide whether it will do.
  ::mkdirat(parentFd.get(), name.c_str(), folderMode);

  UniqueFd fd(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !isOwnFolder(st)) return std::nullopt;
  if ((st.st_mode & 07777) != folderMode && ::fchmod(fd.get(), folderMode) != 0) return std::nullopt;
  return PrivateFolder(fd.release(), std::move(path));
}

int PrivateFolder::createFile(std::string_view name) const {
  if (fd_ < 0 || !isPlainName(name)) return -1;
  const std::string fileName(name);
  return ::openat(fd_, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
}

bool PrivateFolder::removeFile(std::string_view name) const {
  if (fd_ < 0 || !isPlainName(name)) return false;
  const std::string fileName(name);
  return ::unlinkat(fd_, fileName.c_str(), 0) == 0;
}

bool PrivateFolder::write(std::string_view name, std::span<const std::uint8_t> bytes) const {
  if (fd_ < 0 || !isPlainName(name)) return false;
  const std::string fileName(name);
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it
  // changes nothing for a regular file.
  UniqueFd fd(::openat(fd_, fileName.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, fileMode));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777) != fileMode && ::fchmod(fd.get(), fileMode) != 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return ::close(fd.release()) == 0;
}

}  // namespace orvane
