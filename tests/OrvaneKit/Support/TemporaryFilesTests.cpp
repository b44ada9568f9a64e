/*
 * Walks one folder through creation, reuse and refusal, with a made-up environment and a scratch
 * folder in place of the user's own. The steps build on each other: the second call needs the
 * folder the first one made.
 */
#include "OrvaneKit/Support/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"

namespace orvane {
namespace {

TEST(TemporaryFiles, ThePrivateFolderIsTheUsersOwn) {
  test::ScratchFolder scratch;
  std::map<std::string, std::string> values{{"XDG_RUNTIME_DIR", (scratch / "run").string()},
                                            {"XDG_CACHE_HOME", (scratch / "cache").string()}};
  // Looks in values at each call, so changing the map later changes what the next call sees.
  auto environment = [&](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  auto folder = TemporaryFiles::privateDirectory(environment);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, scratch / "run" / "orvane-tmp");
  EXPECT_EQ(test::permissionBits(*folder), 0700u);

  // Files inside stay; a loose mode is tightened again.
  test::writeText(*folder / "keep", "x");
  ::chmod(folder->c_str(), 0755);
  EXPECT_EQ(TemporaryFiles::privateDirectory(environment), folder);
  EXPECT_TRUE(std::filesystem::exists(*folder / "keep"));
  EXPECT_EQ(test::permissionBits(*folder), 0700u);

  // A relative runtime folder is skipped; a link in the folder's place is refused.
  values["XDG_RUNTIME_DIR"] = "relative";
  std::filesystem::create_directories(scratch / "elsewhere");
  std::filesystem::create_directories(scratch / "cache");
  // With the runtime folder skipped, the cache folder is next in turn; its orvane-tmp is a link,
  // and following it would put private files in a place someone else chose.
  std::filesystem::create_directory_symlink(scratch / "elsewhere", scratch / "cache" / "orvane-tmp");
  EXPECT_FALSE(TemporaryFiles::privateDirectory(environment));
}

}  // namespace
}  // namespace orvane
