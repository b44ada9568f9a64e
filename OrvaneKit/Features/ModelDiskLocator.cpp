/*
 * Finds the folders that belong to a model key below a models directory and measures them or looks
 * for unfinished downloads in them. matchingDirectories searches breadth first and asks
 * folderMatches about each folder name; sizeBytes and hasIncompleteBlob pass its result to
 * totalSize and anyIncompleteBlob, which walk each match in depth. The searches are bounded and
 * can be stopped, so a result may be partial.
 */
#include "OrvaneKit/Features/ModelDiskLocator.h"

#include <cctype>
#include <deque>
#include <string>

#include "OrvaneKit/Features/GroundingModelCatalog.h"
#include "OrvaneKit/Features/ModelFolderWalk.h"

namespace orvane {
namespace {

namespace walk = model_folder_walk;

constexpr std::string_view hubPrefix = "models--";
constexpr std::string_view hubSeparator = "--";
constexpr std::string_view incompleteSuffix = ".incomplete";

// The cast matters: tolower is undefined for negative char values, which bytes above 127 can be.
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
  // ".." is refused anywhere in the key, so "a..b" is unusable too, not just the parent folder
  // name.
  return !key.empty() && key.find('/') == std::string_view::npos && key.find("..") == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

// The key itself must match in exact case, even though folderMatches then compares the folder's
// name without regard to case.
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
  // The 1 stands for the shortest org. For key "abc" the tail is 2 + 3 = 5, so a name needs at
  // least 8 + 1 + 5 = 14 characters: "models--org--abc" has 16 and passes, "models----abc" has 13
  // and fails. This also keeps the substr offsets below within the name.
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
  std::deque<std::string> queue{rootPath};
  std::int64_t visited = 0;
  while (!queue.empty()) {
    if (visited >= maxVisitedFolders || stop.stop_requested()) break;
    // Moved into a local before the pop, because the callback below still needs the path while it
    // appends to the queue.
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    // Only direct children of the root may match by the bare key; deeper folders need the models--
    // form.
    const bool inRoot = folder == rootPath;
    walk::forEachEntry(folder, [&](const walk::Entry& entry) {
      if (entry.kind != walk::EntryKind::directory) return;
      if (entry.name.front() == '.') return;
      if (folderMatches(entry.name, key, inRoot)) {
        result.emplace_back(walk::join(folder, entry.name));
      } else {
        // Only folders that do not match are searched further. A match nested inside another match
        // is therefore not listed, and its bytes are not counted twice by totalSize.
        queue.push_back(walk::join(folder, entry.name));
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
  // A path that cannot be opened as a folder is tried as a single file, and counts 0 if it is not
  // one.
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
    // The entry limit applies to each folder separately, since every walk gets fresh limits.
    walk::walkDeep(folder.string(), walk::DeepWalkLimits{maxWalkedEntries, stop},
                   [&](const std::string&, std::string_view name, walk::EntryKind, std::int64_t) {
                     // `found` is overwritten for each entry, so the walk has to end at the first
                     // hit; a later name would reset it to false. The entry's kind is not looked
                     // at, and the suffix must match in exact case.
                     found = name.ends_with(incompleteSuffix);
                     return !found;
                   });
    if (found) return true;
  }
  return false;
}

}  // namespace orvane
