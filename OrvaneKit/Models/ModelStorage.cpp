/*
 * Finds the models directory, measures what it holds and how much room is left, and words paths
 * and sizes for people. The directory is derived anew on each call, so launch setup and the size
 * walk agree on it as long as the environment does not change between them. Failures of the system
 * calls come back as a reason or an empty optional, not as exceptions.
 */
#include "OrvaneKit/Models/ModelStorage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string_view>
#include <system_error>
#include <vector>

#include "OrvaneKit/Models/ModelFolderWalk.h"
#include "OrvaneKit/Support/BaseFolders.h"

namespace orvane {

std::optional<std::string> ModelStorage::directoryProblem(const std::filesystem::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    // Only ENOENT counts as missing. A path that runs through a plain file fails with ENOTDIR and
    // is reported.
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) return std::string("it is not a folder");
  // All three rights must be granted together; X_OK on a folder means it may be entered. access
  // checks the real user and group ids, not the effective ones.
  if (::access(directory.c_str(), R_OK | W_OK | X_OK) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::string ModelStorage::directoryProblemText(const std::filesystem::path& directory, const std::string& reason) {
  return "The models folder " + directory.string() + " cannot be used: " + reason;
}

std::filesystem::path ModelStorage::directory() {
  // Without any home folder, the root stands in for it.
  const std::filesystem::path data = base_folders::dataHome().value_or("/.local/share");
  return data / "orvane" / "models";
}

void ModelStorage::bootstrapCacheEnvironment() {
  const std::filesystem::path models = directory();
  std::error_code ignored;
  // The error_code overload keeps a failed creation from throwing, so HF_HOME is set even then.
  std::filesystem::create_directories(models, ignored);
  ::setenv("HF_HOME", models.c_str(), 1);
}

std::int64_t ModelStorage::directorySizeBytes() {
  std::int64_t total = 0;
  model_folder_walk::walkDeep(directory().string(), {},
                              [&](const std::string&, std::string_view, model_folder_walk::EntryKind kind,
                                  std::int64_t size) {
                                if (kind == model_folder_walk::EntryKind::regularFile) total += size;
                                return true;
                              });
  return total;
}

std::optional<std::int64_t> ModelStorage::freeBytes(const std::filesystem::path& path) {
  std::filesystem::path existing = path;
  struct stat st {};
  // Climbs to the nearest ancestor that stat accepts: with only /a present, /a/b/c is tried first,
  // then /a/b, then /a.
  while (!existing.empty() && ::stat(existing.c_str(), &st) != 0) {
    // The root is its own parent, so without this test the loop would never end when stat fails
    // there too.
    if (existing == existing.parent_path()) return std::nullopt;
    existing = existing.parent_path();
  }
  struct statvfs fs {};
  // A relative path with no existing part climbs to an empty path, which ends here.
  if (existing.empty() || ::statvfs(existing.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for the superuser.
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

std::string ModelStorage::humanSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::string_view units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger values stay in TB. 1,572,864 bytes become 1536.0 KB, then
  // 1.5 MB.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::optional<std::string> ModelStorage::repoKey(std::string_view repoID) {
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= repoID.size()) {
    const auto slash = repoID.find('/', start);
    const auto end = slash == std::string_view::npos ? repoID.size() : slash;
    // An empty piece leaves the previous one in place. In "a/b/" the pieces are "a", "b" and an
    // empty one at position 4, so "b" remains.
    if (end > start) last = std::string(repoID.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return last;
}

}  // namespace orvane
