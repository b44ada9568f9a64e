#include "OrvaneKit/Models/DiskProbe.h"

#include <vector>

#include "OrvaneKit/Models/ModelDiskLocator.h"
#include "OrvaneKit/Models/ModelStorage.h"

namespace orvane {
namespace {

// The readiness rule over folders already found: the search, the slow part
// on a large models directory, runs once per probe.
bool isDownloadedIn(const std::vector<std::filesystem::path>& folders, std::int64_t expectedBytes,
                    std::int64_t size, std::stop_token stop) {
  if (ModelDiskLocator::anyIncompleteBlob(folders, stop)) return false;
  if (expectedBytes <= 0) return size > 0;
  const auto half = static_cast<std::int64_t>(static_cast<double>(expectedBytes) / 2.0);
  return size >= half;
}

}  // namespace

bool DiskProbe::isDownloaded(std::string_view key, std::int64_t expectedBytes, const std::filesystem::path& directory,
                             std::stop_token stop) {
  const auto folders = ModelDiskLocator::matchingDirectories(key, directory, stop);
  return isDownloadedIn(folders, expectedBytes, ModelDiskLocator::totalSize(folders, stop), stop);
}

ModelInfo DiskProbe::probe(const ModelDescriptor& descriptor, const std::filesystem::path& modelsDirectory,
                           std::stop_token stop) {
  if (descriptor.category == BackendCategory::system) return ModelInfo{descriptor, ModelStatus::ready(), 0};
  if (!descriptor.diskKey || descriptor.diskKey->empty()) {
    return ModelInfo{descriptor, ModelStatus::notDownloaded(), 0};
  }
  // A folder that cannot hold models would only read as "not downloaded",
  // and a download into it would fail: the row says why instead.
  if (const auto problem = ModelStorage::directoryProblem(modelsDirectory)) {
    return ModelInfo{descriptor, ModelStatus::failed(ModelStorage::directoryProblemText(modelsDirectory, *problem)),
                     0};
  }
  const auto folders = ModelDiskLocator::matchingDirectories(*descriptor.diskKey, modelsDirectory, stop);
  const std::int64_t bytes = ModelDiskLocator::totalSize(folders, stop);
  const bool ready = isDownloadedIn(folders, descriptor.expectedBytes, bytes, stop);
  return ModelInfo{descriptor, ready ? ModelStatus::ready() : ModelStatus::notDownloaded(), bytes};
}

}  // namespace orvane
