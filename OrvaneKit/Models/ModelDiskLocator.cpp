#include "OrvaneKit/Models/ModelDiskLocator.h"

#include <cctype>
#include <cstring>
#include <string>

#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelFolderWalk.h"

namespace orvane {
namespace {

namespace walk = model_folder_walk;

constexpr std::string_view hubPrefix = "models--";
constexpr std::string_view hubSeparator = "--";
constexpr std::string_view incompleteSuffix = ".incomplete";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ModelDiskLocator::isUsableKey(std::string_view key) {
  return !key.empty() && key.find('/') == std::string_view::npos && key.find("..") == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

bool ModelDiskLocator::isOwnFolderKey(std::string_view key) {
  for (const auto& spec : GroundingModelCatalog::known()) {
    if (spec.diskKey && *spec.diskKey == key) return true;
  }
  return false;
}

bool ModelDiskLocator::folderMatches(std::string_view name, std::string_view key, bool inRoot) {
  if (!isUsableKey(key)) return false;
  if (inRoot && equalsIgnoringCase(name, key) && isOwnFolderKey(key)) return true;
  // models--{org}--{key} with a non-empty org.
  const std::size_t tail = hubSeparator.size() + key.size();
  if (name.size() < hubPrefix.size() + 1 + tail) return false;
  return equalsIgnoringCase(name.substr(0, hubPrefix.size()), hubPrefix) &&
         name.substr(name.size() - tail, hubSeparator.size()) == hubSeparator &&
         equalsIgnoringCase(name.substr(name.size() - key.size()), key);
}

std::vector<std::filesystem::path> ModelDiskLocator::matchingDirectories(std::string_view key,
                                                                        const std::filesystem::path& root,
                                                                        std::stop_token stop) {
  std::vector<std::filesystem::path> result;
  if (!isUsableKey(key)) return result;
  const std::string rootPath = root.string();
  walk::FolderLister lister(rootPath);
  if (!lister.isOpen()) return result;
  // The folders still to list, breadth first, as paths relative to the root,
  // each ended by a NUL in one shared buffer: no allocation per folder.
  std::string names(1, '\0');  // the root itself: the empty path
  std::vector<std::size_t> queue{0};
  std::size_t next = 0;
  std::int64_t visited = 0;
  std::string child;
  while (next < queue.size()) {
    if (visited >= maxVisitedFolders || stop.stop_requested()) break;
    const std::size_t folder = queue[next++];
    const bool inRoot = folder == 0;
    const std::size_t folderLength = std::strlen(names.data() + folder);
    lister.list(names.data() + folder, [&](const walk::Entry& entry) {
      if (entry.kind != walk::EntryKind::directory) return;
      if (entry.name.front() == '.') return;
      // `names` may grow below: the parent's path is copied out first.
      child.assign(names, folder, folderLength);
      if (!child.empty()) child.push_back('/');
      child.append(entry.name);
      if (folderMatches(entry.name, key, inRoot)) {
        result.emplace_back(walk::join(rootPath, child));
      } else {
        queue.push_back(names.size());
        names.append(child);
        names.push_back('\0');
      }
    });
    // Counted whether or not it could be listed.
    ++visited;
  }
  return result;
}

std::int64_t ModelDiskLocator::directorySize(const std::filesystem::path& path, std::stop_token stop) {
  std::int64_t total = 0;
  const bool opened = walk::walkDeep(
      path.string(), walk::DeepWalkLimits{maxWalkedEntries, stop},
      [&](const std::string&, std::string_view, walk::EntryKind kind, std::int64_t size) {
        if (kind == walk::EntryKind::regularFile) total += size;
        return true;
      });
  if (!opened) return walk::regularFileSize(path.string()).value_or(0);
  return total;
}

std::int64_t ModelDiskLocator::sizeBytes(std::string_view key, const std::filesystem::path& root,
                                         std::stop_token stop) {
  return totalSize(matchingDirectories(key, root, stop), stop);
}

bool ModelDiskLocator::hasIncompleteBlob(std::string_view key, const std::filesystem::path& root,
                                         std::stop_token stop) {
  return anyIncompleteBlob(matchingDirectories(key, root, stop), stop);
}

std::int64_t ModelDiskLocator::totalSize(const std::vector<std::filesystem::path>& folders, std::stop_token stop) {
  std::int64_t total = 0;
  for (const auto& folder : folders) total += directorySize(folder, stop);
  return total;
}

bool ModelDiskLocator::anyIncompleteBlob(const std::vector<std::filesystem::path>& folders, std::stop_token stop) {
  for (const auto& folder : folders) {
    bool found = false;
    walk::walkDeep(folder.string(), walk::DeepWalkLimits{maxWalkedEntries, stop},
                   [&](const std::string&, std::string_view name, walk::EntryKind, std::int64_t) {
                     found = name.ends_with(incompleteSuffix);
                     return !found;
                   });
    if (found) return true;
  }
  return false;
}

}  // namespace orvane
