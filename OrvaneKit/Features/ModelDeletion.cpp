#include "OrvaneKit/Features/ModelDeletion.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "OrvaneKit/Models/ModelDiskLocator.h"

namespace orvane {
namespace {

// True when `folder` is a real folder (not a link) whose resolved parent is
// `root` or lies below it.
bool isInside(const std::filesystem::path& folder, const std::filesystem::path& resolvedRoot) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code error;
  const auto parent = std::filesystem::canonical(folder.parent_path(), error);
  if (error) return false;
  auto [rootEnd, parentIt] = std::mismatch(resolvedRoot.begin(), resolvedRoot.end(), parent.begin(), parent.end());
  return rootEnd == resolvedRoot.end();
}

}  // namespace

ModelDeletion::Result ModelDeletion::remove(std::string_view key, const std::filesystem::path& root,
                                            std::stop_token stop) {
  Result result;
  if (!ModelDiskLocator::isUsableKey(key)) return result;
  std::error_code error;
  const auto resolvedRoot = std::filesystem::canonical(root, error);
  if (error) return result;
  for (const auto& folder : ModelDiskLocator::matchingDirectories(key, root, stop)) {
    if (stop.stop_requested()) break;
    if (!isInside(folder, resolvedRoot)) continue;
    const std::int64_t size = ModelDiskLocator::directorySize(folder, stop);
    // remove_all deletes links found inside the folder, not what they point at.
    std::filesystem::remove_all(folder, error);
    if (error) continue;
    result.freedBytes += size;
    result.removedDirectories += 1;
  }
  return result;
}

}  // namespace orvane
