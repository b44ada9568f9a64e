// The configuration file edited on disk while the application runs: the edit
// reaches the running configuration through the coordinator, and the next
// change made in the application keeps it.
#include "OrvaneApp/ConfigurationFileWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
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
    // Wired as the shell wires it.
    ConfigurationFileWatcher::Callbacks callbacks;
    callbacks.reload = [this](const Configuration& running) {
      if (beforeReload) beforeReload();
      return store->reload(running);
    };
    callbacks.running = [this] { return (*harness)->currentConfiguration(); };
    callbacks.ownWrite = [this](const std::string& text) { return store->takeOwnWrite(text); };
    callbacks.apply = [this](const Configuration& configuration) {
      if (configuration != (*harness)->currentConfiguration()) (*harness)->applyConfigurationFromDisk(configuration);
      (*harness)->configurationFileRead(store->lastReadReport(), ConfigurationReadMoment::reload);
    };
    callbacks.refused = [this](const std::string&) {
      (*harness)->configurationFileRead(store->lastReadReport(), ConfigurationReadMoment::reload);
    };
    watcher = std::make_unique<ConfigurationFileWatcher>(file, std::move(callbacks));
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
  // Run on the watcher's worker before each reload; set before the change.
  std::function<void()> beforeReload;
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

// The whole tray menu as text, one row a line.
std::string trayRows(WatchedStore& w) { return test::dumpMenu(*w.harness->menu->menu()); }

// A hand edit with two bad values while the application runs: the log alone
// used to say so, the snap section went back to its defaults, and the file
// was rewritten with them. Now each value keeps what was running, the file
// stays as the user left it, the tray has a row and one notice names each
// value and the copy of the file.
TEST(ConfigurationFileWatcher, BadValuesKeepTheirRunningValuesAndAreToldOnce) {
  WatchedStore w(false);
  auto& h = *w.harness;
  h->send(AppStateMachine::ConfigChanged{h->config([](Configuration& c) {
    c.resizeAnchor = Anchor::nearestCorner;
    c.snap.gap = 12;
  })});
  const Configuration running = h->currentConfiguration();
  EXPECT_EQ(trayRows(w).find("were not used"), std::string::npos);

  w.editOnDisk([](nlohmann::json& json) {
    json["resizeAnchor"] = "sideways";
    json["snap"]["gap"] = "wide";
  });
  std::ifstream in(w.file);
  const std::string edited((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(h.pumpUntil([&] { return h.alerts->shown.size() == 1; })) << "one notice";
  const Alert& notice = h.alerts->shown[0];
  EXPECT_EQ(notice.messageText, "Some settings could not be read");
  for (const char* part : {"\u201CresizeAnchor\u201D", "\u201Csnap\u201D", "kept the values they had",
                           "config.json.corrupt-", "until you change a setting in Orvane"}) {
    EXPECT_NE(notice.informativeText.find(part), std::string::npos) << part << " in: " << notice.informativeText;
  }
  EXPECT_EQ(h->currentConfiguration(), running) << "Nearest corner and the gap stay";
  EXPECT_NE(trayRows(w).find("Some settings in config.json were not used | disabled"), std::string::npos);

  // Not rewritten, and not told again while nothing changes.
  h.pumpUntil([] { return false; }, std::chrono::milliseconds(400));
  std::ifstream again(w.file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), edited);
  EXPECT_EQ(h.alerts->shown.size(), 1u);

  // A change in the application writes the running values, and the row goes.
  h->send(AppStateMachine::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = !c.moveEnabled; })});
  EXPECT_EQ(readJSON(w.file)["resizeAnchor"], "nearestCorner");
  EXPECT_EQ(readJSON(w.file)["snap"]["gap"], 12);
  EXPECT_EQ(trayRows(w).find("were not used"), std::string::npos);
}

// What takes the file's place while the application runs is a reason, never
// the end of the application: the running settings stay and the user is told.
TEST(ConfigurationFileWatcher, AFolderOrAHugeFileInThePlaceOfTheFileIsToldAndTheSettingsStay) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::string reason;
    bool notSaved;  // the tray says settings are not being saved
  };
  const Row rows[] = {
      {"a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "it is a folder, not a file", true},
      {"50 MB",
       [](const fs::path& file) {
         const fs::path big = file.parent_path() / ".big.tmp";
         std::ofstream(big) << "{";
         fs::resize_file(big, 50u * 1024 * 1024);
         fs::rename(big, file);
       },
       "it is larger than 1 MB (50 MB)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WatchedStore w(false);
    auto& h = *w.harness;
    h->send(AppStateMachine::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = false; })});
    const Configuration running = h->currentConfiguration();
    row.place(w.file);
    ASSERT_TRUE(h.pumpUntil([&] { return !h.alerts->shown.empty(); }));
    EXPECT_NE(h.alerts->shown[0].informativeText.find(row.reason), std::string::npos)
        << h.alerts->shown[0].informativeText;
    EXPECT_NE(h.alerts->shown[0].informativeText.find("The running settings stay"), std::string::npos);
    EXPECT_EQ(h->currentConfiguration(), running);
    EXPECT_EQ(trayRows(w).find("Settings are not being saved | disabled") != std::string::npos, row.notSaved);

    // Put right: a good file again reads as usual and the notices go.
    fs::remove_all(w.file);
    replaceFile(w.file, R"({"moveEnabled": true})");
    ASSERT_TRUE(h.pumpUntil([&] { return h->currentConfiguration().moveEnabled; }));
    EXPECT_NE(trayRows(w).find("Settings are not being saved | hidden"), std::string::npos);
    EXPECT_EQ(trayRows(w).find("cannot be used | disabled"), std::string::npos);
  }
}

// A key typed in the application with nowhere to keep it but the running
// configuration: the application's own save of the file used to come back
// as an edit 0.3 s later and drop the key, and a change made right after a
// save was reverted the same way. Own saves are no edits now; a real edit
// still applies, and keeps the key.
TEST(ConfigurationFileWatcher, OwnSavesAreNoEditsAndAKeyKeptForTheSessionStays) {
  WatchedStore w(false);
  auto& h = *w.harness;
  h->send(AppStateMachine::ConfigChanged{h->config([](Configuration& c) {
    c.agent.vlmPlanner.api = {"http://127.0.0.1:8080/v1", "sk-session", "planner"};
  })});
  EXPECT_EQ(readJSON(w.file)["agent"]["vlmPlanner"]["api"]["apiKey"], "") << "the key never reaches the file";
  // The next change lands before the watcher reads the first save.
  h->send(AppStateMachine::ConfigChanged{h->config([](Configuration& c) { c.moveEnabled = false; })});
  h.pumpUntil([] { return false; }, std::chrono::milliseconds(3 * ConfigurationFileWatcher::settleMilliseconds + 300));
  EXPECT_EQ(w.watcher->applied(), 0) << "an own save was read as an edit";
  EXPECT_EQ(h->currentConfiguration().agent.vlmPlanner.api.apiKey, "sk-session");
  EXPECT_FALSE(h->currentConfiguration().moveEnabled);

  w.editOnDisk([](nlohmann::json& json) { json["resizeEnabled"] = false; });
  ASSERT_TRUE(h.pumpUntil([&] { return !h->currentConfiguration().resizeEnabled; })) << "the hand edit applies";
  EXPECT_EQ(h->currentConfiguration().agent.vlmPlanner.api.apiKey, "sk-session");
  EXPECT_FALSE(h->currentConfiguration().moveEnabled);
}

// A change made in the application while the watcher reads an edit is saved
// over the file: the edit read before it is out of date and not applied
// over it.
TEST(ConfigurationFileWatcher, AChangeMadeWhileAnEditIsReadStands) {
  WatchedStore w(false);
  auto& h = *w.harness;
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false, released = false;
  w.beforeReload = [&] {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  w.editOnDisk([](nlohmann::json& json) { json["moveEnabled"] = false; });
  ASSERT_TRUE(h.pumpUntil([&] {
    std::lock_guard lock(mutex);
    return reading;
  }));
  h->send(AppStateMachine::ConfigChanged{h->config([](Configuration& c) { c.resizeEnabled = false; })});
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  h.pumpUntil([] { return false; }, std::chrono::milliseconds(3 * ConfigurationFileWatcher::settleMilliseconds + 300));
  EXPECT_FALSE(h->currentConfiguration().resizeEnabled) << "the change made in the application was reverted";
  EXPECT_EQ(readJSON(w.file)["resizeEnabled"], false);
  w.beforeReload = nullptr;
}

}  // namespace
}  // namespace orvane
