#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// A model-hub client over libcurl that keeps snapshots in the hub cache
// layout below a cache root (HF_HOME, the models directory):
//   hub/models--{owner}--{name}/blobs/<blob>            the file contents
//   hub/models--{owner}--{name}/blobs/<blob>.incomplete  while it downloads
//   hub/models--{owner}--{name}/snapshots/{commit}/{file} → ../../blobs/<blob>
//   hub/models--{owner}--{name}/refs/{revision}          the commit
// A file that ends badly keeps its ".incomplete" name, so the model is never
// taken for downloaded. Every call blocks; several may run at once.
class HubClient {
public:
  // The most files fetched at one time.
  static constexpr int maxConcurrentFiles = 8;

  // `endpoint` is the hub's base URL, https or http to a loopback host.
  HubClient(std::filesystem::path cacheRoot, std::string endpoint);

  const std::string& endpoint() const { return endpoint_; }
  const std::filesystem::path& cacheRoot() const { return cacheRoot_; }

  struct Listing {
    std::string commit;
    std::vector<std::string> files;
  };
  // The commit and file names of `repo` at `revision`, from the hub's model API.
  std::expected<Listing, LocalRuntimeError> listing(const std::string& repo, const std::string& revision,
                                                    std::stop_token stop) const;

  // Fetches the files of `source` at `revision` matching any of `patterns`
  // (shell globs; "*" spans "/") into the folder of the repository `target`,
  // at most `maxConcurrent` at a time, and returns the snapshot folder. Files
  // already in the snapshot are not fetched again. A listed name that is
  // absolute or holds "..", a backslash or NUL fails the whole snapshot
  // before anything is written. `progress` hears a report after every file.
  std::expected<std::filesystem::path, LocalRuntimeError> snapshot(const std::string& source, const std::string& target,
                                                                   const std::string& revision,
                                                                   const std::vector<std::string>& patterns,
                                                                   int maxConcurrent, const VLMProgressHandler& progress,
                                                                   std::stop_token stop) const;

  // "models--{owner}--{name}" of a repository id, none when it is no "owner/name".
  static std::optional<std::string> folderName(std::string_view repoID);
  // Whether `repoID` is "owner/name" with both parts made of letters,
  // digits, "-", "_" and "." and neither "." nor "..".
  static bool isRepositoryID(std::string_view repoID);
  // Whether a listed file name can be placed inside a snapshot.
  static bool isSafeFileName(std::string_view name);
  // The hub endpoint: HF_ENDPOINT without trailing slashes when set and not
  // empty, else the public hub.
  static std::string defaultEndpoint();

private:
  std::expected<void, LocalRuntimeError> fetch(const std::string& url, const std::filesystem::path& blobs,
                                               const std::filesystem::path& link, const std::string& stagingName,
                                               std::stop_token stop) const;

  std::filesystem::path cacheRoot_;
  std::string endpoint_;
};

// The runtime's downloader over a hub client.
class HubBridge final : public VLMDownloader {
public:
  explicit HubBridge(HubClient upstream) : upstream_(std::move(upstream)) {}

  std::expected<std::vector<std::string>, LocalRuntimeError> listFiles(const std::string& source,
                                                                       const std::optional<std::string>& revision,
                                                                       std::stop_token stop) override;
  // Refuses an id that is no "owner/name" with "invalid repository id: <id>";
  // fetches the revision ("main" when none), at most 8 files at a time. The
  // use-latest flag is not passed on.
  std::expected<std::filesystem::path, LocalRuntimeError> download(
      const std::string& source, const std::string& target, const std::optional<std::string>& revision,
      const std::vector<std::string>& patterns, bool useLatest, const VLMProgressHandler& progress,
      std::stop_token stop) override;

  static LocalRuntimeError invalidRepositoryID(std::string_view id);

private:
  HubClient upstream_;
};

}  // namespace orvane
