#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/ChildProcess.h"

namespace orvane::test {

// A private X server (Xvfb) for the tests of X11 code, optionally with the
// openbox window manager on it. The fixture picks a random display number far
// above the usual ones and lets Xvfb report (-displayfd) once it listens; it
// waits, with deadlines, until the server answers, and until openbox has taken the screen. A server that cannot
// start is an error with a message that says so; the caller fails the test.
//
// Most tests use the shared instances, one per window-manager choice, started
// on first use and stopped when the test binary exits:
//
//   auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
//   ASSERT_TRUE(display) << display.error();
//   auto connection = (*display)->connect();
//
// The servers die with the test process (parent-death signal), so start them
// from a thread that lives as long as the tests, such as the main thread.
class XvfbDisplay {
 public:
  // The window managers the tests run under. openbox is the default one;
  // the others stand for the ways managers differ: xfwm4 reparents into frames
  // it draws itself, fluxbox makes its frames override-redirect and grows a
  // window on _NET_MOVERESIZE_WINDOW, i3 tiles (its test configuration floats
  // the test windows) and publishes neither frame extents nor a work area.
  enum class WindowManager { none, openbox, xfwm4, fluxbox, i3 };

  struct Options {
    int width = 1280;
    int height = 800;
    WindowManager windowManager = WindowManager::none;
    std::chrono::milliseconds startTimeout = std::chrono::seconds(15);
    // Passed on to Xvfb, such as {"-extension", "XTEST"}.
    std::vector<std::string> extraArguments;
    // Monitors made with XRRSetMonitor on the one screen, in this order (the
    // first takes the server's output); empty: the server's own whole-screen
    // monitor.
    std::vector<Rect> monitors;
  };

  static std::expected<std::unique_ptr<XvfbDisplay>, std::string> start(const Options& options);

  // "openbox", "xfwm4", …; "none" without one.
  static const char* name(WindowManager windowManager);

  // The binary's display for `windowManager`, 1280 × 800, started once.
  static std::expected<XvfbDisplay*, std::string> shared(WindowManager windowManager = WindowManager::none);

  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();

  // The display name, such as ":3".
  const std::string& name() const { return name_; }
  // The X server's process, for a test that ends it under its clients.
  pid_t serverProcess() const { return server_.pid(); }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  bool hasWindowManager() const { return options_.windowManager != WindowManager::none; }

  // A new connection (with the product's error handling, see openDisplay).
  DisplayHandle connect() const;

  // Sets $DISPLAY to this display, for code that only reads the environment
  // (Qt). Returns the previous value.
  std::string exportAsDefault() const;

 private:
  XvfbDisplay() = default;
  std::expected<void, std::string> startWindowManager();
  static std::expected<void, std::string> defineMonitors(Display* display, const std::vector<Rect>& monitors);

  Options options_;
  std::string name_;
  std::string configFolder_;
  ChildProcess server_;
  ChildProcess windowManager_;
};

}  // namespace orvane::test
