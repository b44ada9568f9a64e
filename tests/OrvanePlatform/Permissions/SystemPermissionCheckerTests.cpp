#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "OrvanePlatform/Permissions/SystemPermissionChecker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// An Xvfb of our own, so a test can choose which extensions the server has.
std::unique_ptr<test::XvfbDisplay> startXvfb(std::vector<std::string> extraArguments = {}) {
  test::XvfbDisplay::Options options;
  options.width = 320;
  options.height = 240;
  options.extraArguments = std::move(extraArguments);
  auto display = test::XvfbDisplay::start(options);
  if (!display) throw std::runtime_error(display.error());
  return std::move(*display);
}

bool socketAccepts(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A PulseAudio daemon on a socket of its own, with a null sink (whose monitor
// is a source) or with nothing to record from.
struct SoundServer {
  std::filesystem::path folder;
  ChildProcess process;
  std::string address;

  ~SoundServer() {
    process.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

std::unique_ptr<SoundServer> startPulse(bool withSink) {
  auto server = std::make_unique<SoundServer>();
  char pattern[] = "/tmp/orvane-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  server->folder = pattern;
  ::chmod(pattern, 0700);
  std::string socket = (server->folder / "native").string();
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                                   "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  if (withSink) argv.push_back("--load=module-null-sink sink_name=vsink");
  auto child = ChildProcess::start(argv, {{"XDG_RUNTIME_DIR", server->folder.string()},
                                          {"HOME", server->folder.string()},
                                          {"PULSE_STATE_PATH", (server->folder / "state").string()}});
  if (!child) throw std::runtime_error("pulseaudio did not start: " + child.error());
  server->process = std::move(*child);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!socketAccepts(socket)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio never listened");
    if (server->process.waitForExit(0ms)) throw std::runtime_error("pulseaudio exited at start");
    std::this_thread::sleep_for(20ms);
  }
  server->address = "unix:" + socket;
  return server;
}

// Points this process at the given display and sound server for one test.
class ScopedEnvironment {
public:
  ScopedEnvironment(std::optional<std::string> display, std::optional<std::string> pulse) {
    save("DISPLAY", display);
    save("PULSE_SERVER", pulse);
  }
  ~ScopedEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

private:
  void save(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string nowhere = "unix:/nonexistent/orvane-no-pulse";

TEST(SystemPermissionChecker, EverythingGrantedOnAWorkingDesktop) {
  auto display = startXvfb();
  auto pulse = startPulse(/*withSink=*/true);
  ScopedEnvironment environment(display->name(), pulse->address);

  SystemPermissionChecker checker;
  EXPECT_EQ(checker.current(),
            (PermissionStatus{Permission::accessibility, Permission::microphone, Permission::screenRecording}));
  EXPECT_TRUE(checker.requestAccessibility());

  test::LogCapture logs;
  EXPECT_TRUE(checker.request(Permission::accessibility));
  EXPECT_TRUE(checker.request(Permission::microphone));
  EXPECT_TRUE(checker.request(Permission::screenRecording));
  EXPECT_EQ(logs.messages("permissions"),
            (std::vector<std::string>{
                "request(accessibility): trusted=true → showing prompt if untrusted",
                "request(accessibility): result=true",
                "request(microphone): preStatus=authorized → calling AVCaptureDevice.requestAccess",
                "request(microphone): result granted=true",
                "request(screenRecording): preflight=true → already granted",
            }));
}

TEST(SystemPermissionChecker, NothingGrantedWithoutDisplayOrSoundServer) {
  ScopedEnvironment environment(std::nullopt, nowhere);
  SystemPermissionChecker checker;
  EXPECT_EQ(checker.current(), PermissionStatus{});
  EXPECT_FALSE(checker.requestAccessibility());

  test::LogCapture logs;
  EXPECT_FALSE(checker.request(Permission::accessibility));
  EXPECT_FALSE(checker.request(Permission::microphone));
  EXPECT_FALSE(checker.request(Permission::screenRecording));
  EXPECT_EQ(logs.messages("permissions"),
            (std::vector<std::string>{
                "request(accessibility): trusted=false → showing prompt if untrusted",
                "request(accessibility): result=false",
                "request(microphone): preStatus=denied → calling AVCaptureDevice.requestAccess",
                "request(microphone): result granted=false",
                "request(screenRecording): preflight=false → calling CGRequestScreenCaptureAccess",
                "request(screenRecording): result granted=false",
            }));
}

TEST(SystemPermissionChecker, DisplayWithoutXTestGrantsOnlyScreenImages) {
  auto display = startXvfb({"-extension", "XTEST"});
  ScopedEnvironment environment(display->name(), nowhere);
  SystemPermissionChecker checker;
  EXPECT_EQ(checker.current(), PermissionStatus{Permission::screenRecording});
  EXPECT_FALSE(checker.requestAccessibility());
}

TEST(SystemPermissionChecker, SoundServerWithoutSourceIsNoMicrophone) {
  auto pulse = startPulse(/*withSink=*/false);
  ScopedEnvironment environment(std::nullopt, pulse->address);
  SystemPermissionChecker checker;
  EXPECT_FALSE(checker.current().isGranted(Permission::microphone));
}

TEST(SystemPermissionChecker, StopRequestEndsAWaitForASilentSoundServer) {
  // A socket that accepts but never speaks keeps the connection pending.
  char pattern[] = "/tmp/orvane-mute-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/native";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ScopedEnvironment environment(std::nullopt, "unix:" + path);

  SystemPermissionChecker checker;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.current().isGranted(Permission::microphone));
  auto unstopped = std::chrono::steady_clock::now() - start;
  EXPECT_LT(unstopped, SystemPermissionChecker::soundServerTimeout + 500ms);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.request(Permission::microphone, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, SystemPermissionChecker::soundServerTimeout);

  ::close(listener);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace orvane
