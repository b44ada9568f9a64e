/*
 * Installs the extension by copying the regular files of `source` into its UUID folder and writing
 * metadata.json last, with the binary's path added. A failure on the way leaves the files copied
 * so far in place.
 */
#include "OrvanePlatform/GnomeShell/GnomeShellExtension.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace orvane {

std::expected<std::filesystem::path, GnomeShellError> installGnomeShellExtension(
    const std::filesystem::path& source, const std::filesystem::path& extensionsFolder,
    const std::filesystem::path& binary) {
  std::ifstream in(source / "metadata.json");
  // With exceptions off, a missing file and malformed JSON both give a value that is no object, so
  // one check covers them before anything is created in the target.
  const nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
  if (!parsed.is_object()) {
    return std::unexpected(GnomeShellError::failed("no extension metadata in " + source.string()));
  }
  nlohmann::json metadata = parsed;
  metadata[kGnomeShellExtensionBinaryKey] = binary.string();
  const std::filesystem::path target = extensionsFolder / kGnomeShellExtensionUuid;
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error) return std::unexpected(GnomeShellError::failed("cannot make " + target.string() + ": " + error.message()));
  for (const auto& entry : std::filesystem::directory_iterator(source, error)) {
    // The metadata is written separately below, and subfolders are not copied.
    if (!entry.is_regular_file() || entry.path().filename() == "metadata.json") continue;
    std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(GnomeShellError::failed("cannot copy " + entry.path().string() + ": " + error.message()));
  }
  std::ofstream out(target / "metadata.json");
  out << metadata.dump(2) << "\n";
  // A file that did not open is noticed here too, as the stream keeps its failed state through the
  // write.
  if (!out) return std::unexpected(GnomeShellError::failed("cannot write " + (target / "metadata.json").string()));
  return target;
}

}  // namespace orvane
