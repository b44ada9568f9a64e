#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "OrvaneKit/Features/ModelFileDownload.h"
#include "OrvaneKit/Models/GroundingModel.h"

namespace orvane {

// Fetches a detection model's single file from the hub into
// <models directory>/<diskKey>/<fileName>. Every failure is only the answer
// false; nothing is thrown or logged.
struct GroundingModelDownloader {
  GroundingModelDownloader() = delete;

  // A server may redirect this many times before the download is given up.
  static constexpr int maxRedirects = ModelFileDownload::maxRedirects;

  // directory/<diskKey>/<fileName>; none without both.
  static std::optional<std::filesystem::path> localModelURL(const GroundingModelSpec& spec,
                                                            const std::filesystem::path& directory);

  // False without a disk key; else the disk readiness rule for the disk key
  // and approxBytes.
  static bool isDownloaded(const GroundingModelSpec& spec, const std::filesystem::path& directory,
                           std::stop_token stop = {});

  // Makes the model's file present; true when it is present afterwards.
  // Looks the id up in the known catalogue, then downloads as below.
  static bool prepare(std::string_view id, const std::filesystem::path& directory, std::stop_token stop = {});

  // Downloads `spec`'s file unless it is present already. The disk key must
  // be one of the catalogue's (see ModelDiskLocator). The URL must be
  // https (plain http only to this machine's loopback host); redirects are
  // followed by hand and only to https. The body goes into a temporary
  // ".incomplete" file in the model's folder, so an interrupted download is
  // never taken for a present model, and is renamed into place only when
  // the status was 2xx, every byte of the announced Content-Length arrived
  // and the file reaches the readiness size. On any failure, or when `stop`
  // is requested, the temporary file is removed. Blocks; the caller must not
  // run two downloads of one model at once.
  static bool prepare(const GroundingModelSpec& spec, const std::filesystem::path& directory,
                      std::stop_token stop = {});
};

}  // namespace orvane
