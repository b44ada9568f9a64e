#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The application's private folder for temporary files (recordings, prompt
// caches). The system temporary directory is shared by every user, so a file
// another user planted there could be taken for one of ours; this folder is
// the user's own and nobody else may enter it.
struct TemporaryFiles {
  TemporaryFiles() = delete;

  static constexpr std::string_view folderName = "orvane-tmp";

  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  // "orvane-tmp" under $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME, else ~/.cache
  // (relative or empty values skipped). The folder is created with mode 0700
  // when missing (and its parents); none when what lies there is not a real
  // folder of this user (a link, a file, another user's folder) or cannot be
  // made private. Its contents are left alone.
  static std::optional<std::filesystem::path> privateDirectory(const Environment& environment);
  // The same for the process environment.
  static std::optional<std::filesystem::path> privateDirectory();
};

}  // namespace orvane
