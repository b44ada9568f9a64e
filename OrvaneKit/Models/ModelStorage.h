#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The models directory: every downloaded model lives below it, in the hub
// cache layout ("models--{org}--{name}" folders, unfinished blobs ending in
// ".incomplete") or, for a directly downloaded detection model, in a
// top-level folder named by its disk key.
struct ModelStorage {
  ModelStorage() = delete;

  // $XDG_DATA_HOME/orvane/models, or ~/.local/share/orvane/models when
  // XDG_DATA_HOME is unset, empty or not absolute. Computed on every call.
  static std::filesystem::path directory();

  // Run once at launch, before anything else: creates the models directory
  // (a failure is ignored) and sets HF_HOME to it, replacing any inherited
  // value, so hub clients download into it. XDG_CACHE_HOME is left alone:
  // on Linux fontconfig, Qt, Mesa and the rest keep their caches under it,
  // which would fill the models directory and falsify download progress,
  // measured by that directory's growth.
  static void bootstrapCacheEnvironment();

  // Why `directory` cannot hold models (a plain file, a folder this user
  // cannot read, enter or write), as a short reason such as "Permission
  // denied"; none when it can, or when it is missing (it is made when needed).
  static std::optional<std::string> directoryProblem(const std::filesystem::path& directory);

  // "The models folder <path> cannot be used: <reason>", the text the Models
  // pane and the model rows show.
  static std::string directoryProblemText(const std::filesystem::path& directory, const std::string& reason);

  // Total size of all regular files below the models directory; 0 when it
  // cannot be read. Walks everything, without a limit.
  static std::int64_t directorySizeBytes();

  // Bytes a download may still write at `path`: the free space of the file
  // system that holds it (of its nearest existing folder when it does not
  // exist yet), as an unprivileged writer gets it; none when it cannot be read.
  static std::optional<std::int64_t> freeBytes(const std::filesystem::path& path);

  // A byte count for people: "512 B", "1.5 KB", "1.0 MB", ... up to "TB".
  static std::string humanSize(std::int64_t bytes);

  // The last non-empty "/"-separated piece of a repository id, the folder key
  // of a hub model: "a/b" and "a/b/" give "b"; "" and "/" give none.
  static std::optional<std::string> repoKey(std::string_view repoID);
};

}  // namespace orvane
