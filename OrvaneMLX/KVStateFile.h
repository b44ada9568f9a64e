#pragma once

#include <expected>
#include <filesystem>

#include "OrvaneMLX/VLMRuntime.h"

namespace orvane {

// A KV state on disk as a safetensors file: one U8 tensor named "kv" holding
// the runtime's bytes, and the string table as "__metadata__".
struct KVStateFile {
  KVStateFile() = delete;

  // Creates `path` exclusively (mode 0600, never through a link) and writes
  // the state. An existing file at the path is an error.
  static std::expected<void, LocalRuntimeError> write(const std::filesystem::path& path, const VLMKVState& state);

  // Reads a file written by write(). Refuses links, files of other users and
  // anything that does not parse as one "kv" tensor of U8 covering the data.
  static std::expected<VLMKVState, LocalRuntimeError> read(const std::filesystem::path& path);
};

}  // namespace orvane
