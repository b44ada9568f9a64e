/*
 * Checks where the speech model files are looked for and which complete set wins. Folders are
 * filled in reverse order of precedence, package first, then installed, then models, and the
 * search is repeated after each step, so every change of result shows the newer folder beating the
 * older one. The second test looks at the default locations and depends on how this build was
 * configured.
 */
#include "OrvaneKit/STT/BuiltInRecognizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Writes the three Moonshine files into `folder`, each with some bytes, or
// with none for the names in `empty`.
fs::path moonshineFolder(const fs::path& folder, const std::vector<std::string>& empty = {}) {
  fs::create_directories(folder);
  for (const char* name : {MoonshineFiles::encoderName, MoonshineFiles::decoderName, MoonshineFiles::tokensName}) {
    // Opening creates the file for each name, so a name in `empty` is present with zero bytes, not
    // missing. It also truncates, so a second call can refill a folder.
    std::ofstream file(folder / name);
    if (std::find(empty.begin(), empty.end(), name) == empty.end()) file << "weights";
  }
  return folder;
}

// The token list is passed separately because it may lie outside the folder of the two model
// files.
MoonshineFiles filesIn(const fs::path& folder, const fs::path& tokens) {
  return {folder / MoonshineFiles::encoderName, folder / MoonshineFiles::decoderName, tokens};
}

TEST(MoonshineFiles, TheModelsDirectoryThenTheInstalledFolderThenThePackageWithTheBuiltTokens) {
  test::ScratchFolder scratch;
  const fs::path models = scratch / "models", installed = scratch / "installed", package = scratch / "package";
  const fs::path builtTokens = scratch / "build/tokens.txt";
  moonshineFolder(package, {MoonshineFiles::tokensName});  // the package has no token list
  moonshineFolder(builtTokens.parent_path());
  const MoonshineFiles::Locations all{models, installed, package, builtTokens};

  EXPECT_EQ(MoonshineFiles::locate(all), filesIn(package, builtTokens));
  // The package's own token list is empty and the fourth path does not exist, so the package alone
  // makes no set.
  EXPECT_EQ(MoonshineFiles::locate({models, installed, package, scratch / "unbuilt.txt"}), std::nullopt);
  moonshineFolder(installed, {MoonshineFiles::decoderName});
  EXPECT_EQ(MoonshineFiles::locate(all), filesIn(package, builtTokens)) << "an empty file makes no set";
  moonshineFolder(installed);
  EXPECT_EQ(MoonshineFiles::locate(all), filesIn(installed, installed / MoonshineFiles::tokensName));
  // The models directory is searched one level down, in folderName, unlike the installed and
  // package folders.
  moonshineFolder(models / MoonshineFiles::folderName);
  EXPECT_EQ(MoonshineFiles::locate(all),
            filesIn(models / MoonshineFiles::folderName, models / MoonshineFiles::folderName / MoonshineFiles::tokensName));
  EXPECT_EQ(MoonshineFiles::locate({}), std::nullopt);
}

TEST(MoonshineFiles, TheAppLooksBesideItsExecutableAndInWhatTheBuildRecorded) {
  const auto locations = MoonshineFiles::defaultLocations();
  EXPECT_EQ(locations.installedFolder.filename(), MoonshineFiles::folderName);
  EXPECT_EQ(locations.installedFolder.parent_path().filename(), "orvane");
  EXPECT_FALSE(locations.packageFolder.empty());
  EXPECT_EQ(locations.packageTokens.filename(), MoonshineFiles::tokensName);
  // This build wrote the token list for the package setup-deps installed.
  EXPECT_EQ(builtInEngine(), BuiltInEngine::moonshine);
}

}  // namespace
}  // namespace orvane
