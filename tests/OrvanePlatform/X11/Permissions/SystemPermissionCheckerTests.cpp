/*
 * Checks which permissions SystemPermissionChecker reports and grants by running it against
 * throwaway Xvfb and sound servers. A test starts the servers it needs, points DISPLAY and
 * PULSE_SERVER at them through ScopedEnvironment, and only then queries the checker. The display
 * side decides accessibility and screen recording, the sound server decides the microphone, so
 * leaving one out shows what depends on it. The environment belongs to the whole process, so these
 * tests must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "OrvanePlatform/X11/Permissions/SystemPermissionChecker.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// An Xvfb of our own, so a test can choose which extensions the server has.
std::unique_ptr<test::XvfbDisplay> startXvfb(std::vector<std::string> extraArguments = {}) {
  test::XvfbDisplay::Options options;
  options.width = 320;
  options.height = 240;
  options.extraArguments = std::move(extraArguments);
  auto display = test::XvfbDisplay::start(options);
  // A gtest ASSERT cannot be used in a function that returns a value; the exception ends the test
  // and is reported as its failure.
  if (!display) throw std::runtime_error(display.error());
  return std::move(*display);
}

// In PulseAudio a null sink brings a monitor source with it, so withSink also decides whether the
// server has a source to list.
std::unique_ptr<test::PulseAudioServer> startPulse(bool withSink) {
  auto server = test::PulseAudioServer::start(withSink ? test::PulseAudioServer::Sink::null
                                                       : test::PulseAudioServer::Sink::none);
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

// Points this process at the given display and sound server for one test.
class ScopedEnvironment {
public:
  // A nullopt unsets the variable for the test instead of leaving the inherited value in place.
  // Create this after the servers: it is then destroyed first, and the old values are back before
  // the servers go away.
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
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Name and earlier value; nullopt records that the variable was not set, which the destructor
  // restores by unsetting it rather than setting it empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A socket path that does not exist makes the connection fail. Unsetting PULSE_SERVER would not
// do, as the client library would then look for the user's default server.
const std::string nowhere = "unix:/nonexistent/orvane-no-pulse";

TEST(SystemPermissionChecker, EverythingGrantedOnAWorkingDesktop) {
  auto display = startXvfb();
  auto pulse = startPulse(/*withSink=*/true);
  ScopedEnvironment environment(display->name(), pulse->address());

  SystemPermissionChecker checker;
  EXPECT_EQ(checker.current(),
            (PermissionStatus{Permission::accessibility, Permission::microphone, Permission::screenRecording}));
  EXPECT_TRUE(checker.requestAccessibility());

  // Capturing starts after the calls above, so the exact list below holds only what the three
  // requests log.
  test::LogCapture logs;
  EXPECT_TRUE(checker.request(Permission::accessibility));
  EXPECT_TRUE(checker.request(Permission::microphone));
  EXPECT_TRUE(checker.request(Permission::screenRecording));
  EXPECT_EQ(logs.messages("permissions"),
            (std::vector<std::string>{
                "request(accessibility): trusted=true → showing prompt if untrusted",
                "request(accessibility): result=true",
                "request(microphone): preStatus=authorized → asking the sound server for its sources",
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
  // Six messages here against five when everything is granted: without a display the screen
  // recording preflight fails, so the request goes on to read the root window and logs a result of
  // its own.
  EXPECT_EQ(logs.messages("permissions"),
            (std::vector<std::string>{
                "request(accessibility): trusted=false → showing prompt if untrusted",
                "request(accessibility): result=false",
                "request(microphone): preStatus=denied → asking the sound server for its sources",
                "request(microphone): result granted=false",
                "request(screenRecording): preflight=false → reading the root window",
                "request(screenRecording): result granted=false",
            }));
}

TEST(SystemPermissionChecker, DisplayWithoutXTestGrantsOnlyScreenImages) {
  // The arguments switch the XTEST extension off. Accessibility needs it, while reading the screen
  // works without it.
  auto display = startXvfb({"-extension", "XTEST"});
  ScopedEnvironment environment(display->name(), nowhere);
  SystemPermissionChecker checker;
  EXPECT_EQ(checker.current(), PermissionStatus{Permission::screenRecording});
  EXPECT_FALSE(checker.requestAccessibility());
}

// A server with no source still serves the microphone: dictation stays on,
// so the hot key can say there is no input and records once one is plugged in.
TEST(SystemPermissionChecker, SoundServerWithoutSourceStillServesTheMicrophone) {
  auto pulse = startPulse(/*withSink=*/false);
  ScopedEnvironment environment(std::nullopt, pulse->address());
  SystemPermissionChecker checker;
  EXPECT_TRUE(checker.current().isGranted(Permission::microphone));
  EXPECT_TRUE(checker.request(Permission::microphone));
}

TEST(SystemPermissionChecker, StopRequestEndsAWaitForASilentSoundServer) {
  auto silent = test::SilentSoundServer::start();
  ASSERT_TRUE(silent) << silent.error();
  ScopedEnvironment environment(std::nullopt, (*silent)->address());

  SystemPermissionChecker checker;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.current().isGranted(Permission::microphone));
  auto unstopped = std::chrono::steady_clock::now() - start;
  // No stop token is passed to current(), so the wait has to end through its own timeout; the 500
  // ms allow for scheduling delays.
  EXPECT_LT(unstopped, SystemPermissionChecker::soundServerTimeout + 500ms);

  std::stop_source stop;
  // The 50 ms give the request time to start waiting before the stop arrives. The stop source is
  // declared first, so it outlives the thread that refers to it.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.request(Permission::microphone, stop.get_token()));
  // No allowance is added here: returning before the full timeout shows that the stop request
  // ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, SystemPermissionChecker::soundServerTimeout);
}

}  // namespace
}  // namespace orvane
