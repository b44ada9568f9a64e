#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

namespace orvane {

// Finds a model's folders in the models directory by its disk key and
// measures them. No index of downloads exists: every answer comes from a
// fresh look at the disk. The walks block their thread and end early with a
// partial answer when `stop` is requested; they never follow a symbolic link.
//
// A folder belongs to a key only by its exact name, compared without regard
// to letter case:
//   models--{org}--{key}  a hub repository folder, found at any depth;
//   {key}                 a detection model's own folder, directly in root,
//                         for the disk keys of the grounding catalogue only.
// A loose substring test would let a short key ("-", "a") match, and delete,
// every model; an own-folder rule for any key would let a repository named
// "hub" take the whole hub cache with it.
struct ModelDiskLocator {
  ModelDiskLocator() = delete;

  // The search stops after visiting this many folders.
  static constexpr std::int64_t maxVisitedFolders = 50'000;
  // Size and marker walks stop after this many entries.
  static constexpr std::int64_t maxWalkedEntries = 200'000;

  // Whether a key can name a model folder: not empty, and holding neither
  // "/" nor ".." nor a NUL byte. Other keys match nothing.
  static bool isUsableKey(std::string_view key);

  // Whether `key` names a detection model that the grounding downloader keeps
  // in a top-level folder of its own.
  static bool isOwnFolderKey(std::string_view key);

  // Whether a folder named `name` belongs to `key`; `inRoot` says the folder
  // lies directly in the searched root.
  static bool folderMatches(std::string_view name, std::string_view key, bool inRoot);

  // Breadth-first search below `root` (root itself is never tested): the
  // matching folders, shallower ones first, in listing order. Hidden folders
  // and matching folders are not entered; unreadable folders are skipped.
  static std::vector<std::filesystem::path> matchingDirectories(std::string_view key,
                                                                const std::filesystem::path& root,
                                                                std::stop_token stop = {});

  // Total size of the regular files below `path`; the size of `path` itself
  // when it is a regular file; 0 when neither can be read. Partial when a
  // limit or `stop` ends the walk.
  static std::int64_t directorySize(const std::filesystem::path& path, std::stop_token stop = {});

  // The combined size of the key's folders; 0 when nothing matches.
  static std::int64_t sizeBytes(std::string_view key, const std::filesystem::path& root,
                                std::stop_token stop = {});

  // True when any of the key's folders holds an entry whose name ends with
  // ".incomplete" (an unfinished hub download).
  static bool hasIncompleteBlob(std::string_view key, const std::filesystem::path& root,
                                std::stop_token stop = {});

  // The same two answers for folders already found, so a caller needing both
  // searches once.
  static std::int64_t totalSize(const std::vector<std::filesystem::path>& folders, std::stop_token stop = {});
  static bool anyIncompleteBlob(const std::vector<std::filesystem::path>& folders, std::stop_token stop = {});
};

}  // namespace orvane
