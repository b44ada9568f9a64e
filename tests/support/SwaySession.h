#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvanePlatform/Sway/SwayIPC.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopRootSession.h"

namespace orvane::test {

// A private headless sway for the tests of the sway backend: software
// rendering, no input devices, one output HEADLESS-1, swaybar at the top and
// XWayland, in a runtime folder of its own (mode 0700). sway refuses to run as
// root, so as root it runs in a user namespace of its own that maps the test's
// user to uid 1000; clients of the test process reach it as usual. It waits,
// with a deadline, until the IPC socket answers get_version; a sway that cannot
// start is an error that says why (with the end of its log), and the caller
// fails the test.
//
//   auto sway = SwaySession::shared();
//   ASSERT_TRUE(sway) << sway.error();
//   (*sway)->exportAsDefault();   // WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR, DISPLAY
//
// sway dies with the test process (parent-death signal).
//
// With ORVANE_TEST_SWAY=root in the environment every session runs the sway of
// the desktop root (a current release) instead of the host's, through
// DesktopRootSession; clients reach it the same way. Tests then start with
// ORVANE_SKIP_WITHOUT_SWAY(), which skips them, saying why, on a machine
// without the root.
class SwaySession {
 public:
  struct Options {
    int width = 1440;
    int height = 900;
    bool bar = true;
    bool xwayland = true;
    // More configuration lines, such as `for_window [title="^float"] floating enable`.
    std::vector<std::string> extraConfig;
    std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
  };

  static std::expected<std::unique_ptr<SwaySession>, std::string> start(const Options& options);
  // The binary's sway with the default options and windows whose title starts
  // with "float" made floating; started once.
  static std::expected<SwaySession*, std::string> shared();
  // Why the sway these tests ask for cannot run here; nothing when it can.
  static std::optional<std::string> unavailable();
  // True when sessions run the desktop root's sway.
  static bool fromDesktopRoot();

  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;
  ~SwaySession();

  int width() const { return options_.width; }
  int height() const { return options_.height; }
  // The runtime folder holding the sockets.
  const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
  // WAYLAND_DISPLAY's value ("wayland-1") and the socket's whole path.
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  std::string waylandSocket() const { return (runtimeDir_ / waylandDisplay_).string(); }
  // SWAYSOCK's value.
  const std::string& swaySocket() const { return swaySocket_; }
  // XWayland's display (":1"), or empty without XWayland.
  const std::string& xDisplay() const { return xDisplay_; }

  // The variables a client of this session needs, for ChildProcess::Options::environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> clientEnvironment() const;
  // Sets WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR, XDG_SESSION_TYPE and DISPLAY in this process.
  void exportAsDefault() const;

  // A new IPC connection; fails the caller's expectations with the reason when none.
  std::expected<std::unique_ptr<SwayIPC>, std::string> ipc() const;
  // Runs a command list over IPC; the error names the command and sway's answer.
  std::expected<void, std::string> command(const std::string& command) const;

  // The end of sway's log, for failure messages.
  std::string logTail(std::size_t lines = 20) const;

 private:
  SwaySession() = default;

  Options options_;
  std::filesystem::path folder_;
  std::filesystem::path runtimeDir_;
  std::string waylandDisplay_;
  std::string swaySocket_;
  std::string xDisplay_;
  ChildProcess sway_;
  std::unique_ptr<DesktopRootSession> root_;
};

// Skips the calling test (or suite set-up) when unavailable() says why.
#define ORVANE_SKIP_WITHOUT_SWAY()                                                \
  do {                                                                            \
    if (auto orvaneSwayMissing = ::orvane::test::SwaySession::unavailable()) {    \
      GTEST_SKIP() << *orvaneSwayMissing;                                         \
    }                                                                             \
  } while (false)

}  // namespace orvane::test
