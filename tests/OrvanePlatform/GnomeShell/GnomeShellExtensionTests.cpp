/*
 * Installs the extension from its source folder into a temporary one and reads the result back
 * from disk. The tests compare the installed metadata and script with the shipped ones, install a
 * second time over the first copy, and try a source folder that does not exist.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "OrvanePlatform/GnomeShell/GnomeShellExtension.h"

namespace orvane {
namespace {

// A file that cannot be opened reads as empty text, which the JSON parser then rejects by
// throwing.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GnomeShellExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/orvane-extension-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

// The copy answers the binary it was installed for, and only that one: its
// metadata names it, and the shipped metadata names none.
TEST_F(GnomeShellExtensionTest, TheInstalledCopyNamesTheBinary) {
  const std::filesystem::path source = ORVANE_GNOME_SHELL_EXTENSION_SOURCE;
  const auto shipped = nlohmann::json::parse(readFile(source / "metadata.json"));
  EXPECT_FALSE(shipped.contains(kGnomeShellExtensionBinaryKey));
  EXPECT_EQ(shipped.value("uuid", ""), kGnomeShellExtensionUuid);

  auto installed = installGnomeShellExtension(source, folder / "extensions", "/opt/orvane/bin/orvane");
  ASSERT_TRUE(installed) << installed.error().message;
  // The result is the extension's own folder, named by its uuid inside the folder that was passed
  // in.
  EXPECT_EQ(*installed, folder / "extensions" / kGnomeShellExtensionUuid);
  const auto metadata = nlohmann::json::parse(readFile(*installed / "metadata.json"));
  EXPECT_EQ(metadata.value(kGnomeShellExtensionBinaryKey, ""), "/opt/orvane/bin/orvane");
  // Adding the binary's name must leave the rest of the metadata alone; the supported Shell
  // versions stand for it here.
  EXPECT_EQ(metadata["shell-version"], shipped["shell-version"]);
  EXPECT_EQ(readFile(*installed / "extension.js"), readFile(source / "extension.js"));

  // Installing again for another binary replaces the name.
  ASSERT_TRUE(installGnomeShellExtension(source, folder / "extensions", "/usr/bin/orvane"));
  // The path from the first install is read again, since both installs write to the same folder.
  EXPECT_EQ(nlohmann::json::parse(readFile(*installed / "metadata.json")).value(kGnomeShellExtensionBinaryKey, ""),
            "/usr/bin/orvane");
}

TEST_F(GnomeShellExtensionTest, AFolderWithoutMetadataIsAnError) {
  auto installed = installGnomeShellExtension(folder / "missing", folder / "extensions", "/usr/bin/orvane");
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("no extension metadata"), std::string::npos);
}

}  // namespace
}  // namespace orvane
