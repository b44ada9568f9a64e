#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "tests/support/ChildProcess.h"

namespace orvane {

// Set by the tests' main for the run inside the session: the session's host folder.
inline constexpr const char* kGnomeShellTestSessionVariable = "ORVANE_GNOME_SHELL_TEST_SESSION";
inline constexpr const char* kGnomeShellTestBusName = "app.orvane.Shell";
// The host pid of the session namespace's first process, for the run inside.
inline constexpr const char* kGnomeShellTestInitVariable = "ORVANE_GNOME_SHELL_TEST_INIT";
// The tests' binary run with this argument is the tray test's Qt program.
inline constexpr const char* kGnomeShellTestTrayArgument = "--orvane-test-tray-icon";

namespace test {

// What a test inside the GNOME Shell session needs: why it cannot run (no
// desktop root; or not inside the session, which the main sees to), the
// Shell's log, a client of the extension with the overview closed, and
// windows of its own.
struct GnomeShellTestSession {
  // Outside the session: starts a GNOME Shell 50 from the desktop root with
  // Orvane's extension installed for this binary and enabled before the
  // Shell starts, runs this binary again inside it with `arguments` (as the
  // session's user, in its pid namespace, where the bus sees its pid, on the
  // host's files) and gives its exit status. The extension answers only the
  // binary it was installed for and learns the caller's pid from the bus,
  // which sees pids only inside the session's pid namespace.
  static int runInside(const std::vector<std::string>& arguments);
  // Why the tests cannot run here; nothing inside the session.
  static std::optional<std::string> unavailable();
  // The session's host folder.
  static std::filesystem::path folder();
  // The Shell's host pid; nothing when it cannot be found.
  static std::optional<pid_t> shellPid();
  // The whole of the Shell's log so far.
  static std::string shellLog();
  // A client of the extension, once the extension answers and the overview
  // the Shell starts in is closed (through the extension's Escape key).
  static std::expected<std::unique_ptr<GnomeShellClient>, std::string> client();
};

bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition);

// A foot window (the host's foot, on the Shell's Wayland socket) with a
// unique title, found among the extension's windows.
class GnomeShellTestWindow {
 public:
  // `command` runs in the terminal (default: a shell that sleeps).
  static std::expected<std::unique_ptr<GnomeShellTestWindow>, std::string> open(
      GnomeShellClient& client, const std::string& title, const std::vector<std::string>& command = {});
  std::uint64_t id() const { return id_; }
  // The window now; nothing once it is gone.
  std::optional<GnomeShellWindow> now() const;
  Rect frame() const;

 private:
  GnomeShellTestWindow() = default;
  GnomeShellClient* client_ = nullptr;
  std::uint64_t id_ = 0;
  ChildProcess process_;
};

}  // namespace test
}  // namespace orvane
