/*
 * Downloads selected files of a model repository into a local cache made of blobs, snapshots and
 * refs. A snapshot call first resolves the revision to a commit through the listing, then worker
 * threads fetch the missing files of that commit, and the ref is written last. Each file is
 * streamed to a staging name, checked, renamed to its blob and linked into the snapshot folder, so
 * a link appears only for a finished transfer. HubBridge checks the ids, fills in the default
 * revision and forwards to the client.
 */
#include "OrvaneMLX/HubClient.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Curl.h"

namespace orvane {
namespace {

// No connection at all says more to the user than curl's wording.
constexpr std::string_view unreachableText = "the model hub could not be reached (no network?)";

bool isUnreachable(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

constexpr std::string_view publicHub = "https://huggingface.co";
constexpr long maxRedirects = 10;

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// Slashes stay as they are so that a file in a subfolder keeps its path, while other bytes outside
// the unreserved set become %XX. For example, "a b/c.json" gives "a%20b/c.json".
std::string percentEncodedPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Gives a fixed 16-digit hex name for a text of any length, usable as a file name. The
// multiplication wraps modulo 2^64, which unsigned arithmetic defines.
std::string fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return fmt::format("{:016x}", hash);
}

// The blob name a response's entity tag gives, when it is a plain token.
std::optional<std::string> blobNameFromTag(std::string tag) {
  // A weak tag loses its W/ prefix and then its quotes, so W/"abc-1" gives abc-1. Only letters,
  // digits and hyphens pass, so the result can't hold a slash or a dot and stays a single path
  // component inside the blobs folder. On nullopt the caller falls back to the staging name.
  if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  if (tag.empty() || tag.size() > 128) return std::nullopt;
  if (!std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; })) {
    return std::nullopt;
  }
  return tag;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// Plain http is accepted only for a loopback host, such as a hub running on the same machine. A
// URL without a readable scheme is refused.
bool allowedURL(const std::string& url) {
  const auto scheme = Curl::scheme(url);
  if (!scheme) return false;
  if (*scheme == "https") return true;
  const auto host = Curl::host(url);
  return *scheme == "http" && host && Curl::isLoopbackHost(*host);
}

struct Response {
  long status = 0;
  std::string body;
};

// HTTP error statuses are returned as a Response, not as an error, because the caller words its
// message by status. Only a refused URL or a failed transfer gives an error.
std::expected<Response, LocalRuntimeError> getText(const std::string& url, std::stop_token stop) {
  if (!allowedURL(url)) return std::unexpected(LocalRuntimeError{"the model hub must be reached over https"});
  CurlEasyHandle handle;
  Response response;
  handle.set(CURLOPT_URL, url.c_str());
  handle.set(CURLOPT_FOLLOWLOCATION, 1L);
  handle.set(CURLOPT_MAXREDIRS, maxRedirects);
  handle.set(CURLOPT_CONNECTTIMEOUT, 30L);
  handle.setStopToken(stop);
  handle.onBody([&](std::string_view chunk) {
    // Caps the body at 64 MiB in memory. The size is tested before appending, so a chunk that
    // would pass the cap isn't stored at all.
    if (response.body.size() + chunk.size() > 64u * 1024u * 1024u) return false;
    response.body.append(chunk);
    return true;
  });
  const CURLcode code = handle.perform();
  if (isUnreachable(code)) return std::unexpected(LocalRuntimeError{std::string(unreachableText)});
  if (code != CURLE_OK) return std::unexpected(LocalRuntimeError{"model hub: " + handle.errorText(code)});
  response.status = handle.responseCode();
  return response;
}

}  // namespace

// Trailing slashes are dropped because the request URLs are built by adding "/" and a path to the
// endpoint.
HubClient::HubClient(std::filesystem::path cacheRoot, std::string endpoint)
    : cacheRoot_(std::move(cacheRoot)), endpoint_(std::move(endpoint)) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

std::string HubClient::defaultEndpoint() {
  std::string hub;
  if (const char* value = std::getenv("HF_ENDPOINT"); value != nullptr) hub = value;
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  // A variable that is unset, empty or made only of slashes ends up empty here and selects the
  // public hub.
  return hub.empty() ? std::string(publicHub) : hub;
}

// Accepts exactly one slash with a plain name of 1 to 96 characters on each side: "org/model"
// passes, while "model", "a/b/c" and "a/.." fail. Other code puts accepted ids into URLs and
// folder names without escaping, so loosening this affects both.
bool HubClient::isRepositoryID(std::string_view id) {
  const auto slash = id.find('/');
  if (slash == std::string_view::npos || id.find('/', slash + 1) != std::string_view::npos) return false;
  for (std::string_view part : {id.substr(0, slash), id.substr(slash + 1)}) {
    if (part.empty() || part == "." || part == ".." || part.size() > 96) return false;
    if (!std::all_of(part.begin(), part.end(), isNameCharacter)) return false;
  }
  return true;
}

std::optional<std::string> HubClient::folderName(std::string_view id) {
  if (!isRepositoryID(id)) return std::nullopt;
  const auto slash = id.find('/');
  return fmt::format("models--{}--{}", id.substr(0, slash), id.substr(slash + 1));
}

// Guards names that are joined to a cache folder: an absolute path would replace the folder and
// ".." could climb out of it. Inner slashes are allowed for files in subfolders. The ".." test
// covers the whole name, so "a..b" is refused too.
bool HubClient::isSafeFileName(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name.back() != '/' && name.find("//") == std::string_view::npos;
}

std::expected<HubClient::Listing, LocalRuntimeError> HubClient::listing(const std::string& repo,
                                                                        const std::string& revision,
                                                                        std::stop_token stop) const {
  if (!isRepositoryID(repo)) return std::unexpected(HubBridge::invalidRepositoryID(repo));
  const std::string url = fmt::format("{}/api/models/{}/revision/{}", endpoint_, repo, percentEncodedPath(revision));
  auto response = getText(url, stop);
  if (!response) return std::unexpected(response.error());
  if (response->status == 401 || response->status == 404) {
    return std::unexpected(LocalRuntimeError{fmt::format("model hub: repository {} not found", repo)});
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(LocalRuntimeError{fmt::format("model hub: HTTP {} for {}", response->status, repo)});
  }
  // Parsing without exceptions yields a discarded value on malformed text, and that isn't an
  // object, so the check below catches bad JSON and missing fields alike.
  const auto json = nlohmann::json::parse(response->body, nullptr, false);
  if (!json.is_object() || !json.contains("sha") || !json["sha"].is_string() || !json.contains("siblings") ||
      !json["siblings"].is_array()) {
    return std::unexpected(LocalRuntimeError{fmt::format("model hub: unreadable listing of {}", repo)});
  }
  Listing listing;
  listing.commit = json["sha"].get<std::string>();
  for (const auto& sibling : json["siblings"]) {
    // An entry without a string file name is skipped and doesn't fail the whole listing.
    if (sibling.is_object() && sibling.contains("rfilename") && sibling["rfilename"].is_string()) {
      listing.files.push_back(sibling["rfilename"].get<std::string>());
    }
  }
  return listing;
}

std::expected<void, LocalRuntimeError> HubClient::fetch(const std::string& url, const std::filesystem::path& blobs,
                                                        const std::filesystem::path& link,
                                                        const std::string& stagingName, std::stop_token stop) const {
  if (!allowedURL(url)) return std::unexpected(LocalRuntimeError{"the model hub must be reached over https"});
  const std::filesystem::path staging = blobs / (stagingName + ".incomplete");
  // Mode w truncates what an earlier attempt left, and e closes the descriptor on exec so that a
  // child process doesn't inherit it.
  std::FILE* out = std::fopen(staging.c_str(), "wbe");
  if (!out) return std::unexpected(LocalRuntimeError{fmt::format("cannot write {}", staging.string())});

  CurlEasyHandle handle;
  std::optional<std::int64_t> announced;
  std::optional<std::string> tag;
  std::int64_t received = 0;
  bool writeFailed = false;
  handle.set(CURLOPT_URL, url.c_str());
  handle.set(CURLOPT_FOLLOWLOCATION, 1L);
  handle.set(CURLOPT_MAXREDIRS, maxRedirects);
  handle.set(CURLOPT_CONNECTTIMEOUT, 30L);
  // Turns HTTP statuses of 400 and above into a curl error. Without it, the text of an error page
  // would be stored as the model file.
  handle.set(CURLOPT_FAILONERROR, 1L);
  handle.setStopToken(stop);
  handle.onHeader([&](std::string_view line) {
    const auto colon = line.find(':');
    // Only the headers of the last response may count. A length kept from a redirect would be
    // compared with the size of the real file and fail the download.
    if (line.rfind("HTTP/", 0) == 0) {
      announced.reset();  // a new response of a redirect chain
      tag.reset();
    }
    if (colon == std::string_view::npos) return true;
    std::string name = trimmed(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string value = trimmed(line.substr(colon + 1));
    if (name == "content-length") {
      char* end = nullptr;
      const long long length = std::strtoll(value.c_str(), &end, 10);
      if (end && *end == '\0' && length >= 0) announced = length;
    } else if (name == "x-linked-etag" || (name == "etag" && !tag)) {
      tag = blobNameFromTag(value);
    }
    return true;
  });
  handle.onBody([&](std::string_view chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
      writeFailed = true;
      return false;
    }
    received += static_cast<std::int64_t>(chunk.size());
    return true;
  });
  const CURLcode code = handle.perform();
  // Closing flushes the buffered bytes, so a full disk may show up only here. It must come before
  // the rename, and its result counts as a write result.
  const bool closed = std::fclose(out) == 0;
  // The staging file keeps its ".incomplete" name on every failure, so the
  // model never counts as downloaded; the next attempt overwrites it.
  if (code != CURLE_OK) {
    // The stop request is tested first so that a cancelled transfer isn't reported in curl's
    // wording as a hub error.
    if (stop.stop_requested()) return std::unexpected(LocalRuntimeError{"cancelled"});
    if (isUnreachable(code)) return std::unexpected(LocalRuntimeError{std::string(unreachableText)});
    return std::unexpected(LocalRuntimeError{fmt::format("model hub: {} for {}", handle.errorText(code), url)});
  }
  if (writeFailed || !closed) return std::unexpected(LocalRuntimeError{fmt::format("cannot write {}", staging.string())});
  // Catches a short transfer: with 1000 bytes announced and 600 received, the file is refused and
  // stays in staging. Without an announced length there is nothing to compare.
  if (announced && *announced != received) {
    return std::unexpected(
        LocalRuntimeError{fmt::format("model hub: {} ended after {} of {} bytes", url, received, *announced)});
  }

  // Files whose responses carry the same tag share one blob. Staging lies in the same folder, so
  // the rename stays within one directory and replaces a blob already there.
  const std::filesystem::path blob = blobs / tag.value_or(stagingName);
  std::error_code error;
  std::filesystem::rename(staging, blob, error);
  if (error) return std::unexpected(LocalRuntimeError{fmt::format("cannot place {}: {}", blob.string(), error.message())});
  std::filesystem::create_directories(link.parent_path(), error);
  // create_symlink fails when the name exists, so a leftover link, such as one whose blob is gone,
  // is removed first. The target is relative to the link's folder, which keeps links valid when
  // the whole cache is moved.
  std::filesystem::remove(link, error);
  std::filesystem::create_symlink(std::filesystem::relative(blob, link.parent_path()), link, error);
  if (error) return std::unexpected(LocalRuntimeError{fmt::format("cannot link {}: {}", link.string(), error.message())});
  return {};
}

// Files come from the source repository but are stored under the folder of the target id, so a
// lookup by target finds them whichever repository supplied them. Later requests use the commit
// from the listing, not the revision, so files can't mix two commits if the branch moves during
// the download.
std::expected<std::filesystem::path, LocalRuntimeError> HubClient::snapshot(
    const std::string& source, const std::string& target, const std::string& revision,
    const std::vector<std::string>& patterns, int maxConcurrent, const VLMProgressHandler& progress,
    std::stop_token stop) const {
  const auto folder = folderName(target);
  if (!folder) return std::unexpected(HubBridge::invalidRepositoryID(target));
  auto list = listing(source, revision, stop);
  if (!list) return std::unexpected(list.error());
  // The commit becomes a folder name, so it must be a single path component. The file name check
  // alone would let inner slashes through.
  if (list->commit.empty() || !isSafeFileName(list->commit) || list->commit.find('/') != std::string::npos) {
    return std::unexpected(LocalRuntimeError{fmt::format("model hub: unusable commit for {}", source)});
  }

  std::vector<std::string> wanted;
  for (const std::string& file : list->files) {
    const bool matches = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
      // With flags 0 a star also matches slashes, so "*.json" selects "sub/a.json" as well.
      return ::fnmatch(pattern.c_str(), file.c_str(), 0) == 0;
    });
    if (!matches) continue;
    // A hostile listing could otherwise write anywhere the user may.
    if (!isSafeFileName(file)) {
      return std::unexpected(LocalRuntimeError{fmt::format("model hub: refusing the file name {:?}", file)});
    }
    wanted.push_back(file);
  }

  const std::filesystem::path repoFolder = cacheRoot_ / "hub" / *folder;
  const std::filesystem::path blobs = repoFolder / "blobs";
  const std::filesystem::path snapshotFolder = repoFolder / "snapshots" / list->commit;
  std::error_code error;
  std::filesystem::create_directories(blobs, error);
  std::filesystem::create_directories(snapshotFolder, error);
  std::filesystem::create_directories(repoFolder / "refs", error);
  if (error) return std::unexpected(LocalRuntimeError{fmt::format("cannot create {}: {}", repoFolder.string(), error.message())});

  std::vector<std::string> pending;
  for (const std::string& file : wanted) {
    // The test follows symlinks, so a link whose blob was deleted counts as missing and its file
    // is fetched again.
    if (!std::filesystem::exists(snapshotFolder / file, error)) pending.push_back(file);
  }
  const auto total = static_cast<std::int64_t>(wanted.size());
  // Files already present count as done: with 5 wanted and 2 pending, the first finished download
  // reports 4 of 5, or 0.8.
  std::atomic<std::int64_t> done = total - static_cast<std::int64_t>(pending.size());
  std::mutex lock;
  std::size_t nextIndex = 0;
  std::optional<LocalRuntimeError> failure;
  std::stop_source abort;
  // Joins two reasons to stop, the caller's request and the first failed file, into the one token
  // the transfers watch. If the caller has already stopped, the callback runs at once.
  std::stop_callback relay(stop, [&] { abort.request_stop(); });

  auto worker = [&] {
    while (true) {
      std::string file;
      {
        std::lock_guard guard(lock);
        // The failure flag and the next index are read under one lock, so no two workers take the
        // same file and none starts a new one after a failure.
        if (failure || nextIndex >= pending.size()) return;
        file = pending[nextIndex++];
      }
      const std::string url =
          fmt::format("{}/{}/resolve/{}/{}", endpoint_, source, list->commit, percentEncodedPath(file));
      // The newlines keep the three parts apart before hashing. The same file of the same commit
      // gets the same staging name on each attempt, so a retry reuses it.
      auto fetched = fetch(url, blobs, snapshotFolder / file, fnv1a(source + "\n" + list->commit + "\n" + file),
                           abort.get_token());
      if (!fetched) {
        std::lock_guard guard(lock);
        // Keeps the first error. The abort that follows makes other running transfers end as
        // "cancelled", which would otherwise hide the real cause.
        if (!failure) failure = fetched.error();
        abort.request_stop();
        return;
      }
      const std::int64_t count = ++done;
      if (progress) {
        // The lock keeps calls to the handler from overlapping. Workers wait here while it runs,
        // so a slow handler delays taking new files.
        std::lock_guard guard(lock);
        progress({total > 0 ? static_cast<double>(count) / static_cast<double>(total) : 1.0, count, total});
      }
    }
  };
  // No more threads than pending files, the caller's limit or the class limit. With nothing
  // pending this is 0 and no thread starts.
  const int threads = std::clamp<int>(std::min<int>(maxConcurrent, static_cast<int>(pending.size())), 0, maxConcurrentFiles);
  {
    // The inner scope ends by joining the threads, so the failure can be read below without the
    // lock and the captured locals outlive the workers.
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back(worker);
  }
  if (failure) return std::unexpected(*failure);
  // Covers a stop that left no failure behind, for instance one made when nothing was pending. The
  // ref isn't written then.
  if (stop.stop_requested()) return std::unexpected(LocalRuntimeError{"cancelled"});
  // No worker ran, so none reported progress; this gives the handler its one final call.
  if (pending.empty() && progress) progress({1.0, total, total});

  // Written only after the wanted files are linked, so a failed or cancelled download leaves the
  // previous ref as it was.
  std::ofstream ref(repoFolder / "refs" / (revision.find('/') == std::string::npos ? revision : "main"),
                    std::ios::binary | std::ios::trunc);
  ref << list->commit;
  return snapshotFolder;
}

LocalRuntimeError HubBridge::invalidRepositoryID(std::string_view id) {
  return {fmt::format("invalid repository id: {}", id)};
}

std::expected<std::vector<std::string>, LocalRuntimeError> HubBridge::listFiles(const std::string& source,
                                                                                const std::optional<std::string>& revision,
                                                                                std::stop_token stop) {
  if (!HubClient::isRepositoryID(source)) return std::unexpected(invalidRepositoryID(source));
  auto listing = upstream_.listing(source, revision.value_or("main"), stop);
  if (!listing) return std::unexpected(listing.error());
  return listing->files;
}

// Both ids are checked before any request, the source first, so its error is the one returned when
// both are bad. The unnamed flag has no effect here.
std::expected<std::filesystem::path, LocalRuntimeError> HubBridge::download(
    const std::string& source, const std::string& target, const std::optional<std::string>& revision,
    const std::vector<std::string>& patterns, bool, const VLMProgressHandler& progress, std::stop_token stop) {
  if (!HubClient::isRepositoryID(source)) return std::unexpected(invalidRepositoryID(source));
  if (!HubClient::isRepositoryID(target)) return std::unexpected(invalidRepositoryID(target));
  return upstream_.snapshot(source, target, revision.value_or("main"), patterns, HubClient::maxConcurrentFiles,
                            progress, stop);
}

}  // namespace orvane
