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

}  // namespace
}  // namespace orvane
