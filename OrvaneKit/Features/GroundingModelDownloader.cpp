/*
 * Puts a model's single file on disk and reports success by probing the disk. The id overload of
 * prepare only looks up the spec; the other checks the spec and its names, returns early when the
 * model is present, and otherwise creates the folder, fetches the file and probes again.
 */
#include "OrvaneKit/Features/GroundingModelDownloader.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "OrvaneKit/Features/ModelFileDownload.h"
#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvaneKit/Models/ModelDiskLocator.h"

namespace orvane {
namespace {

// lstat does not follow links, so a symbolic link to a folder answers false.
bool isRealDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Half the approximate size with the fraction dropped: 1001 gives 500. A size of zero or less
// gives 1, so an empty file does not reach it.
std::int64_t readinessBytes(const GroundingModelSpec& spec) {
  if (spec.approxBytes <= 0) return 1;
  return static_cast<std::int64_t>(static_cast<double>(spec.approxBytes) / 2.0);
}

}  // namespace

std::optional<std::filesystem::path> GroundingModelDownloader::localModelURL(const GroundingModelSpec& spec,
                                                                             const std::filesystem::path& directory) {
  if (!spec.diskKey || !spec.fileName) return std::nullopt;
  return directory / *spec.diskKey / *spec.fileName;
}

bool GroundingModelDownloader::isDownloaded(const GroundingModelSpec& spec, const std::filesystem::path& directory,
                                            std::stop_token stop) {
  if (!spec.diskKey) return false;
  return DiskProbe::isDownloaded(*spec.diskKey, spec.approxBytes, directory, stop);
}

bool GroundingModelDownloader::prepare(std::string_view id, const std::filesystem::path& directory,
                                       std::stop_token stop) {
  const auto spec = GroundingModelCatalog::spec(id);
  if (!spec) return false;
  return prepare(*spec, directory, stop);
}

bool GroundingModelDownloader::prepare(const GroundingModelSpec& spec, const std::filesystem::path& directory,
                                       std::stop_token stop) {
  if (!spec.runtimeSupported || !spec.downloadURL) return false;
  const auto target = localModelURL(spec, directory);
  if (!target) return false;
  // localModelURL returned a path, so diskKey and fileName both hold values from here on.
  const std::string& fileName = *spec.fileName;
  // Only the catalogue's disk keys name top-level folders that the disk
  // locator finds again; the file name must be a plain name.
  if (!ModelDiskLocator::isOwnFolderKey(*spec.diskKey) || !ModelDiskLocator::isUsableKey(fileName) ||
      fileName.front() == '.') {
    return false;
  }
  // Checked before the URL, so a model already on disk counts as prepared even when its URL would
  // be refused.
  if (isDownloaded(spec, directory, stop)) return true;
  if (!ModelFileDownload::isAcceptableURL(*spec.downloadURL)) return false;

  const std::filesystem::path folder = directory / *spec.diskKey;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories reports no error when a link to a folder already stands at this path; the
  // lstat test refuses it before anything is fetched into it.
  if (error || !isRealDirectory(folder)) return false;
  if (!ModelFileDownload::fetch(*spec.downloadURL, *target, readinessBytes(spec), stop)) return false;
  // The fetch alone does not decide the answer; the same probe as in the early return does.
  return isDownloaded(spec, directory, stop);
}

}  // namespace orvane
