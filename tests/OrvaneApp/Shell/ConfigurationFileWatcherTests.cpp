// The configuration file edited on disk while the application runs: the edit
// reaches the running configuration through the coordinator, and the next
// change made in the application keeps it.
#include "OrvaneApp/ConfigurationFileWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::CoordinatorHarness;

nlohmann::json readJSON(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

// Replaces the file as editors do: a new file renamed over the old one.
void replaceFile(const fs::path& file, const std::string& text) {
  const fs::path temporary = file.parent_path() / ".edit.tmp";
  std::ofstream(temporary) << text;
  fs::rename(temporary, file);
}

struct WatchedStore {
  // `linked`: config.json is a symbolic link to a file in another folder.
  explicit WatchedStore(bool linked) {
    folder = fs::temp_directory_path() / ("orvane-watch-" + std::to_string(::getpid()) + "-" + (linked ? "l" : "f"));
    fs::remove_all(folder);
    fs::create_directories(folder / "orvane");
    file = folder / "orvane" / "config.json";
    edited = file;
    if (linked) {
      // The settings kept with other dotfiles, linked into place.
      fs::create_directories(folder / "dotfiles");
      edited = folder / "dotfiles" / "orvane.json";
      (void)FileConfigurationStore(nullptr, edited).save(Configuration::defaultValue());
      fs::create_symlink(edited, file);
    }
    store = std::make_shared<FileConfigurationStore>(nullptr, file);
    if (!linked) (void)store->save(Configuration::defaultValue());
    test::CoordinatorOptions options;
    options.store = store;
    options.configurationFile = file;
    harness = std::make_unique<CoordinatorHarness>(store->load(), options);
    watcher = std::make_unique<ConfigurationFileWatcher>(
        file, [this] { return store->reload(); },
        [this](const Configuration& configuration) {
          (*harness)->send(AppStateMachine::ConfigChanged{configuration});
        });
  }
  ~WatchedStore() {
    watcher.reset();
    harness.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The file as it is now, with one field changed by hand.
  void editOnDisk(const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json json = readJSON(edited);
    change(json);
    replaceFile(edited, json.dump(2));
  }

  fs::path folder, file, edited;
  std::shared_ptr<FileConfigurationStore> store;
  std::unique_ptr<CoordinatorHarness> harness;
  std::unique_ptr<ConfigurationFileWatcher> watcher;
};

TEST(ConfigurationFileWatcher, AHandEditAppliesAndTheNextChangeInTheAppKeepsIt) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "config.json is a symbolic link" : "config.json is a file");
    WatchedStore w(linked);
    if (linked) {
      EXPECT_TRUE(w.watcher->watchedPaths().contains(QString::fromStdString(w.edited.parent_path().string())))
          << "the target's folder is watched";
    }
    ASSERT_TRUE((*w.harness)->currentConfiguration().moveEnabled);
    w.editOnDisk([](nlohmann::json& json) { json["moveEnabled"] = false; });
    ASSERT_TRUE(w.harness->pumpUntil([&] { return !(*w.harness)->currentConfiguration().moveEnabled; }))
        << "the edit reached the running configuration";

    // A change in the tray, to another field.
    (*w.harness)->send(AppStateMachine::ConfigChanged{
        (*w.harness)->config([](Configuration& c) { c.resizeEnabled = !c.resizeEnabled; })});
    const nlohmann::json saved = readJSON(w.file);
    EXPECT_EQ(saved["moveEnabled"], false) << "the hand edit survived the save";
    EXPECT_EQ(saved["resizeEnabled"], !Configuration::defaultValue().resizeEnabled);
    if (linked) EXPECT_TRUE(fs::is_symlink(w.file)) << "the save went through the link";

    // A second edit after our own save is taken as well.
    w.editOnDisk([](nlohmann::json& json) { json["moveEnabled"] = true; });
    ASSERT_TRUE(w.harness->pumpUntil([&] { return (*w.harness)->currentConfiguration().moveEnabled; }));
  }
}

TEST(ConfigurationFileWatcher, AFileThatDoesNotParseLeavesTheRunningConfigurationAndTheFile) {
  WatchedStore w(false);
  (*w.harness)->send(
      AppStateMachine::ConfigChanged{(*w.harness)->config([](Configuration& c) { c.moveEnabled = false; })});
  const Configuration running = (*w.harness)->currentConfiguration();
  test::LogCapture log;
  replaceFile(w.file, "{ \"moveEnabled\": tru");
  const std::string warning =
      w.file.string() + " changed on disk but cannot be used (the text is not valid JSON); the running settings stay";
  ASSERT_TRUE(w.harness->pumpUntil([&] { return log.count(warning) == 1; }));
  w.harness->pumpUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(log.count(warning), 1u) << "one warning";
  EXPECT_EQ((*w.harness)->currentConfiguration(), running);
  std::ifstream in(w.file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{ \"moveEnabled\": tru") << "the file is untouched";
  EXPECT_EQ(w.watcher->applied(), 0);

  // The next save keeps the broken file aside.
  (*w.harness)->send(
      AppStateMachine::ConfigChanged{(*w.harness)->config([](Configuration& c) { c.resizeEnabled = false; })});
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(w.file.parent_path())) {
    keptAside = keptAside || entry.path().filename().string().starts_with("config.json.corrupt-");
  }
  EXPECT_TRUE(keptAside);
  EXPECT_EQ(readJSON(w.file)["moveEnabled"], false);
}

}  // namespace
}  // namespace orvane
