#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

namespace orvane {

// Deletes a model's folders from the models directory.
struct ModelDeletion {
  ModelDeletion() = delete;

  struct Result {
    std::int64_t freedBytes = 0;  // what the removed folders held
    int removedDirectories = 0;
    bool operator==(const Result&) const = default;
  };

  // Removes every folder that ModelDiskLocator::matchingDirectories finds for
  // `key` below `root`, measuring each first. Only real folders that lie
  // inside `root` are removed, never the target of a symbolic link; a
  // folder that cannot be removed is skipped and not counted. An unusable
  // key ("", "a/b", "..") removes nothing.
  static Result remove(std::string_view key, const std::filesystem::path& root, std::stop_token stop = {});
};

}  // namespace orvane
