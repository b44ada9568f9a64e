#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// File-system walking shared by the models-directory functions. Nothing here
// follows a symbolic link: a link is an entry of its own kind, never the
// folder or file it points at, so a walk cannot leave the folder it was given.
namespace orvane::model_folder_walk {

enum class EntryKind { directory, regularFile, other };

struct Entry {
  std::string_view name;
  EntryKind kind = EntryKind::other;
};

// Calls `visit` for each entry of the folder at `path` ("." and ".." left
// out), in the order the system lists them. Returns false when the folder
// cannot be opened. An entry whose kind cannot be read is reported as other.
bool forEachEntry(const std::string& path, const std::function<void(const Entry&)>& visit);

// Lists folders below one root, each opened relative to the root's own open
// descriptor (openat), reading the entries' kinds from the listing itself and
// asking the file system (fstatat) only where the listing does not say. One
// buffer serves every listing, so listing a folder allocates nothing.
class FolderLister {
public:
  // Opens `root`, which must be a folder and not a link.
  explicit FolderLister(const std::string& root);
  ~FolderLister();
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  bool isOpen() const { return rootFd_ >= 0; }

  // Calls `visit` for each entry of the folder at `relative` (a path below
  // the root; empty for the root itself), "." and ".." left out, in listing
  // order. No component of `relative` may be a link. Returns false when the
  // folder cannot be opened. `visit` must not call list().
  bool list(const char* relative, const std::function<void(const Entry&)>& visit);

private:
  int rootFd_ = -1;
  std::unique_ptr<char[]> buffer_;
};

struct DeepWalkLimits {
  // Stop after this many entries (files and folders alike); none for no limit.
  std::optional<std::int64_t> maxEntries;
  std::stop_token stop;
};

// Depth-first walk below `path`. `visit` receives each entry's full path,
// kind and (for regular files) size, and returns false to end the walk.
// Unreadable folders are skipped. Returns false when `path` itself cannot be
// opened as a folder.
bool walkDeep(const std::string& path, const DeepWalkLimits& limits,
              const std::function<bool(const std::string& path, std::string_view name, EntryKind kind,
                                       std::int64_t size)>& visit);

// The size of a regular file at `path` (not through a link), or none.
std::optional<std::int64_t> regularFileSize(const std::string& path);

// `parent` + "/" + `name`, without doubling a trailing slash.
std::string join(std::string_view parent, std::string_view name);

}  // namespace orvane::model_folder_walk
