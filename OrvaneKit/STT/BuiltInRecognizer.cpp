/*
 * Finds the first folder that holds a whole set of Moonshine files and picks the engine from the
 * outcome. The candidate folders are gathered first and then tried in turn, with file sizes as the
 * only test. Nothing is cached, so files added or removed while the program runs change the next
 * answer.
 */
#include "OrvaneKit/STT/BuiltInRecognizer.h"

#include <system_error>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/BaseFolders.h"

// Recorded by the build; empty when it knows of no package.
#ifndef ORVANE_MOONSHINE_PACKAGE_DIR
#define ORVANE_MOONSHINE_PACKAGE_DIR ""
#endif
#ifndef ORVANE_MOONSHINE_TOKENS
#define ORVANE_MOONSHINE_TOKENS ""
#endif

namespace orvane {
namespace {

bool hasContent(const std::filesystem::path& path) {
  // The error_code overload reports a missing file here instead of throwing. On failure the size
  // is the largest uintmax_t, so the error has to be checked as well.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return !error && size > 0;
}

std::optional<MoonshineFiles> complete(const std::filesystem::path& folder, const std::filesystem::path& tokens) {
  MoonshineFiles files{folder / MoonshineFiles::encoderName, folder / MoonshineFiles::decoderName, tokens};
  if (hasContent(files.encoder) && hasContent(files.decoder) && hasContent(files.tokens)) return files;
  return std::nullopt;
}

}  // namespace

MoonshineFiles::Locations MoonshineFiles::defaultLocations() {
  Locations locations{ModelStorage::directory(), {}, ORVANE_MOONSHINE_PACKAGE_DIR, ORVANE_MOONSHINE_TOKENS};
  if (const auto share = base_folders::besideExecutable()) locations.installedFolder = *share / folderName;
  return locations;
}

std::optional<MoonshineFiles> MoonshineFiles::locate(const Locations& locations) {
  // Joined to an empty path, folderName would become a relative path and be looked up in the
  // working directory.
  if (!locations.modelsDirectory.empty()) {
    const auto folder = locations.modelsDirectory / folderName;
    if (auto files = complete(folder, folder / tokensName)) return files;
  }
  // A folder lacking one file is passed over whole, so weights from two locations are never mixed.
  if (!locations.installedFolder.empty()) {
    if (auto files = complete(locations.installedFolder, locations.installedFolder / tokensName)) return files;
  }
  if (!locations.packageFolder.empty()) {
    // Here the token list has its own path, since it does not lie beside the weights.
    if (auto files = complete(locations.packageFolder, locations.packageTokens)) return files;
  }
  return std::nullopt;
}

BuiltInEngine builtInEngine() {
  return MoonshineFiles::locate(MoonshineFiles::defaultLocations()) ? BuiltInEngine::moonshine
                                                                    : BuiltInEngine::pocketSphinx;
}

std::string_view displayName(BuiltInEngine engine) {
  return engine == BuiltInEngine::moonshine ? "Moonshine" : "PocketSphinx";
}

}  // namespace orvane
