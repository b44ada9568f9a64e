#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tests/support/DesktopRootSession.h"

struct wl_display;
struct org_kde_kwin_fake_input;

namespace orvane::test {

// A headless KWin 6 from the desktop root for the KWin backend's tests and
// benchmarks, with what they need beyond the plain session:
//   - a session bus that also takes ANONYMOUS: the fixture's takes only
//     EXTERNAL, whose uid a host process cannot match from outside the
//     session's user namespace (the app, run with inSession, can);
//   - KWin's fake input offered to every client
//     (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1), for a test's own injector;
//   - the root's programs run inside on request (the host's foot is too old
//     for KWin's virtual output, whose physical size it divides by).
class KWinTestSession {
 public:
  static std::expected<std::unique_ptr<KWinTestSession>, std::string> start();
  // One session for the whole binary (started on first use).
  static std::expected<KWinTestSession*, std::string> shared();

  DesktopRootSession& session() { return *session_; }
  // The address of KWin's session bus.
  const std::string& bus() const { return bus_; }
  // How long KWin took until it owned org.kde.KWin.
  std::chrono::milliseconds startupTime() const { return startupTime_; }

  // Runs `command` (a shell line) in the root as the session's user, in the background.
  void spawn(const std::string& command) const;
  // Opens a foot window of the root titled `title` that sizes freely (not by
  // its cells); it closes with closeWindow(title) or the session.
  void openWindow(const std::string& title) const;
  void closeWindow(const std::string& title) const;

 private:
  KWinTestSession() = default;
  std::unique_ptr<DesktopRootSession> session_;
  std::string bus_;
  std::chrono::milliseconds startupTime_{0};
};

// Keys and pointer through KWin's org_kde_kwin_fake_input, as a test's own
// injector (KWinTestSession's KWin offers it to every client).
class KWinFakeInput {
 public:
  static std::expected<std::unique_ptr<KWinFakeInput>, std::string> connect(const std::string& socket);
  ~KWinFakeInput();
  KWinFakeInput(const KWinFakeInput&) = delete;
  KWinFakeInput& operator=(const KWinFakeInput&) = delete;

  void moveTo(double x, double y);
  // A Linux button code (BTN_LEFT, …).
  void button(std::uint32_t code, bool down);
  // Linux key codes (KEY_LEFTMETA, …).
  void press(std::uint32_t key);
  void release(std::uint32_t key);
  // Waits until KWin has handled everything sent so far.
  void sync();

 private:
  KWinFakeInput() = default;
  wl_display* display_ = nullptr;
  org_kde_kwin_fake_input* fake_ = nullptr;
};

}  // namespace orvane::test
