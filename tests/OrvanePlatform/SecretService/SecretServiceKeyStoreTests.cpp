#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "OrvanePlatform/SecretService/SecretServiceKeyStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// One private keyring for the whole binary: libsecret stays bound to the first
// session bus it connects to.
class SecretServiceKeyStoreLive : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto started = test::KeyringSession::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    session_ = new test::KeyringSession(std::move(*started));
    session_->activate();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // What secret-tool, a client of its own, finds under our schema and section.
  static std::optional<std::string> lookedUpBySecretTool(const std::string& section) {
    test::ChildProcess::Options options;
    options.argv = {"secret-tool", "lookup", "xdg:schema", "com.brevik.orvane.apikey", "section", section};
    options.captureStdout = true;
    auto tool = test::ChildProcess::start(options);
    if (!tool) return std::nullopt;
    std::string output;
    while (auto line = tool->readLine(5s)) output += *line;
    auto status = tool->waitForExit(5s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return output;
  }

  static test::KeyringSession* session_;
};

test::KeyringSession* SecretServiceKeyStoreLive::session_ = nullptr;

// A read as one comparable text: the secret, "<no item>" or the error.
std::string readText(CredentialStoring& store, const std::string& section) {
  auto read = store.read(section);
  if (!read) return "<error: " + read.error().message + ">";
  return read->value_or("<no item>");
}

TEST_F(SecretServiceKeyStoreLive, MissingItemIsNoItemNotAnError) {
  SecretServiceKeyStore store;
  auto read = store.read("speechToText");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, std::nullopt);
  // Deleting what is not there succeeds too.
  EXPECT_TRUE(store.remove("speechToText").has_value());
}

TEST_F(SecretServiceKeyStoreLive, WriteReplaceAndRemoveOneSection) {
  SecretServiceKeyStore store;
  ASSERT_TRUE(store.write("windowSearch", "sk-first").has_value());
  EXPECT_EQ(readText(store, "windowSearch"), "sk-first");
  EXPECT_EQ(lookedUpBySecretTool("windowSearch"), "sk-first");

  ASSERT_TRUE(store.write("windowSearch", "sk-second").has_value());
  EXPECT_EQ(readText(store, "windowSearch"), "sk-second");
  // A fresh store sees what another one wrote: nothing is cached.
  SecretServiceKeyStore other;
  EXPECT_EQ(readText(other, "windowSearch"), "sk-second");

  ASSERT_TRUE(store.remove("windowSearch").has_value());
  EXPECT_EQ(readText(store, "windowSearch"), "<no item>");
  EXPECT_EQ(lookedUpBySecretTool("windowSearch"), std::nullopt);
}

TEST_F(SecretServiceKeyStoreLive, SectionsAreSeparateItems) {
  SecretServiceKeyStore store;
  ASSERT_TRUE(store.write("speechToText", "key-stt").has_value());
  ASSERT_TRUE(store.write("agent.vlmPlanner", "key planner ✓ with spaces").has_value());
  EXPECT_EQ(readText(store, "speechToText"), "key-stt");
  EXPECT_EQ(readText(store, "agent.vlmPlanner"), "key planner ✓ with spaces");
  ASSERT_TRUE(store.remove("speechToText").has_value());
  EXPECT_EQ(readText(store, "speechToText"), "<no item>");
  EXPECT_EQ(readText(store, "agent.vlmPlanner"), "key planner ✓ with spaces");
  ASSERT_TRUE(store.remove("agent.vlmPlanner").has_value());
}

// The configuration file and the keyring together: a key written into the
// file by hand ends up in the keyring and out of the file.
TEST_F(SecretServiceKeyStoreLive, ConfigurationKeysLiveInTheKeyring) {
  char pattern[] = "/tmp/orvane-config-keys-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "config.json";
  std::ofstream(file) << R"({"windowSearch": {"api": {"baseURL": "https://v.example.com/v1", "apiKey": "sk-hand",
                              "model": "vlm"}}})";
  auto keys = std::make_shared<SecretServiceKeyStore>();

  FileConfigurationStore store(keys, file);
  Configuration loaded = store.load();
  EXPECT_EQ(loaded.windowSearch.api.apiKey, "sk-hand");
  EXPECT_EQ(lookedUpBySecretTool("windowSearch"), "sk-hand");
  std::stringstream onDisk;
  onDisk << std::ifstream(file).rdbuf();
  EXPECT_EQ(onDisk.str().find("sk-hand"), std::string::npos);

  EXPECT_EQ(FileConfigurationStore(keys, file).load(), loaded);
  store.reset();
  EXPECT_EQ(lookedUpBySecretTool("windowSearch"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(pattern);
}

// Locks the keyring for good, so it runs last in this suite.
TEST_F(SecretServiceKeyStoreLive, LockedKeyringIsAnErrorNotAnEmptyKey) {
  SecretServiceKeyStore store;
  ASSERT_TRUE(store.write("speechToText", "sk-kept").has_value());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  auto read = store.read("speechToText");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, CredentialError::Code::locked);

  auto written = store.write("speechToText", "sk-new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, CredentialError::Code::locked);

  // A section that has no item is still known to have none.
  auto missing = store.read("windowSearch");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

// Runs in a child process of its own: it needs a process that never saw a
// session bus.
TEST(SecretServiceKeyStoreWithoutService, EveryCallIsUnavailableAndWarnsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-no-bus", 1);
        ::unsetenv("DISPLAY");
        test::LogCapture logs;
        SecretServiceKeyStore first;
        SecretServiceKeyStore second;
        int failures = 0;
        auto unavailable = [&](const auto& result) {
          if (result.has_value() || result.error().code != CredentialError::Code::unavailable) ++failures;
        };
        unavailable(first.read("speechToText"));
        unavailable(first.write("speechToText", "sk"));
        unavailable(first.remove("speechToText"));
        unavailable(second.read("windowSearch"));
        size_t warnings = 0;
        for (const auto& record : logs.records()) {
          if (record.level == spdlog::level::warn &&
              record.message.find("API keys stay in memory for this session") != std::string::npos) {
            ++warnings;
          }
        }
        std::exit(failures == 0 && warnings == 1 ? 0 : 10 + failures * 2 + static_cast<int>(warnings));
      },
      ::testing::ExitedWithCode(0), "");
}

// A Secret Service with no default keyring (gnome-keyring never unlocked, no
// display for the prompt that would create one) used to fail every save while
// an API key was set, so every other change of the session was lost at quit.
// The exit status of the child process that checks it: 0 when all is well.
int saveWithoutDefaultKeyring() {
  auto session = test::KeyringSession::start(test::KeyringSession::Keyrings::withoutLoginKeyring);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 2;
  }
  session->activate();
  char pattern[] = "/tmp/orvane-config-nokeyring-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 3;
  const std::filesystem::path file = std::filesystem::path(pattern) / "config.json";
  auto keys = std::make_shared<SecretServiceKeyStore>();
  std::string failures;
  auto check = [&](bool ok, const char* what) {
    if (!ok) failures += std::string(what) + "; ";
  };
  // The keyring itself refuses the key.
  check(!keys->write("agent.vlmPlanner", "sk-session").has_value(), "the keyring took the key");

  FileConfigurationStore store(keys, file);
  Configuration c = store.load();
  c.moveEnabled = false;
  c.agent.vlmPlanner.api = {"http://127.0.0.1:8080/v1", "sk-session", "planner"};
  const auto started = std::chrono::steady_clock::now();
  auto saved = store.save(c);
  check(saved.has_value(), "the save failed");
  check(std::chrono::steady_clock::now() - started < 10s, "the save took 10 s or more");
  const auto problems = store.keyStorageProblems();
  check(problems.size() == 1 &&
            problems[0].starts_with("the API key for the agent's planner is kept for this session only: "),
        "the key's problem was not named");
  std::stringstream onDisk;
  onDisk << std::ifstream(file).rdbuf();
  check(onDisk.str().find("sk-session") == std::string::npos, "the key reached the file");
  // The next launch has every other change, and no key.
  const Configuration next = FileConfigurationStore(keys, file).load();
  check(!next.moveEnabled, "the other change was lost");
  check(next.agent.vlmPlanner.api.baseURL == "http://127.0.0.1:8080/v1", "the endpoint was lost");
  check(next.agent.vlmPlanner.api.apiKey.empty(), "a key came back");
  std::filesystem::remove_all(pattern);
  if (!failures.empty()) std::fprintf(stderr, "%s\n", failures.c_str());
  return failures.empty() ? 0 : 1;
}

// In a child process: libsecret binds to the first bus it meets.
TEST(SecretServiceKeyStoreWithoutDefaultKeyring, SettingsAreSavedAndTheKeyLastsTheSession) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(saveWithoutDefaultKeyring()), ::testing::ExitedWithCode(0), "");
}


// A session bus of the test's own at a fixed address, and gnome-keyring on it
// with the "login" keyring unlocked, in a home that outlives both, so a bus
// started again at the same place finds the same keyring.
class RestartableKeyringBus {
public:
  RestartableKeyringBus() {
    char pattern[] = "/tmp/orvane-bus-restart-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) home_ = pattern;
    std::filesystem::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);
  }
  ~RestartableKeyringBus() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  std::string address() const { return "unix:path=" + (home_ / "bus").string(); }

  // Starts the bus and the keyring; why not, when they did not come up.
  std::optional<std::string> start() {
    std::error_code ignored;
    // A bus killed leaves its socket file behind.
    std::filesystem::remove(home_ / "bus", ignored);
    test::ChildProcess::Options bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address(), "--print-address=1"};
    bus.captureStdout = true;
    auto busProcess = test::ChildProcess::start(bus);
    if (!busProcess) return "cannot start dbus-daemon: " + busProcess.error();
    bus_ = std::move(*busProcess);
    if (!bus_.readLine(10s)) return "dbus-daemon did not start listening";

    test::ChildProcess::Options keyring;
    keyring.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--replace", "--components=secrets"};
    keyring.environment = environment();
    keyring.pipeStdin = true;
    auto keyringProcess = test::ChildProcess::start(keyring);
    if (!keyringProcess) return "cannot start gnome-keyring-daemon: " + keyringProcess.error();
    keyring_ = std::move(*keyringProcess);
    keyring_.write("orvane-test");
    keyring_.closeStdin();
    for (int attempt = 0; attempt < 200; ++attempt) {
      test::ChildProcess::Options ask;
      ask.argv = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.secrets"};
      ask.environment = environment();
      ask.captureStdout = true;
      auto asked = test::ChildProcess::start(ask);
      if (asked) {
        (void)asked->readAll(5s);
        auto status = asked->waitForExit(5s);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    }
    return "gnome-keyring did not take the Secret Service name";
  }

  // The bus dies as in a crash; the keyring goes with it.
  void kill() {
    if (bus_.running()) ::kill(bus_.pid(), SIGKILL);
    (void)bus_.waitForExit(5s);
    keyring_.stop();
  }

  void stop() {
    keyring_.stop();
    bus_.stop();
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const {
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"DBUS_SESSION_BUS_ADDRESS", address()},
            {"DISPLAY", std::nullopt}};
  }

  std::filesystem::path home_;
  test::ChildProcess bus_;
  test::ChildProcess keyring_;
};

// Runs the default main context for a while: where GLib tells the process
// that its session bus closed (and, left to itself, raises SIGTERM on it).
void runMainContext(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The exit status of the child process that kills the session bus under a
// store: 0 when all is well.
int keyStoreOutlivesTheSessionBus() {
  RestartableKeyringBus session;
  if (auto failed = session.start()) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 2;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
  ::unsetenv("DISPLAY");
  std::string failures;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "; ";
  };
  SecretServiceKeyStore store;
  check(store.write("agent.vlmPlanner", "sk-before").has_value(), "the first write failed");
  check(readText(store, "agent.vlmPlanner") == "sk-before", "the first read failed");
  runMainContext(100ms);

  session.kill();
  // Left to GLib, the process ends here.
  runMainContext(500ms);
  auto gone = store.read("agent.vlmPlanner");
  check(!gone.has_value() && gone.error().code == CredentialError::Code::unavailable,
        "a read without a bus was not unavailable");
  if (!gone) {
    check(!gone.error().message.empty() && gone.error().message.find("unknown error") == std::string::npos,
          "the failure gave no reason: " + gone.error().message);
  }
  check(!store.write("agent.vlmPlanner", "sk-lost").has_value(), "a write without a bus succeeded");

  // A new bus at the same address, a keyring on it: the next calls find the
  // keyring, and the key stored before.
  if (auto failed = session.start()) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 3;
  }
  check(readText(store, "agent.vlmPlanner") == "sk-before",
        "the key stored before was not found again: " + readText(store, "agent.vlmPlanner"));
  check(store.write("agent.vlmPlanner", "sk-after").has_value(), "the write after the restart failed");
  check(readText(store, "agent.vlmPlanner") == "sk-after", "the write after the restart did not stick");
  runMainContext(100ms);
  session.stop();
  runMainContext(300ms);
  if (!failures.empty()) std::fprintf(stderr, "%s\n", failures.c_str());
  return failures.empty() ? 0 : 1;
}

// In a child process: libsecret binds to the first bus it meets, and the
// child is what GLib would end.
TEST(SecretServiceKeyStoreBusRestart, TheSessionBusGoingAwayLeavesTheProcessRunningAndTheKeyringIsFoundAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(keyStoreOutlivesTheSessionBus()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane
