#include "OrvaneKit/Models/ModelFolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace orvane::model_folder_walk {
namespace {

// An open folder, closed on every way out.
class OpenFolder {
public:
  explicit OpenFolder(const std::string& path) {
    // O_NOFOLLOW: the folder itself must not be a link either.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (dir_ == nullptr) ::close(fd);
  }
  ~OpenFolder() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  DIR* get() const { return dir_; }

private:
  DIR* dir_ = nullptr;
};

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regularFile;
  return EntryKind::other;
}

// The entry's kind from the listing when the file system gives it, else from
// lstat; with its size when it is a regular file and `wantSize` is set.
EntryKind readKind(DIR* dir, const dirent* entry, bool wantSize, std::int64_t& size) {
  size = 0;
  if (entry->d_type != DT_UNKNOWN && !(wantSize && entry->d_type == DT_REG)) {
    switch (entry->d_type) {
      case DT_DIR: return EntryKind::directory;
      case DT_REG: return EntryKind::regularFile;
      default: return EntryKind::other;
    }
  }
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
  const EntryKind kind = kindOf(st.st_mode);
  if (kind == EntryKind::regularFile) size = static_cast<std::int64_t>(st.st_size);
  return kind;
}

}  // namespace

std::string join(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool forEachEntry(const std::string& path, const std::function<void(const Entry&)>& visit) {
  OpenFolder folder(path);
  if (!folder.isOpen()) return false;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (isDotOrDotDot(entry->d_name)) continue;
    std::int64_t unused = 0;
    visit(Entry{entry->d_name, readKind(folder.get(), entry, false, unused)});
  }
  return true;
}

namespace {

constexpr std::size_t kListingBufferSize = 64 * 1024;

// One listing record as the kernel writes it (getdents64).
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

class OpenFd {
public:
  explicit OpenFd(int fd) : fd_(fd) {}
  ~OpenFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

}  // namespace

FolderLister::FolderLister(const std::string& root)
    : rootFd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
      buffer_(rootFd_ >= 0 ? new char[kListingBufferSize] : nullptr) {}

FolderLister::~FolderLister() {
  if (rootFd_ >= 0) ::close(rootFd_);
}

bool FolderLister::list(const char* relative, const std::function<void(const Entry&)>& visit) {
  if (rootFd_ < 0) return false;
  // The root is opened afresh too, so each listing starts at its beginning.
  OpenFd folder(::openat(rootFd_, relative[0] == '\0' ? "." : relative,
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return false;
  while (true) {
    const ssize_t read = ::getdents64(folder.get(), buffer_.get(), kListingBufferSize);
    if (read <= 0) return read == 0;
    for (ssize_t offset = 0; offset < read;) {
      const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + offset);
      offset += record->d_reclen;
      const char* name = record->d_name;
      if (isDotOrDotDot(name)) continue;
      EntryKind kind = EntryKind::other;
      switch (record->d_type) {
        case DT_DIR: kind = EntryKind::directory; break;
        case DT_REG: kind = EntryKind::regularFile; break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kindOf(st.st_mode);
          break;
        }
        default: break;
      }
      visit(Entry{name, kind});
    }
  }
}

bool walkDeep(const std::string& path, const DeepWalkLimits& limits,
              const std::function<bool(const std::string&, std::string_view, EntryKind, std::int64_t)>& visit) {
  std::int64_t examined = 0;
  bool opened = false;
  // Folders still to list, deepest last; a folder's entries are all listed
  // before its sub-folders are entered, so only one folder is open at a time.
  std::vector<std::string> pending{path};
  bool first = true;
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    OpenFolder folder(current);
    if (first) {
      opened = folder.isOpen();
      first = false;
      if (!opened) return false;
    }
    if (!folder.isOpen()) continue;
    std::vector<std::string> children;
    while (const dirent* entry = ::readdir(folder.get())) {
      if (isDotOrDotDot(entry->d_name)) continue;
      if (limits.stop.stop_requested()) return true;
      if (limits.maxEntries && examined >= *limits.maxEntries) return true;
      ++examined;
      std::int64_t size = 0;
      const EntryKind kind = readKind(folder.get(), entry, true, size);
      std::string childPath = join(current, entry->d_name);
      if (!visit(childPath, entry->d_name, kind, size)) return true;
      if (kind == EntryKind::directory) children.push_back(std::move(childPath));
    }
    // Reversed so the first listed sub-folder is walked first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
  }
  return opened;
}

std::optional<std::int64_t> regularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace orvane::model_folder_walk
