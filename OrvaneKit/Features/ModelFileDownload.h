#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

namespace orvane {

// Fetches one model file from a hub into its final place, for every
// downloader of model files.
//
// The URL must be https (plain http only to this machine's loopback host);
// redirects are followed by hand and only to https. The body goes into a
// temporary ".incomplete" file created exclusively beside the target, so an
// interrupted download is never taken for a present file and two downloads
// of one file at once never write into one file. The temporary file is
// renamed into place only when the status was 2xx, every byte of the
// announced Content-Length arrived and at least `minimumBytes` came;
// otherwise, or when `stop` is requested, it is removed. Temporary files of
// earlier runs that were killed are removed first. The target's folder must
// exist. Blocks.
struct ModelFileDownload {
  ModelFileDownload() = delete;

  // A server may redirect this many times before the download is given up.
  static constexpr int maxRedirects = 10;
  static constexpr const char* temporarySuffix = ".incomplete";

  // Why a download failed, as one line ("HTTP 404 from <url>", ...).
  static std::expected<void, std::string> fetch(const std::string& url, const std::filesystem::path& target,
                                                std::int64_t minimumBytes, std::stop_token stop = {});

  // True for an https URL, or an http URL to a loopback host.
  static bool isAcceptableURL(const std::string& url);
};

}  // namespace orvane
