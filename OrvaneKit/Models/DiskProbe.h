#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "OrvaneKit/Models/ModelDescriptor.h"
#include "OrvaneKit/Models/ModelInfo.h"

namespace orvane {

// Judges an in-process model from what lies in the models directory. Blocks
// its thread while it walks; safe from any thread.
struct DiskProbe {
  DiskProbe() = delete;

  // The on-disk readiness rule: no unfinished hub download in the key's
  // folders, and their total size at least half of `expectedBytes` (the half
  // truncated to whole bytes); with no expected size, any bytes at all.
  static bool isDownloaded(std::string_view key, std::int64_t expectedBytes, const std::filesystem::path& directory,
                           std::stop_token stop = {});

  // `system` rows are ready without touching the disk; rows without a disk key
  // are not downloaded; others fail when the models directory cannot be used
  // (with its path and the reason), else report the bytes found and ready or
  // not downloaded by the rule above.
  static ModelInfo probe(const ModelDescriptor& descriptor, const std::filesystem::path& modelsDirectory,
                         std::stop_token stop = {});
};

}  // namespace orvane
