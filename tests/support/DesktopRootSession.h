#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace orvane::test {

// A compositor of a current desktop (KWin 6, GNOME Shell, sway from the
// Debian testing root that scripts/setup-deps makes), started headless for a
// test. It runs as uid 1000 in namespaces of its own: a user namespace that
// maps uid 1000 to the test's user, a private mount namespace whose root is
// the desktop root (with the host's /dev and /sys bound in) and, for KWin and
// GNOME Shell, a pid namespace with a fresh /proc and a /tmp of its own. Its
// runtime folder, home and session bus live in a host folder under /tmp, at
// the same paths inside and out, so the test process reaches the Wayland
// socket and the bus directly.
//
// sway gets no pid namespace: it then sees the pids of the host's clients, as
// the tests of the sway backend expect (window rules by pid, windows found by
// their client's pid), and shares the host's /tmp, where its XWayland's lock
// names a pid the host knows.
//
//   if (auto why = DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
//   auto kwin = DesktopRootSession::start({.compositor = DesktopRootSession::Compositor::kwin});
//   ASSERT_TRUE(kwin) << kwin.error();
//
// The session's first process is a small script that ends when the test
// process closes its standard input (or dies) or when the compositor exits;
// in a pid namespace the kernel then ends every process of the namespace,
// KWin included, which outlives a parent's death otherwise; without one the
// script ends the compositor and the bus itself.
class DesktopRootSession {
 public:
  enum class Compositor { kwin, gnomeShell, sway };

  struct Options {
    Compositor compositor = Compositor::kwin;
    int width = 1440;
    int height = 900;
    // sway only: the configuration file's text (the output line is added).
    std::string swayConfig;
    // Shell lines run inside, as the session's user, after the session bus is
    // up and before the compositor starts (gsettings, a PipeWire daemon...).
    std::vector<std::string> prelude;
    // More variables for the compositor's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Also waits until this name is owned on the session bus ("org.kde.KWin").
    std::string busName;
    std::chrono::milliseconds startTimeout = std::chrono::seconds(60);
  };

  // Why no session can start on this machine (no desktop root, or
  // ORVANE_TEST_DESKTOPS=none), for a skip that says so; nothing when one can.
  static std::optional<std::string> unavailable();
  // The desktop root's folder (which need not exist).
  static std::filesystem::path rootFolder();

  static std::expected<std::unique_ptr<DesktopRootSession>, std::string> start(const Options& options);

  DesktopRootSession(const DesktopRootSession&) = delete;
  DesktopRootSession& operator=(const DesktopRootSession&) = delete;
  ~DesktopRootSession();

  int width() const { return options_.width; }
  int height() const { return options_.height; }
  // The host folder of the session (log, scripts, home, runtime folder).
  const std::filesystem::path& folder() const { return folder_; }
  // XDG_RUNTIME_DIR inside and out.
  const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
  // The session user's home inside and out.
  const std::filesystem::path& home() const { return home_; }
  // WAYLAND_DISPLAY's value ("wayland-0") and the socket's whole path.
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  std::string waylandSocket() const { return (runtimeDir_ / waylandDisplay_).string(); }
  // DBUS_SESSION_BUS_ADDRESS's value.
  std::string sessionBusAddress() const { return "unix:path=" + (runtimeDir_ / "bus").string(); }
  // How long the compositor took from its start to a Wayland round trip (and
  // the bus name, when one was asked for).
  std::chrono::milliseconds startupTime() const { return startupTime_; }
  // The host pid of the session's first process.
  pid_t namespacePid() const { return init_; }
  // True when the session has a pid namespace of its own.
  bool ownPidNamespace() const;

  // The variables a client of this session needs, for ChildProcess::Options::environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> clientEnvironment() const;
  // Sets them in this process.
  void exportAsDefault() const;
  // `argv` wrapped so it runs on the host's files but as the session's user
  // and in the session's pid namespace: the compositor then sees the client's
  // real pid and executable (KWin's and the Shell's checks of a caller read
  // them), and libdbus clients authenticate to the session bus.
  std::vector<std::string> inSession(std::vector<std::string> argv) const;

  bool running() const;
  // The end of the compositor's log, for failure messages.
  std::string logTail(std::size_t lines = 30) const;

 private:
  DesktopRootSession() = default;
  std::string launchScript() const;

  Options options_;
  std::filesystem::path folder_;
  std::filesystem::path runtimeDir_;
  std::filesystem::path home_;
  std::string waylandDisplay_;
  std::chrono::milliseconds startupTime_{0};
  pid_t init_ = -1;
  ChildProcess process_;
};

const char* compositorName(DesktopRootSession::Compositor compositor);

}  // namespace orvane::test
