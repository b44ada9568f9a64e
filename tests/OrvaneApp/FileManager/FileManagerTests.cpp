// Reveal the models directory and open the configuration file, against a
// file-manager service of the test's own on the private session bus this
// binary runs under (dbus-run-session), and without it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The bus this binary runs on, read before the Qt test application clears it.
const std::string& privateBus() {
  // The variable is read once, at the first call, and the copy is kept in the static. That first
  // call has to come before menuTestApplication(); the empty check in SetUpTestSuite makes sure of
  // it. An unset variable becomes an empty string, because a std::string must not be built from a
  // null pointer.
  static const std::string address = [] {
    const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return std::string(value ? value : "");
  }();
  return address;
}

// org.freedesktop.FileManager1 as far as the shell uses it: records each call.
class FakeFileManager final : public QDBusVirtualObject {
public:
  QString introspect(const QString&) const override {
    return "<interface name=\"org.freedesktop.FileManager1\">"
           "<method name=\"ShowFolders\"><arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
           "<method name=\"ShowItems\"><arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
           "</interface>";
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.FileManager1") return false;
    std::string call = message.member().toStdString();
    const auto arguments = message.arguments();
    if (!arguments.isEmpty()) {
      for (const QString& uri : arguments[0].toStringList()) call += " " + uri.toStdString();
    }
    // The call is noted before the reply goes out, so a caller that has its answer can count on
    // the entry being there.
    calls.push_back(call);
    connection.send(message.createReply());
    return true;
  }
  std::vector<std::string> calls;
};

class FileManagerTest : public ::testing::Test {
protected:
  // The order matters: privateBus() first stores the address, then the application is made, then
  // the stored address goes back into the environment for the tests that follow.
  static void SetUpTestSuite() {
    ASSERT_FALSE(privateBus().empty()) << "run this test under dbus-run-session";
    ASSERT_NE(test::menuTestApplication(), nullptr);
    // The Qt test application clears the bus address; the shell's calls here need it.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", privateBus().c_str(), 1);
  }

  // The process id in the folder name keeps runs at the same time apart. The whole orvane-fm
  // folder is removed, two levels above config.json, so each test starts without a configuration
  // file.
  void SetUp() override {
    configFile = fs::temp_directory_path() / ("orvane-fm-" + std::to_string(::getpid())) / "orvane" / "config.json";
    fs::remove_all(configFile.parent_path().parent_path());
    options.configurationFile = configFile;
    options.store = std::make_shared<FileConfigurationStore>(nullptr, configFile);
  }
  void TearDown() override { fs::remove_all(configFile.parent_path().parent_path()); }

  static std::string uri(const fs::path& path) { return "file://" + path.string(); }

  fs::path configFile;
  test::CoordinatorOptions options;
};

TEST_F(FileManagerTest, TheFileManagerServiceShowsTheFolderAndTheFile) {
  auto bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  FakeFileManager fileManager;
  // The object is registered before the service name, so whoever finds the name on the bus also
  // finds an object behind it.
  ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
  ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

  test::CoordinatorHarness h({}, options);
  ASSERT_FALSE(fs::exists(configFile));
  h->revealModelsDirectory();
  h->openConfigFile();
  EXPECT_TRUE(fs::is_directory(ModelStorage::directory()));
  // Opening a file that did not exist wrote the defaults first.
  ASSERT_TRUE(fs::exists(configFile));
  std::ifstream saved(configFile);
  std::string text{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("moveEnabled"), std::string::npos);
  // The whole list is compared, so an extra call, a missing one or another order fails. The models
  // directory goes through ShowFolders, the configuration file through ShowItems.
  EXPECT_EQ(fileManager.calls, (std::vector<std::string>{"ShowFolders " + uri(ModelStorage::directory()),
                                                         "ShowItems " + uri(configFile)}));
  // sessionBus() is one connection shared by the process, so the name would outlive this test and
  // the test without the service would still find it.
  bus.unregisterService("org.freedesktop.FileManager1");
  bus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(FileManagerTest, WithoutTheServiceTheDesktopOpenerGetsTheFolder) {
  // A recording xdg-open first on PATH.
  const fs::path bin = configFile.parent_path().parent_path() / "bin";
  const fs::path record = configFile.parent_path().parent_path() / "opened";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "xdg-open");
    // The script appends one line for each call, so the second call does not overwrite the first.
    script << "#!/bin/sh\necho \"$1\" >> '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Copied into a string, since the pointer from getenv may not stay valid once setenv changes
  // PATH.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

  test::CoordinatorHarness h({}, options);
  h->revealModelsDirectory();
  h->openConfigFile();
  // Reads the record afresh on each call. While the file does not exist yet, getline fails at once
  // and the list is empty.
  auto opened = [&] {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // The opener is a process of its own and may write its line after openConfigFile() has returned,
  // hence the wait. PATH is put back only afterwards, so the script can still be found during it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (opened().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    h.pump();
    std::this_thread::sleep_for(10ms);
  }
  ::setenv("PATH", oldPath.c_str(), 1);
  // For the configuration file the opener gets the folder that holds it, not config.json itself.
  EXPECT_EQ(opened(), (std::vector<std::string>{uri(ModelStorage::directory()), uri(configFile.parent_path())}));
}

}  // namespace
}  // namespace orvane
