#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "tests/support/ChildProcess.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

TEST(StrayTemporaryFiles, ASaveKilledMidwayLeavesAFileTheNextLaunchRemoves) {
  char pattern[] = "/tmp/orvane-stray-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path file = folder / "config.json";

  ASSERT_TRUE(FileConfigurationStore(nullptr, file).save(Configuration::defaultValue()));

  // Kill a child that saves without pause until one kill lands inside a save.
  for (int attempt = 0; attempt < 200 && temporaryFiles(folder).empty(); ++attempt) {
    test::ChildProcess::Options options;
    options.argv = {ORVANE_TEST_CONFIG_SAVER, file.string()};
    options.captureStdout = true;
    auto saver = test::ChildProcess::start(options);
    ASSERT_TRUE(saver) << saver.error();
    ASSERT_EQ(saver->readLine(10s), "saving");
    // Let it run a few saves; the kill lands wherever the child is.
    usleep(static_cast<useconds_t>(500 + attempt * 37 % 2000));
    kill(saver->pid(), SIGKILL);
    saver->waitForExit(5s);
  }
  ASSERT_FALSE(temporaryFiles(folder).empty()) << "no kill interrupted a save";

  // Not every ".tmp" beside it is ours: these stay.
  std::ofstream(folder / ".config.json.not-a-uuid.tmp") << "x";
  std::ofstream(folder / "notes.tmp") << "x";
  fs::create_directory(folder / ".config.json.0A1B2C3D-0000-4000-8000-000000000000.tmp");

  FileConfigurationStore store(nullptr, file);
  EXPECT_GE(store.removeStrayTemporaryFiles(), 1u);
  auto left = temporaryFiles(folder);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".config.json.0A1B2C3D-0000-4000-8000-000000000000.tmp",
                                            ".config.json.not-a-uuid.tmp", "notes.tmp"}));
  // The last whole save is still there and reads.
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(store.load().moveChord, Configuration::defaultValue().moveChord);
  EXPECT_EQ(store.removeStrayTemporaryFiles(), 0u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace orvane
