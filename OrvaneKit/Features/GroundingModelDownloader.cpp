#include "OrvaneKit/Features/GroundingModelDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "OrvaneKit/Features/DiskProbe.h"
#include "OrvaneKit/Features/GroundingModelCatalog.h"
#include "OrvaneKit/Features/ModelDiskLocator.h"
#include "OrvaneKit/Features/ModelFolderWalk.h"
#include "OrvaneKit/Support/Curl.h"

namespace orvane {
namespace {

constexpr std::string_view temporarySuffix = ".incomplete";

// The temporary download file: created exclusively next to its final name
// (so the final rename stays on one file system) and removed again unless
// it was handed on.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::filesystem::path& finalPath) {
    std::string pattern = finalPath.string() + ".XXXXXX" + std::string(temporarySuffix);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = ::mkostemps(buffer.data(), static_cast<int>(temporarySuffix.size()), O_CLOEXEC);
    if (fd_ >= 0) path_ = buffer.data();
  }
  ~TemporaryFile() {
    closeFile();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t written = ::write(fd_, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Flushes, closes and renames the file to `target`, replacing what was
  // there in one step. False (and the file still removed later) on failure.
  bool commit(const std::filesystem::path& target) {
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = closeFile();
    if (!synced || !closed) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

private:
  bool closeFile() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

  int fd_ = -1;
  std::string path_;
};

bool isRealDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first URL must be https; plain http is accepted only to this machine.
bool isAcceptableStart(const std::string& url) {
  const auto scheme = Curl::scheme(url);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const auto host = Curl::host(url);
  return host && Curl::isLoopbackHost(*host);
}

std::int64_t readinessBytes(const GroundingModelSpec& spec) {
  if (spec.approxBytes <= 0) return 1;
  return static_cast<std::int64_t>(static_cast<double>(spec.approxBytes) / 2.0);
}

// Temporary files of earlier runs that were killed before they could clean
// up; they would keep the model counted as an unfinished download.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& fileName) {
  std::vector<std::string> stale;
  model_folder_walk::forEachEntry(folder.string(), [&](const model_folder_walk::Entry& entry) {
    if (entry.kind != model_folder_walk::EntryKind::regularFile) return;
    if (entry.name.size() > fileName.size() + 1 && entry.name.starts_with(fileName) &&
        entry.name[fileName.size()] == '.' && entry.name.ends_with(temporarySuffix)) {
      stale.emplace_back(entry.name);
    }
  });
  for (const auto& name : stale) ::unlink((folder / name).c_str());
  // A ".partial" file is what an interrupted final rename once left behind.
  ::unlink((folder / (fileName + ".partial")).c_str());
}

// Downloads `url` into `file`, following https redirects by hand. True when
// a 2xx response delivered its whole announced length of at least
// `minimumBytes`.
bool download(std::string url, TemporaryFile& file, std::int64_t minimumBytes, std::stop_token stop) {
  CurlEasyHandle handle;
  if (!handle) return false;
  for (int hop = 0; hop <= GroundingModelDownloader::maxRedirects; ++hop) {
    if (stop.stop_requested()) return false;
    handle.reset();
    handle.set(CURLOPT_URL, url.c_str());
    handle.set(CURLOPT_HTTPGET, 1L);
    handle.set(CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stays below one byte a second for a minute has stalled.
    handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    handle.set(CURLOPT_LOW_SPEED_TIME, 60L);
    handle.setStopToken(stop);
    std::int64_t received = 0;
    bool writeFailed = false;
    handle.onBody([&](std::string_view chunk) {
      const long status = handle.responseCode();
      // Bodies of redirects and errors are not the file.
      if (status < 200 || status > 299) return true;
      if (!file.write(chunk)) {
        writeFailed = true;
        return false;
      }
      received += static_cast<std::int64_t>(chunk.size());
      return true;
    });
    const CURLcode result = handle.perform();
    if (result != CURLE_OK || writeFailed) return false;
    const long status = handle.responseCode();
    if (status >= 300 && status <= 399) {
      char* location = nullptr;
      if (curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
        return false;
      }
      url = location;
      if (Curl::scheme(url) != "https") return false;
      continue;
    }
    if (status < 200 || status > 299) return false;
    curl_off_t announced = -1;
    curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && received != static_cast<std::int64_t>(announced)) return false;
    return received >= minimumBytes;
  }
  return false;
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
  const std::string& fileName = *spec.fileName;
  // Only the catalogue's disk keys name top-level folders that the disk
  // locator finds again; the file name must be a plain name.
  if (!ModelDiskLocator::isOwnFolderKey(*spec.diskKey) || !ModelDiskLocator::isUsableKey(fileName) ||
      fileName.front() == '.') {
    return false;
  }
  if (isDownloaded(spec, directory, stop)) return true;
  if (!isAcceptableStart(*spec.downloadURL)) return false;

  const std::filesystem::path folder = directory / *spec.diskKey;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !isRealDirectory(folder)) return false;
  removeStaleTemporaries(folder, fileName);

  TemporaryFile file(*target);
  if (!file.isOpen()) return false;
  if (!download(*spec.downloadURL, file, readinessBytes(spec), stop)) return false;
  if (stop.stop_requested() || !file.commit(*target)) return false;
  return isDownloaded(spec, directory, stop);
}

}  // namespace orvane
