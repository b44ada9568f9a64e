#include "OrvaneKit/Features/ModelFileDownload.h"

#include "OrvaneKit/Features/DownloadFailureNote.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "OrvaneKit/Models/ModelFolderWalk.h"
#include "OrvaneKit/Support/Curl.h"

namespace orvane {
namespace {

constexpr std::string_view temporarySuffix = ModelFileDownload::temporarySuffix;

// The temporary download file: created exclusively next to its final name
// (so the final rename stays on one file system) and removed again unless
// it was handed on.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::filesystem::path& finalPath) {
    const std::string pattern = finalPath.string() + ".XXXXXX" + std::string(temporarySuffix);
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      const int fd = ::mkostemps(buffer.data(), static_cast<int>(temporarySuffix.size()), O_CLOEXEC);
      if (fd < 0) return;
      // Held while the download runs: a clean-up of stale files leaves it
      // alone. A clean-up of another download may have taken the file in the
      // moment before it was locked; then the name is gone and we start over.
      struct stat opened {}, named {};
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::stat(buffer.data(), &named) == 0 &&
          opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        fd_ = fd;
        path_ = buffer.data();
        return;
      }
      ::close(fd);
    }
  }
  ~TemporaryFile() {
    closeFile();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The file system had no room for what was written (or for its flush).
  bool ranOutOfSpace() const { return error_ == ENOSPC || error_ == EDQUOT; }

  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t written = ::write(fd_, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Flushes the file and renames it to `target`, replacing what was there in
  // one step, then closes it. False (and the file removed) on failure.
  // The file stays open (and locked) until it has its final name.
  bool commit(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) {
      error_ = errno;
      return false;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    if (!closeFile()) {
      ::unlink(target.c_str());
      return false;
    }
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
  int error_ = 0;
  std::string path_;
};

// The first URL must be https; plain http is accepted only to this machine.
bool isAcceptableStartURL(const std::string& url) {
  const auto scheme = Curl::scheme(url);
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  const auto host = Curl::host(url);
  return host && Curl::isLoopbackHost(*host);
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
  for (const auto& name : stale) {
    // A file whose lock is held belongs to a download still running (in this
    // process or another).
    const std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  // A ".partial" file is what an interrupted final rename once left behind.
  ::unlink((folder / (fileName + ".partial")).c_str());
}

// Downloads `url` into `file`, following https redirects by hand. Succeeds
// when a 2xx response delivered its whole announced length of at least
// `minimumBytes`.
std::expected<void, std::string> download(std::string url, TemporaryFile& file, const std::filesystem::path& folder,
                                          std::int64_t minimumBytes, std::stop_token stop) {
  using Failure = std::unexpected<std::string>;
  CurlEasyHandle handle;
  if (!handle) return Failure("no transfer handle");
  for (int hop = 0; hop <= ModelFileDownload::maxRedirects; ++hop) {
    if (stop.stop_requested()) return Failure("download of " + url + " cancelled");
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
    if (writeFailed && file.ranOutOfSpace()) return Failure(DownloadFailureNote::diskFilledUp(folder));
    if (writeFailed) return Failure("could not write the download of " + url);
    if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
        result == CURLE_COULDNT_RESOLVE_PROXY) {
      return Failure("the model hub could not be reached (no network?)");
    }
    // The low-speed limit above ends a transfer that stopped sending.
    if (result == CURLE_OPERATION_TIMEDOUT && !stop.stop_requested()) return Failure("no data for 60 s");
    if (result != CURLE_OK) {
      return Failure("download of " + url + " failed: " + std::string(Curl::describe(result)));
    }
    const long status = handle.responseCode();
    if (status >= 300 && status <= 399) {
      char* location = nullptr;
      if (curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
        return Failure("HTTP " + std::to_string(status) + " without a location from " + url);
      }
      url = location;
      if (Curl::scheme(url) != "https") return Failure("redirect to a URL that is not https: " + url);
      continue;
    }
    if (status < 200 || status > 299) return Failure("HTTP " + std::to_string(status) + " from " + url);
    curl_off_t announced = -1;
    curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && received != static_cast<std::int64_t>(announced)) {
      return Failure("download of " + url + " ended after " + std::to_string(received) + " of " +
                     std::to_string(announced) + " bytes");
    }
    if (received < minimumBytes) {
      return Failure("download of " + url + " is too small (" + std::to_string(received) + " bytes)");
    }
    return {};
  }
  return Failure("too many redirects from " + url);
}

std::expected<void, std::string> fetchOnce(const std::string& url, const std::filesystem::path& target,
                                           std::int64_t minimumBytes, std::stop_token stop) {
  using Failure = std::unexpected<std::string>;
  if (!ModelFileDownload::isAcceptableURL(url)) return Failure("refused to download from " + url + ": only https is allowed");
  const std::string fileName = target.filename().string();
  removeStaleTemporaries(target.parent_path(), fileName);
  TemporaryFile file(target);
  if (!file.isOpen()) return Failure("could not create a download file beside " + target.string());
  if (auto done = download(url, file, target.parent_path(), minimumBytes, stop); !done) return done;
  if (stop.stop_requested()) return Failure("download of " + url + " cancelled");
  if (!file.commit(target)) {
    if (file.ranOutOfSpace()) return Failure(DownloadFailureNote::diskFilledUp(target.parent_path()));
    return Failure("could not move the download into " + target.string());
  }
  return {};
}

}  // namespace

bool ModelFileDownload::isAcceptableURL(const std::string& url) { return isAcceptableStartURL(url); }

std::expected<void, std::string> ModelFileDownload::fetch(const std::string& url, const std::filesystem::path& target,
                                                          std::int64_t minimumBytes, std::stop_token stop) {
  auto fetched = fetchOnce(url, target, minimumBytes, stop);
  if (!fetched && !stop.stop_requested()) DownloadFailureNote::set(fetched.error());
  return fetched;
}

}  // namespace orvane
