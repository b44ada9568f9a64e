#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "tests/support/FakeCredentialStore.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::FakeCredentialStore;

const fs::path kFixtures = ORVANE_CONFIG_FIXTURES;
const std::string kClampMessage = "config.json had out-of-range values; clamping to sane bounds";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> keptCopies(const fs::path& folder) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("config.json.corrupt-")) copies.push_back(entry.path());
  }
  return copies;
}

// Every "apiKey" anywhere in the document.
void collectKeys(const json& value, std::vector<std::string>& keys) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (key == "apiKey") keys.push_back(child.is_string() ? child.get<std::string>() : child.dump());
      collectKeys(child, keys);
    }
  } else if (value.is_array()) {
    for (const auto& child : value) collectKeys(child, keys);
  }
}

class FileConfigurationStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "orvane";
    file_ = folder_ / "config.json";
    keys_ = std::make_shared<FakeCredentialStore>();
  }
  void TearDown() override { fs::remove_all(root_); }

  FileConfigurationStore store() { return FileConfigurationStore(keys_, file_); }
  void placeFixture(const std::string& name) { writeText(file_, readText(kFixtures / name)); }

  fs::path root_, folder_, file_;
  std::shared_ptr<FakeCredentialStore> keys_;
};

TEST_F(FileConfigurationStoreTest, NoFileAndNoKeysGiveTheDefaultsQuietly) {
  test::LogCapture logs;
  EXPECT_EQ(store().load(), Configuration::defaultValue());
  EXPECT_TRUE(logs.records().empty());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(FileConfigurationStoreTest, HandEditedFileLoadsClampedWithOneMessageAndStaysUntouched) {
  placeFixture("config-hand-edited.json");
  const std::string before = readText(file_);
  test::LogCapture logs;
  Configuration c = store().load();

  EXPECT_TRUE(c.moveEnabled);  // "yes" is no Boolean
  EXPECT_FALSE(c.resizeEnabled);
  EXPECT_EQ(c.resizeAnchor, Anchor::bottomRight);
  EXPECT_EQ(c.minimumWindowSize, (Size{40, 4000}));
  EXPECT_EQ(c.snap.gap, 200);
  EXPECT_EQ(c.snap.zones, (ZoneKindSet{ZoneKind::halves, ZoneKind::quarters}));
  EXPECT_EQ(c.snap.sideFraction, SideFraction::half);
  EXPECT_TRUE(c.speechToText.enabled);
  EXPECT_EQ(c.speechToText.minimumKeyTime, 0);
  EXPECT_EQ(c.windowSearch.maxResults, 50);
  EXPECT_TRUE(c.isValid());

  EXPECT_EQ(logs.count(kClampMessage), 1u);
  auto app = logs.messages("app");
  ASSERT_EQ(app.size(), 2u);
  // The warning names the file and each value that fell back.
  const std::string& warning = app[0] == kClampMessage ? app[1] : app[0];
  for (const char* part : {"config.json", "moveEnabled", "resizeAnchor", "snap.sideFraction"}) {
    EXPECT_NE(warning.find(part), std::string::npos) << part << " in: " << warning;
  }
  EXPECT_EQ(warning.find("snap.gap"), std::string::npos) << "clamped, not dropped: " << warning;

  EXPECT_EQ(readText(file_), before);
  // The values that took their defaults live on in a copy, made now so that
  // the user can be told where it is.
  auto copies = keptCopies(folder_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readText(copies[0]), before);
  EXPECT_EQ(namesIn(folder_).size(), 2u);
}

TEST_F(FileConfigurationStoreTest, SaveWritesOwnerOnlySortedPrettyFileWithoutKeys) {
  writeText(file_, "{}", 0644);
  fs::remove(file_);
  fs::remove(folder_);
  file_ = folder_ / "deeper" / "still" / "config.json";

  Configuration c;
  c.speechToText.api = {"https://stt.example.com/v1", "sk-stt", "whisper-1"};
  c.windowSearch.api = {"http://localhost:1234/v1", "sk-vlm", "vlm"};
  c.agent.vlmPlanner.api = {"https://planner.example.com/v1", "sk-planner", "planner"};
  ASSERT_TRUE(store().save(c).has_value());
  EXPECT_EQ(modeOf(file_), 0600u);

  // A wider old file is replaced by an owner-only one.
  ::chmod(file_.c_str(), 0644);
  ASSERT_TRUE(store().save(c).has_value());
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(namesIn(file_.parent_path()), std::vector<std::string>{"config.json"});

  const std::string text = readText(file_);
  auto inOrder = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : inOrder.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 12u);
  for (const auto& [key, value] : inOrder.at("snap").items()) keys.push_back(key);
  EXPECT_NE(text.find("\n  \"snap\": {\n    \""), std::string::npos) << "sections are indented";

  std::vector<std::string> fileKeys;
  collectKeys(json::parse(text), fileKeys);
  EXPECT_EQ(fileKeys, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(keys_->items, (std::map<std::string, std::string>{
                              {"agent.vlmPlanner", "sk-planner"}, {"speechToText", "sk-stt"}, {"windowSearch", "sk-vlm"}}));

  // The keys come back from the credential store.
  EXPECT_EQ(store().load(), c);
}

TEST_F(FileConfigurationStoreTest, KeyFoundInTheFileMovesToTheCredentialStore) {
  placeFixture("config-with-key.json");
  Configuration c = store().load();
  EXPECT_EQ(c.speechToText.api.apiKey, "sk-from-file");
  EXPECT_FALSE(c.moveEnabled);
  EXPECT_EQ(keys_->items.at("speechToText"), "sk-from-file");

  json onDisk = json::parse(readText(file_));
  EXPECT_EQ(onDisk.at("speechToText").at("api").at("apiKey"), "");
  EXPECT_EQ(onDisk.at("speechToText").at("api").at("baseURL"), "https://api.example.com/v1");
  EXPECT_EQ(onDisk.at("moveEnabled"), false);
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_TRUE(keptCopies(folder_).empty()) << "a clean file needs no copy";

  EXPECT_EQ(store().load(), c);
}

TEST_F(FileConfigurationStoreTest, KeyThatCannotBeMovedStaysInTheFile) {
  placeFixture("config-with-key.json");
  const std::string before = readText(file_);
  keys_->writeError = CredentialError::locked("locked");
  test::LogCapture logs;
  Configuration c = store().load();
  EXPECT_EQ(c.speechToText.api.apiKey, "sk-from-file");
  EXPECT_EQ(readText(file_), before);
  EXPECT_EQ(logs.messages("app").size(), 1u);
}

// A key the credential store could not take used to be dropped from the file
// by the next save, and so was lost at the next launch.
TEST_F(FileConfigurationStoreTest, UnmovedKeySurvivesLaterSavesUntilTheStoreTakesIt) {
  for (auto failure : {CredentialError::locked("locked"), CredentialError::unavailable("no Secret Service")}) {
    SCOPED_TRACE(failure.message);
    keys_->heal();
    keys_->items.clear();
    placeFixture("config-with-key.json");
    keys_->writeError = failure;
    auto s = store();
    Configuration c = s.load();
    c.moveEnabled = true;
    ASSERT_TRUE(s.save(c).has_value());
    json onDisk = json::parse(readText(file_));
    EXPECT_EQ(onDisk.at("speechToText").at("api").at("apiKey"), "sk-from-file");
    EXPECT_EQ(onDisk.at("moveEnabled"), true);

    // A different key is never written to the file: refused by the keyring,
    // it stays in memory for the session, and the save goes ahead without it.
    c.speechToText.api.apiKey = "sk-typed";
    EXPECT_TRUE(s.save(c).has_value());
    EXPECT_EQ(s.keyStorageProblems().size(), 1u);
    std::vector<std::string> fileKeys;
    collectKeys(json::parse(readText(file_)), fileKeys);
    for (const auto& key : fileKeys) EXPECT_NE(key, "sk-typed");
  }

  // Once the store works, the key moves and leaves the file.
  keys_->heal();
  keys_->items.clear();
  placeFixture("config-with-key.json");
  keys_->writeError = CredentialError::locked("locked");
  auto s = store();
  Configuration c = s.load();
  keys_->heal();
  ASSERT_TRUE(s.save(c).has_value());
  EXPECT_EQ(keys_->items.at("speechToText"), "sk-from-file");
  EXPECT_EQ(json::parse(readText(file_)).at("speechToText").at("api").at("apiKey"), "");

  // With no credential store at all, the file keeps its key as well.
  placeFixture("config-with-key.json");
  FileConfigurationStore bare(nullptr, file_);
  Configuration loaded = bare.load();
  ASSERT_TRUE(bare.save(loaded).has_value());
  EXPECT_EQ(json::parse(readText(file_)).at("speechToText").at("api").at("apiKey"), "sk-from-file");
}

TEST_F(FileConfigurationStoreTest, ClearingALoadedKeyDeletesItsItem) {
  keys_->items["windowSearch"] = "sk-old";
  auto s = store();
  Configuration c = s.load();
  ASSERT_EQ(c.windowSearch.api.apiKey, "sk-old");
  c.windowSearch.api.apiKey.clear();
  ASSERT_TRUE(s.save(c).has_value());
  EXPECT_FALSE(keys_->items.contains("windowSearch"));
  EXPECT_EQ(store().load().windowSearch.api.apiKey, "");
}

// A locked keyring at launch used to look like "no keys", and the next save
// deleted every stored key.
TEST_F(FileConfigurationStoreTest, UnreadableKeysAreNeverDeleted) {
  keys_->items = {{"speechToText", "sk-stt"}, {"agent.vlmPlanner", "sk-planner"}};
  keys_->readError = CredentialError::locked("the keyring is locked");
  auto s = store();
  test::LogCapture logs;
  Configuration c = s.load();
  EXPECT_EQ(c.speechToText.api.apiKey, "");
  EXPECT_EQ(logs.messages("app").size(), 3u) << "one warning per unreadable section";

  keys_->calls.clear();
  c.moveEnabled = false;
  ASSERT_TRUE(s.save(c).has_value());
  for (const auto& call : keys_->calls) EXPECT_FALSE(call.starts_with("remove")) << call;
  EXPECT_EQ(keys_->items.size(), 2u);

  keys_->heal();
  Configuration later = store().load();
  EXPECT_EQ(later.speechToText.api.apiKey, "sk-stt");
  EXPECT_EQ(later.agent.vlmPlanner.api.apiKey, "sk-planner");
  EXPECT_FALSE(later.moveEnabled);
}

// A keyring that refused a key used to fail every save while the key was set,
// and every other change of the session was lost at quit.
TEST_F(FileConfigurationStoreTest, ARefusedKeyStaysForTheSessionAndTheRestIsSaved) {
  auto s = store();
  ASSERT_TRUE(s.save(Configuration::defaultValue()).has_value());
  EXPECT_TRUE(s.keyStorageProblems().empty());
  const struct {
    const char* what;
    CredentialError error;
  } refusals[] = {
      {"no default keyring", CredentialError::failed("cannot find the default keyring: no such collection")},
      {"a locked keyring", CredentialError::locked("the default keyring is locked")},
      {"no Secret Service", CredentialError::unavailable("cannot reach the Secret Service")},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    keys_->heal();
    keys_->items.clear();
    keys_->writeError = refusal.error;
    Configuration c;
    c.moveEnabled = false;
    c.agent.vlmPlanner.api = {"https://planner.example.com/v1", "sk-new", "planner"};
    auto saved = s.save(c);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    const json onDisk = json::parse(readText(file_));
    EXPECT_EQ(onDisk.at("moveEnabled"), false) << "the other change was saved";
    EXPECT_EQ(onDisk.at("agent").at("vlmPlanner").at("api").at("apiKey"), "") << "never in the clear";
    EXPECT_EQ(onDisk.at("agent").at("vlmPlanner").at("api").at("baseURL"), "https://planner.example.com/v1");
    const auto problems = s.keyStorageProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "the API key for the agent's planner is kept for this session only: " + refusal.error.message);

    // Once the keyring takes it, the problem is gone.
    keys_->heal();
    ASSERT_TRUE(s.save(c).has_value());
    EXPECT_TRUE(s.keyStorageProblems().empty());
    EXPECT_EQ(keys_->items.at("agent.vlmPlanner"), "sk-new");
    s.reset();
  }

  // A cleared key whose deletion is refused: the save goes ahead, the item
  // stays and is named, and the next save tries again.
  Configuration c;
  c.agent.vlmPlanner.api.apiKey = "sk-new";
  ASSERT_TRUE(s.save(c).has_value());
  keys_->removeError = CredentialError::failed("refused");
  c.agent.vlmPlanner.api.apiKey.clear();
  c.resizeEnabled = false;
  ASSERT_TRUE(s.save(c).has_value());
  EXPECT_EQ(json::parse(readText(file_)).at("resizeEnabled"), false);
  EXPECT_EQ(keys_->items.at("agent.vlmPlanner"), "sk-new");
  ASSERT_EQ(s.keyStorageProblems().size(), 1u);
  EXPECT_NE(s.keyStorageProblems()[0].find("comes back at the next launch: refused"), std::string::npos);
  keys_->heal();
  ASSERT_TRUE(s.save(c).has_value());
  EXPECT_FALSE(keys_->items.contains("agent.vlmPlanner"));
  EXPECT_TRUE(s.keyStorageProblems().empty());
}

TEST_F(FileConfigurationStoreTest, WithoutCredentialServiceKeysStayInMemoryOnly) {
  keys_->failEverything(CredentialError::unavailable("no Secret Service"));
  auto s = store();
  Configuration c = s.load();
  c.speechToText.api = {"https://stt.example.com/v1", "sk-session", "whisper-1"};
  ASSERT_TRUE(s.save(c).has_value());
  std::vector<std::string> fileKeys;
  collectKeys(json::parse(readText(file_)), fileKeys);
  EXPECT_EQ(fileKeys, (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(keys_->items.empty());

  // Without any credential store at all, the same.
  FileConfigurationStore bare(nullptr, file_);
  ASSERT_TRUE(bare.save(c).has_value());
  EXPECT_EQ(bare.load().speechToText.api.apiKey, "");
}

// A key kept for the session is in neither the file nor the credential
// store: a reload of the file, whether edited by hand or not, keeps the
// running one, whatever the store cannot do with it.
TEST_F(FileConfigurationStoreTest, AReloadKeepsAKeyKeptForTheSession) {
  const struct {
    const char* what;
    std::shared_ptr<FakeCredentialStore> keys;  // null: no credential store at all
    std::function<void(FakeCredentialStore&)> refuse;
  } cases[] = {
      {"no default keyring", keys_,
       [](FakeCredentialStore& k) { k.writeError = CredentialError::failed("the Secret Service has no default keyring"); }},
      {"no Secret Service", keys_,
       [](FakeCredentialStore& k) { k.failEverything(CredentialError::unavailable("cannot reach the Secret Service")); }},
      {"a locked keyring", keys_,
       [](FakeCredentialStore& k) {
         k.writeError = CredentialError::locked("the default keyring is locked");
         k.readError = CredentialError::locked("the keyring holding the API key is locked");
       }},
      {"no credential store", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    keys_->heal();
    keys_->items.clear();
    if (c.refuse) c.refuse(*keys_);
    FileConfigurationStore s(c.keys, file_);
    Configuration running = s.load();
    running.agent.vlmPlanner.api = {"http://127.0.0.1:8080/v1", "sk-session", "planner"};
    ASSERT_TRUE(s.save(running).has_value());
    EXPECT_EQ(json::parse(readText(file_)).at("agent").at("vlmPlanner").at("api").at("apiKey"), "");

    auto reloaded = s.reload(running);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    EXPECT_EQ(*reloaded, running) << "the file as saved reads back as what runs";

    // A hand edit of another value is taken, and the key stays.
    json edited = json::parse(readText(file_));
    edited["moveEnabled"] = false;
    writeText(file_, edited.dump(2));
    reloaded = s.reload(running);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
    EXPECT_FALSE(reloaded->moveEnabled);
    EXPECT_EQ(reloaded->agent.vlmPlanner.api.apiKey, "sk-session");
  }

  // A key the credential store holds still wins over the running one.
  fs::remove_all(folder_);
  keys_->heal();
  keys_->items = {{"agent.vlmPlanner", "sk-stored"}};
  auto s = store();
  Configuration running = s.load();
  ASSERT_EQ(running.agent.vlmPlanner.api.apiKey, "sk-stored");
  ASSERT_TRUE(s.save(running).has_value());
  keys_->items["agent.vlmPlanner"] = "sk-changed-elsewhere";
  auto reloaded = s.reload(running);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->agent.vlmPlanner.api.apiKey, "sk-changed-elsewhere");
}

// The file's watcher tells the store's own saves from edits by what they
// wrote: each save once, in order, and never a text nobody saved.
TEST_F(FileConfigurationStoreTest, OwnWritesAreTakenOnceAndInOrder) {
  auto s = store();
  Configuration first;
  first.moveEnabled = false;
  Configuration second = first;
  second.resizeEnabled = false;
  ASSERT_TRUE(s.save(first).has_value());
  const std::string firstText = readText(file_);
  ASSERT_TRUE(s.save(second).has_value());
  const std::string secondText = readText(file_);

  EXPECT_FALSE(s.takeOwnWrite("{\"moveEnabled\": false}")) << "a text no save wrote";
  EXPECT_TRUE(s.takeOwnWrite(firstText));
  EXPECT_TRUE(s.takeOwnWrite(secondText));
  EXPECT_FALSE(s.takeOwnWrite(secondText)) << "taken once";
  EXPECT_FALSE(s.takeOwnWrite(firstText));

  // Taking a later save forgets the earlier ones: the same text written back
  // afterwards by an editor is an edit.
  ASSERT_TRUE(s.save(first).has_value());
  ASSERT_TRUE(s.save(second).has_value());
  EXPECT_TRUE(s.takeOwnWrite(secondText));
  EXPECT_FALSE(s.takeOwnWrite(firstText));
}

// Whatever takes the file's place, a read answers with a reason, at once:
// a folder used to end the application through a stream exception, a FIFO
// would block the reader for ever, a device never ends.
TEST_F(FileConfigurationStoreTest, EveryKindOfFileReadsAsTextOrAReason) {
  using Kind = ConfigurationReadFailure::Kind;
  fs::create_directories(folder_);
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::optional<Kind> failure;  // none: read as text
    std::string reason;
  };
  const std::string oneMegabyte(maximumConfigurationFileBytes, ' ');
  const Row rows[] = {
      {"nothing", [](const fs::path&) {}, Kind::missing, "there is no such file"},
      {"a folder", [](const fs::path& f) { fs::create_directories(f); }, Kind::folder, "it is a folder, not a file"},
      {"a link to a folder",
       [&](const fs::path& f) {
         fs::create_directories(root_ / "elsewhere");
         fs::create_symlink(root_ / "elsewhere", f);
       },
       Kind::folder, "it is a folder, not a file"},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, Kind::notRegularFile,
       "it is not a regular file (a device, a FIFO or a socket)"},
      {"a link to an endless device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       Kind::notRegularFile, "it is not a regular file (a device, a FIFO or a socket)"},
      {"a socket",
       [](const fs::path& f) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       Kind::notRegularFile, "it is not a regular file (a device, a FIFO or a socket)"},
      {"50 MB", [](const fs::path& f) { std::ofstream(f) << ""; fs::resize_file(f, 50u * 1024 * 1024); },
       Kind::tooLarge, "it is larger than 1 MB (50 MB), too large for a settings file"},
      {"one byte over the limit",
       [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << oneMegabyte << ' '; }, Kind::tooLarge,
       "it is larger than 1 MB (1.0 MB), too large for a settings file"},
      {"exactly the limit", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << oneMegabyte; },
       std::nullopt, ""},
      {"a dangling link", [&](const fs::path& f) { fs::create_symlink(root_ / "gone", f); }, Kind::missing,
       "there is no such file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::error_code ignored;
    fs::remove_all(file_, ignored);
    fs::remove_all(root_ / "elsewhere", ignored);
    row.place(file_);
    const auto started = std::chrono::steady_clock::now();
    auto text = readConfigurationFile(file_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (!row.failure) {
      ASSERT_TRUE(text.has_value()) << text.error().reason;
      EXPECT_EQ(text->size(), maximumConfigurationFileBytes);
      continue;
    }
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, *row.failure);
    EXPECT_EQ(text.error().reason, row.reason);

    // The store reads through the same door: the defaults, and the reason
    // in its report; a reload refuses with it and changes nothing.
    auto s = store();
    test::LogCapture logs;
    EXPECT_EQ(s.load(), Configuration::defaultValue());
    const auto report = s.lastReadReport();
    if (*row.failure == Kind::missing) {
      EXPECT_EQ(report.outcome, ConfigurationReadReport::Outcome::clean);
      continue;
    }
    EXPECT_EQ(report.outcome, ConfigurationReadReport::Outcome::unusable);
    EXPECT_EQ(report.readFailure, row.failure);
    EXPECT_EQ(report.problem, row.reason);
    EXPECT_EQ(report.unsavable, std::string(row.what) == "a folder");
    Configuration running;
    running.moveEnabled = false;
    EXPECT_EQ(s.reload(running), std::unexpected(row.reason));
    EXPECT_EQ(s.lastReadReport().readFailure, row.failure);
  }
}

// A file too large to read is kept aside as it is (a hard link, nothing
// read) before a save replaces it.
TEST_F(FileConfigurationStoreTest, AnOversizedFileIsKeptAsideUnreadByTheNextSave) {
  fs::create_directories(folder_);
  std::ofstream(file_) << "{}";
  fs::resize_file(file_, 3u * 1024 * 1024);
  auto s = store();
  (void)s.load();
  Configuration c;
  c.moveEnabled = false;
  ASSERT_TRUE(s.save(c).has_value());
  auto copies = keptCopies(folder_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(fs::file_size(copies[0]), 3u * 1024 * 1024);
  EXPECT_EQ(store().load(), c);
}

// The file edited by hand while the application runs, with two slips: at
// launch each took its default and the next save wrote it; on a reload each
// keeps the value that was running, and the file stays as the user left it,
// with a copy kept aside whose path the report gives.
TEST_F(FileConfigurationStoreTest, AReloadKeepsRunningValuesWhereTheFileCannotBeRead) {
  Configuration running;
  running.resizeAnchor = Anchor::nearestCorner;
  running.snap.gap = 12;
  running.moveEnabled = false;
  running.agent.vlmPlanner.api.apiKey = "sk-running";
  keys_->items["agent.vlmPlanner"] = "sk-running";
  auto s = store();
  ASSERT_TRUE(s.save(running).has_value());

  json edited = json::parse(readText(file_));
  edited["resizeAnchor"] = "sideways";
  edited["snap"]["gap"] = "wide";
  edited["resizeEnabled"] = false;  // a good edit beside them
  const std::string text = edited.dump(2);
  writeText(file_, text);

  test::LogCapture logs;
  auto reloaded = s.reload(running);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
  EXPECT_EQ(reloaded->resizeAnchor, Anchor::nearestCorner) << "kept, not Bottom-right";
  EXPECT_EQ(reloaded->snap, running.snap) << "the section that could not be read kept its running values";
  EXPECT_FALSE(reloaded->resizeEnabled) << "the good edit applies";
  EXPECT_FALSE(reloaded->moveEnabled);
  EXPECT_EQ(reloaded->agent.vlmPlanner.api.apiKey, "sk-running");
  EXPECT_EQ(readText(file_), text) << "not rewritten";

  const auto report = s.lastReadReport();
  EXPECT_EQ(report.outcome, ConfigurationReadReport::Outcome::partial);
  EXPECT_TRUE(report.keptRunningValues);
  std::vector<std::string> paths;
  for (const auto& fallback : report.fallbacks) paths.push_back(fallback.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"resizeAnchor", "snap"}));
  EXPECT_TRUE(report.fallbacks[1].reason.starts_with("the whole section could not be read: "))
      << "not reset: " << report.fallbacks[1].reason;
  ASSERT_TRUE(report.copy.has_value());
  EXPECT_EQ(readText(*report.copy), text);
  EXPECT_EQ(keptCopies(folder_).size(), 1u);
  ASSERT_EQ(logs.messages("app").size(), 1u);
  EXPECT_NE(logs.messages("app")[0].find("keep their running values"), std::string::npos);

  // The next change in the application writes the running values; the copy
  // already kept is not made twice.
  Configuration changed = *reloaded;
  changed.moveEnabled = true;
  ASSERT_TRUE(s.save(changed).has_value());
  EXPECT_EQ(json::parse(readText(file_)).at("resizeAnchor"), "nearestCorner");
  EXPECT_EQ(keptCopies(folder_).size(), 1u);

  // At launch the same file keeps the load rule: the defaults.
  writeText(file_, text);
  auto fresh = store();
  Configuration launched = fresh.load();
  EXPECT_EQ(launched.resizeAnchor, Anchor::bottomRight);
  EXPECT_EQ(launched.snap, SnapConfiguration::defaultValue());
  const auto atLaunch = fresh.lastReadReport();
  EXPECT_EQ(atLaunch.outcome, ConfigurationReadReport::Outcome::partial);
  EXPECT_FALSE(atLaunch.keptRunningValues);
  ASSERT_TRUE(atLaunch.copy.has_value());
  EXPECT_EQ(readText(*atLaunch.copy), text);
  EXPECT_EQ(*atLaunch.copy, *report.copy) << "the earlier copy of the same text serves";

  // Launch after launch with the file still broken: still that one copy.
  for (int launch = 0; launch < 3; ++launch) {
    auto again = store();
    (void)again.load();
    EXPECT_EQ(again.lastReadReport().copy, report.copy);
  }
  EXPECT_EQ(keptCopies(folder_).size(), 1u);
}

TEST_F(FileConfigurationStoreTest, TextThatIsNotJSONIsReportedAndKeptAsideBeforeTheFirstSave) {
  placeFixture("config-not-json.txt");
  const std::string before = readText(file_);
  auto s = store();
  test::LogCapture logs;
  EXPECT_EQ(s.load(), Configuration::defaultValue());
  auto app = logs.messages("app");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_NE(app[0].find(file_.string()), std::string::npos) << app[0];
  EXPECT_NE(app[0].find("not valid JSON"), std::string::npos) << app[0];
  EXPECT_EQ(readText(file_), before);
  EXPECT_TRUE(keptCopies(folder_).empty());

  Configuration c;
  c.moveEnabled = false;
  ASSERT_TRUE(s.save(c).has_value());
  auto copies = keptCopies(folder_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readText(copies[0]), before);
  EXPECT_EQ(modeOf(copies[0]), 0600u);
  EXPECT_EQ(store().load(), c);

  // Once replaced by a good file, later saves keep no more copies.
  c.resizeEnabled = false;
  ASSERT_TRUE(s.save(c).has_value());
  EXPECT_EQ(keptCopies(folder_).size(), 1u);
}

TEST_F(FileConfigurationStoreTest, AMistypedStrictKeyIsReportedAndTheFileKeptAside) {
  const std::string text = R"({"snap": {"gap": "8", "zones": ["halves"]}, "resizeEnabled": false})";
  writeText(file_, text);
  auto s = store();
  test::LogCapture logs;
  Configuration c = s.load();
  EXPECT_EQ(c.snap, SnapConfiguration::defaultValue());
  EXPECT_FALSE(c.resizeEnabled);
  auto app = logs.messages("app");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_NE(app[0].find("snap (the whole section was reset"), std::string::npos) << app[0];

  ASSERT_TRUE(s.save(c).has_value());
  auto copies = keptCopies(folder_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readText(copies[0]), text);
}

TEST_F(FileConfigurationStoreTest, TheCopyOfADamagedFileHoldsNoKey) {
  writeText(file_, R"({"resizeAnchor": "sideways",
    "speechToText": {"api": {"baseURL": "https://a.example.com", "apiKey": "sk-secret", "model": "m"}}})");
  Configuration c = store().load();
  EXPECT_EQ(c.speechToText.api.apiKey, "sk-secret");
  EXPECT_EQ(keys_->items.at("speechToText"), "sk-secret");

  auto copies = keptCopies(folder_);
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = readText(copies[0]);
  EXPECT_EQ(copy.find("sk-secret"), std::string::npos);
  json kept = json::parse(copy);
  EXPECT_EQ(kept.at("resizeAnchor"), "sideways");
  EXPECT_EQ(kept.at("speechToText").at("api").at("baseURL"), "https://a.example.com");
  EXPECT_EQ(readText(file_).find("sk-secret"), std::string::npos);
}

TEST_F(FileConfigurationStoreTest, ResetDeletesFileAndKeys) {
  FileConfigurationStore(keys_, file_).reset();  // nothing there yet: no error

  Configuration c;
  c.moveEnabled = false;
  c.speechToText.api.apiKey = "sk-1";
  c.windowSearch.api.apiKey = "sk-2";
  ASSERT_TRUE(store().save(c).has_value());

  auto s = store();
  auto environment = [](std::string value) {
    return [value](std::string_view name) -> std::optional<std::string> {
      if (name == "ORVANE_RESET") return value;
      return std::nullopt;
    };
  };
  EXPECT_FALSE(FileConfigurationStore::resetIfRequested(s, environment("true")));
  EXPECT_FALSE(FileConfigurationStore::resetIfRequested(s, environment("")));
  EXPECT_FALSE(FileConfigurationStore::resetIfRequested(s, [](std::string_view) { return std::nullopt; }));
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_EQ(keys_->items.size(), 2u);

  EXPECT_TRUE(FileConfigurationStore::resetIfRequested(s, environment("1")));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(keys_->items.empty());
  EXPECT_EQ(store().load(), Configuration::defaultValue());
}

TEST_F(FileConfigurationStoreTest, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
  // A folder where the file should be: the load says so, and every save
  // fails with that reason (which the application shows) and leaves it.
  fs::create_directories(file_);
  {
    auto s = store();
    test::LogCapture logs;
    EXPECT_EQ(s.load(), Configuration::defaultValue());
    EXPECT_EQ(logs.messages("app"),
              std::vector<std::string>{file_.string() + " is a folder; using the default settings; changes cannot be "
                                                        "saved until it is moved away"});
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto saved = s.save(Configuration::defaultValue());
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), ConfigurationStoreError::fileWrite("it is a folder, not a file"));
    }
  }
  auto saved = store().save(Configuration::defaultValue());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, ConfigurationStoreError::Code::fileWrite);
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"config.json"});

  // A plain file where the folder should be.
  FileConfigurationStore blocked(keys_, file_ / "inner" / "config.json");
  fs::remove(file_);
  writeText(file_, "not a folder");
  saved = blocked.save(Configuration::defaultValue());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, ConfigurationStoreError::Code::directory);

  // Text that cannot be written as JSON.
  fs::remove(file_);
  Configuration c;
  c.agent.vlmPlanner.systemPrompt = std::string("bad \xff byte");
  saved = store().save(c);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, ConfigurationStoreError::Code::encoding);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(FileConfigurationStoreTest, ALinkToAFileOfThisUserIsSavedThroughAnyOtherLinkIsReplaced) {
  // What the link leads to, and whether the save writes through it.
  enum class Target { ownFile, otherUsersFile, folder, nothing };
  struct Case {
    std::string name;
    Target target;
    bool throughLink;
  };
  const std::vector<Case> cases = {
      {"a regular file of this user", Target::ownFile, true},
      {"a file of another user", Target::otherUsersFile, false},
      {"a folder", Target::folder, false},
      {"nothing (dangling)", Target::nothing, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_ / "dotfiles");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path linked = root_ / "dotfiles" / "orvane.json";
    fs::create_directories(linked.parent_path());
    Configuration before;
    before.moveEnabled = false;
    switch (row.target) {
      case Target::ownFile: writeText(linked, before.toJSON().dump(2), 0644); break;
      case Target::otherUsersFile:
        writeText(linked, before.toJSON().dump(2), 0644);
        ASSERT_EQ(::chown(linked.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
        break;
      case Target::folder: fs::create_directories(linked); break;
      case Target::nothing: break;
    }
    fs::create_symlink(linked, file_);

    auto s = store();
    (void)s.load();
    Configuration after;
    after.resizeEnabled = false;
    ASSERT_TRUE(s.save(after).has_value());
    EXPECT_EQ(store().load(), after);
    EXPECT_EQ(fs::is_symlink(file_), row.throughLink);
    if (row.throughLink) {
      EXPECT_EQ(Configuration::fromJSON(json::parse(readText(linked))), after);
      EXPECT_EQ(modeOf(linked), 0600u);
      EXPECT_EQ(namesIn(linked.parent_path()), std::vector<std::string>{"orvane.json"}) << "no temporary file left";
    } else if (row.target != Target::nothing) {
      // The link itself was replaced; what it led to is untouched.
      EXPECT_EQ(fs::is_directory(linked), row.target == Target::folder);
      if (row.target == Target::otherUsersFile) EXPECT_EQ(readText(linked), before.toJSON().dump(2));
    }
  }
}

TEST_F(FileConfigurationStoreTest, ADamagedLinkedFileIsKeptAsideBeforeTheSaveReplacesIt) {
  const fs::path linked = root_ / "dotfiles" / "orvane.json";
  writeText(linked, readText(kFixtures / "config-not-json.txt"));
  const std::string before = readText(linked);
  fs::create_directories(folder_);
  fs::create_symlink(linked, file_);
  auto s = store();
  EXPECT_EQ(s.load(), Configuration::defaultValue());
  Configuration c;
  c.moveEnabled = false;
  ASSERT_TRUE(s.save(c).has_value());
  ASSERT_TRUE(fs::is_symlink(file_));
  auto copies = keptCopies(folder_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readText(copies[0]), before);
  EXPECT_EQ(store().load(), c);

  // A save interrupted beside the linked file leaves its temporary there.
  writeText(linked.parent_path() / ".orvane.json.0F8FAD5B-D9CB-469F-A165-70867728950E.tmp", "{", 0600);
  EXPECT_EQ(s.removeStrayTemporaryFiles(), 1u);
  EXPECT_EQ(namesIn(linked.parent_path()), std::vector<std::string>{"orvane.json"});
}

TEST_F(FileConfigurationStoreTest, DefaultLocationFollowsTheXDGConfigHome) {
  auto environment = [](std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
      auto found = values.find(std::string(name));
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  EXPECT_EQ(FileConfigurationStore::defaultFileURL(environment({{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/h"}})),
            fs::path("/x/conf/orvane/config.json"));
  EXPECT_EQ(FileConfigurationStore::defaultFileURL(environment({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
            fs::path("/h/.config/orvane/config.json"));
  EXPECT_EQ(FileConfigurationStore::defaultFileURL(environment({{"HOME", "/h"}})),
            fs::path("/h/.config/orvane/config.json"));
}

// A process killed at any moment of a save leaves the old file or the new
// one, whole, never a part of one and never none.
TEST_F(FileConfigurationStoreTest, KillingASaveNeverLeavesATruncatedOrMissingFile) {
  Configuration first;
  Configuration second;
  second.moveEnabled = false;
  second.windowSearch.describeSystemPrompt = std::string(64 * 1024, 'x');  // a save of many blocks
  ASSERT_TRUE(FileConfigurationStore(nullptr, file_).save(first).has_value());

  std::mt19937 random(12345);
  int sawSecond = 0;
  for (int round = 0; round < 25; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileConfigurationStore saver(nullptr, file_);
      for (unsigned i = 0;; ++i) (void)saver.save(i % 2 == 0 ? second : first);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(fs::exists(file_)) << "round " << round;
    auto parsed = json::parse(readText(file_), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "round " << round << ": truncated file";
    auto decoded = Configuration::fromJSON(parsed);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == first || *decoded == second) << "round " << round;
    if (*decoded == second) ++sawSecond;
  }
  EXPECT_GT(sawSecond, 0) << "the child never finished a save before it was killed";
}

// `depth` arrays, one inside the other.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A deep value used to overflow the stack: in the load's fallback walk (70,000
// levels in snap.zones), or at the first save in the damaged-copy path (50,000
// levels in a phrase list), so the app crashed at every launch. Such a file now
// loads as the defaults, is reported, and is kept aside byte for byte.
TEST_F(FileConfigurationStoreTest, ADeeplyNestedFileLoadsAsTheDefaultsAndIsKeptAsideUntouched) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"snap.zones", R"({"moveEnabled": false, "snap": {"zones": )" + nestedArrays(70'000) + "}}"},
      {"a phrase list", R"({"speechToText": {"api": {"apiKey": "sk-deep"}, "commands": {"leadingFillers": )" +
                            nestedArrays(50'000) + "}}}"},
      {"just over the limit", R"({"snap": {"zones": )" + nestedArrays(512) + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    writeText(file_, c.text);
    auto s = store();
    test::LogCapture logs;
    EXPECT_EQ(s.load(), Configuration::defaultValue());
    auto app = logs.messages("app");
    ASSERT_EQ(app.size(), 1u);
    EXPECT_NE(app[0].find("nested more than 512 levels deep"), std::string::npos) << app[0];
    EXPECT_EQ(readText(file_), c.text);

    Configuration changed;
    changed.resizeEnabled = false;
    ASSERT_TRUE(s.save(changed).has_value());
    auto copies = keptCopies(folder_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readText(copies[0]), c.text);
    EXPECT_EQ(store().load(), changed);
  }
}

TEST_F(FileConfigurationStoreTest, NestingUpToTheLimitIsReadAsBefore) {
  // 510 arrays inside "zones" and the two objects around them: 512 open at
  // most, the limit itself. The zones fall back as any wrong value does.
  writeText(file_, R"({"moveEnabled": false, "snap": {"zones": )" + nestedArrays(510) + "}}");
  test::LogCapture logs;
  Configuration c = store().load();
  EXPECT_FALSE(c.moveEnabled);
  auto app = logs.messages("app");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].find("nested more than"), std::string::npos) << app[0];
}

// A section that fell back to its defaults used to lose the API key written
// in it: never read or moved, and blanked in the kept copy by the next save.
TEST_F(FileConfigurationStoreTest, TheAPIKeyOfASectionThatFallsBackIsKept) {
  struct Case {
    const char* section;
    std::string text;
    std::string key;
  };
  const Case cases[] = {
      {"speechToText", R"({"speechToText": {"api": {"apiKey": "sk-1"}}})", "sk-1"},
      {"windowSearch",
       R"({"windowSearch": {"maxResults": "many", "api": {"baseURL": "https://w.example", "model": "m", "apiKey": "sk-2"}}})",
       "sk-2"},
  };
  const auto keyOf = [](const Configuration& c, std::string_view section) {
    return section == "speechToText" ? c.speechToText.api.apiKey : c.windowSearch.api.apiKey;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Moved to the credential store: the copy may blank it, the store holds it.
    fs::remove_all(folder_);
    keys_ = std::make_shared<FakeCredentialStore>();
    writeText(file_, c.text);
    Configuration loaded = store().load();
    EXPECT_EQ(keyOf(loaded, c.section), c.key);
    EXPECT_EQ(keys_->items[c.section], c.key);
    EXPECT_EQ(keyOf(store().load(), c.section), c.key);

    // Not movable: it stays in the file, and in the kept copy.
    fs::remove_all(folder_);
    keys_ = std::make_shared<FakeCredentialStore>();
    keys_->writeError = CredentialError::locked("locked");
    writeText(file_, c.text);
    auto s = store();
    loaded = s.load();
    EXPECT_EQ(keyOf(loaded, c.section), c.key);
    ASSERT_TRUE(s.save(loaded).has_value());
    EXPECT_NE(readText(file_).find(c.key), std::string::npos);
    auto copies = keptCopies(folder_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(readText(copies[0]).find(c.key), std::string::npos);
    EXPECT_EQ(keyOf(store().load(), c.section), c.key);
  }
}

}  // namespace
}  // namespace orvane
