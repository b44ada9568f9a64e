// The X server going away under the real `orvane` binary: the process ends
// at once with exit status 1 and says why, never with a crash or a core, and
// its settings stay as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kSettings = R"({"moveEnabled": false, "resizeEnabled": true})";

// One round's user: HOME and the XDG folders in a temporary folder, the
// welcome already seen, a configuration file of a known content, and a
// folder of its own to run in, where a core would be left.
struct RoundFolders {
  RoundFolders() {
    char pattern[] = "/tmp/orvane-display-loss-XXXXXX";
    root = ::mkdtemp(pattern);
    for (const char* name : {"config/orvane", "config/brevik", "data", "cache", "run", "cwd"}) {
      fs::create_directories(root / name);
    }
    ::chmod((root / "run").c_str(), 0700);
    std::ofstream(root / "config" / "brevik" / "orvane.conf") << "[General]\ncom.brevik.orvane.hasOnboarded=true\n";
    std::ofstream(root / "config" / "orvane" / "config.json") << kSettings;
  }
  ~RoundFolders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::vector<std::string> cores() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root / "cwd", error)) {
      if (entry.path().filename().string().starts_with("core")) found.push_back(entry.path().string());
    }
    return found;
  }

  fs::path root;
};

// `orvane` on `display` with cores allowed (so a crash would leave one in
// the round's folder and mark the wait status), standard error joined to
// the captured output.
std::expected<ChildProcess, std::string> startOrvane(const RoundFolders& user, const std::string& display) {
  ChildProcess::Options options;
  options.argv = {"sh", "-c", "ulimit -c unlimited && cd \"$1\" && exec \"$0\" 2>&1", ORVANE_BINARY,
                  (user.root / "cwd").string()};
  options.environment = {{"HOME", user.root.string()},
                         {"XDG_CONFIG_HOME", (user.root / "config").string()},
                         {"XDG_DATA_HOME", (user.root / "data").string()},
                         {"XDG_CACHE_HOME", (user.root / "cache").string()},
                         {"XDG_RUNTIME_DIR", (user.root / "run").string()},
                         {"DISPLAY", display},
                         {"QT_QPA_PLATFORM", "xcb"},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (user.root / "run" / "no-bus").string()},
                         {"ORVANE_ENABLE_URL_CONTROL", std::nullopt},
                         {"ORVANE_RESET", std::nullopt}};
  options.captureStdout = true;
  return ChildProcess::start(std::move(options));
}

// Reads the child's output until a line holds `text` or `timeout` passes.
bool waitForLine(ChildProcess& child, const std::string& text, std::chrono::milliseconds timeout,
                 std::string& seen) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto line = child.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!line) return false;
    seen += *line + "\n";
    if (line->find(text) != std::string::npos) return true;
  }
  return false;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return std::string("signal ") + strsignal(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : "");
  }
  return "wait status " + std::to_string(status);
}

// The server is killed while the application starts, just after it says it
// launched, and at moments after that: each time the process ends with exit
// status 1 within a few seconds, without a signal or a core.
TEST(DisplayLoss, TheXServerKilledUnderTheAppEndsItWithStatusOneAndNoCore) {
  constexpr int rounds = 10;
  std::mt19937 random(88);
  std::uniform_int_distribution<int> pause(0, 1500);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::XvfbDisplay::Options serverOptions;
    serverOptions.width = 1024;
    serverOptions.height = 768;
    auto server = test::XvfbDisplay::start(serverOptions);
    ASSERT_TRUE(server) << server.error();
    RoundFolders user;
    auto app = startOrvane(user, (*server)->name());
    ASSERT_TRUE(app) << app.error();

    std::string output;
    // Round 0 kills the server while the application is still starting.
    if (round == 0) {
      std::this_thread::sleep_for(300ms);
    } else {
      ASSERT_TRUE(waitForLine(*app, "launched (version", 30s, output)) << output;
      std::this_thread::sleep_for(std::chrono::milliseconds(round == 1 ? 0 : pause(random)));
    }
    ASSERT_EQ(::kill((*server)->serverProcess(), SIGKILL), 0);
    const auto killed = Clock::now();
    const auto status = app->waitForExit(10s);
    ASSERT_TRUE(status) << "still running 10 s after the X server went";
    EXPECT_LT(Clock::now() - killed, 5s);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(*status);
    EXPECT_EQ(user.cores(), std::vector<std::string>{});

    if (auto rest = app->readAll(5s)) output += *rest;
    // Before it launched the toolkit may end it with its own words; after
    // that it is always this line.
    if (round > 0) EXPECT_NE(output.find("was lost; Orvane ends"), std::string::npos) << output;
    EXPECT_EQ(output.find("pure virtual"), std::string::npos) << output;

    std::ifstream file(user.root / "config" / "orvane" / "config.json");
    const auto settings = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(settings.is_object()) << "config.json is damaged";
    EXPECT_EQ(settings.value("moveEnabled", true), false) << settings.dump();
  }
}

}  // namespace
}  // namespace orvane
