#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Support/BaseFolders.h"

namespace orvane {

// Why the reference vectors could not be saved: the failing step and its
// errno text.
struct ReferenceVectorFileError {
  std::string message;
  bool operator==(const ReferenceVectorFileError&) const = default;

  static ReferenceVectorFileError unsaveable(std::string why) { return {std::move(why)}; }
  static ReferenceVectorFileError fileWrite(std::string what) { return {std::move(what)}; }
};

// The matching rule's reference vectors, kept on disk between runs so that
// a process's first search need not embed its fixed texts again. They
// depend on the texts and the model only, so the file names both and is
// read back only under the same key. One file per folder: another model's
// vectors replace it.
//
// The file, in this machine's byte order:
//   magic "ORVREFV\n", format version, dimension, vector count and identity
//   length (u32 each), texts hash (u64), the identity's bytes, then per
//   vector its length (u32: 0, for a text without one, or the dimension) and
//   its float32s, and an XXH3 of every byte before it (u64).
class ReferenceVectorFile {
public:
  struct Key {
    std::string identity;         // the embedder's, never empty when saved
    std::uint64_t textsHash = 0;  // every text and its length, in order
    std::uint32_t dimension = 0;
    std::uint32_t count = 0;
    bool operator==(const Key&) const = default;

    static Key of(std::string identity, int dimension, const std::vector<std::string>& texts);
  };

  static constexpr std::uint32_t formatVersion = 1;
  static constexpr std::string_view fileName = "match-reference.bin";

  explicit ReferenceVectorFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // $XDG_CACHE_HOME/orvane/window-search, else ~/.cache/orvane/window-search;
  // none without a usable home.
  static std::optional<std::filesystem::path> defaultFolder(
      const base_folders::Environment& environment = base_folders::processVariable);

  // The vectors saved under `key`, `key.count` of them, each empty or of
  // `key.dimension` floats; none when the file is missing, unreadable, cut short, damaged or
  // saved under another key. Blocks; any thread.
  std::optional<std::vector<std::vector<float>>> read(const Key& key) const;

  // Replaces the file with `vectors` under `key`, owner-only, through a
  // temporary file and a rename, so a reader never sees half of it. An error
  // when the key's identity is empty, the vectors do not fit the key, or the
  // folder or file cannot be written. Blocks; any thread (each writer has
  // its own temporary file, and the last rename wins).
  std::expected<void, ReferenceVectorFileError> write(const Key& key,
                                                      const std::vector<std::vector<float>>& vectors) const;

  std::filesystem::path path() const { return folder_ / fileName; }

private:
  std::filesystem::path folder_;
};

}  // namespace orvane
