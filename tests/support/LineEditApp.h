#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "tests/support/ChildProcess.h"

namespace orvane::test {

// The line-edit test program (orvane-test-lineedit): one focused QLineEdit in
// its own window, driven over its standard input and read from what it
// prints. With an accessibility bus active in this process (AccessibilityBus)
// it joins that bus; without one it still takes typed input.
//
//   auto app = LineEditApp::start(display->name(), {.wmClass = "keepassxc"});
//   ASSERT_TRUE(app) << app.error();
//   ASSERT_TRUE(app->set("say hello world"));
//   EXPECT_TRUE(app->waitForText("say hello world!"));
class LineEditApp {
public:
  struct Options {
    std::string title = "Line edit test";
    std::string wmClass{};    // the WM_CLASS class; empty: Qt's default
    std::string wmInstance{};  // the WM_CLASS instance; empty: Qt's default
    std::string text{};       // at start
    bool password = false;    // password echo
    int tickMs = 0;           // > 0: the text changes every tickMs ("tick 1", "tick 2", …)
    int tickTimes = 0;        // that many times; 0: until untick()
    bool accessible = true;   // QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    bool listed = true;       // wait until the EWMH window list shows the window
  };

  // Starts the program on `displayName` and waits until its window is shown
  // (and, with `listed`, shown in the window manager's window list).
  static std::expected<LineEditApp, std::string> start(const std::string& displayName, Options options);
  static std::expected<LineEditApp, std::string> start(const std::string& displayName) {
    return start(displayName, Options{});
  }

  LineEditApp(LineEditApp&&) noexcept = default;
  LineEditApp& operator=(LineEditApp&&) noexcept = default;

  pid_t pid() const { return process_.pid(); }
  // The X window of the line edit (the client window).
  std::uint32_t windowID() const { return windowID_; }
  // The window as the EWMH window list showed it at start (frame, title,
  // pid); nothing without `listed`.
  const std::optional<WindowInfo>& window() const { return window_; }

  // Commands; each waits for the program's answer. False when it does not come.
  bool set(const std::string& text) { return command("set " + text); }
  bool select(int start, int length) { return command("select " + std::to_string(start) + " " + std::to_string(length)); }
  bool caret(int position) { return command("caret " + std::to_string(position)); }
  bool tick(int intervalMs, int times = 0) {
    return command("tick " + std::to_string(intervalMs) + " " + std::to_string(times));
  }
  bool untick() { return command("untick"); }
  bool setPasswordEcho(bool on) { return command(on ? "echo password" : "echo normal"); }
  bool focus() { return command("focus"); }
  bool command(const std::string& line);

  // The text as the program reports it now; nothing when it does not answer.
  std::optional<std::string> text();

  // Reads what the program printed until it reports `text` (at once when that
  // was the last text printed).
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until Return is pressed in the line edit; the text it then held.
  std::optional<std::string> waitForReturn(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The last text printed, and every text printed since the last command.
  const std::string& lastText() const { return lastText_; }
  const std::vector<std::string>& textsSinceCommand() const { return textsSinceCommand_; }
  // The Return presses printed so far (the text each time), oldest first.
  const std::vector<std::string>& returns() const { return returns_; }

private:
  LineEditApp() = default;
  // Reads lines until `stop` accepts one or the deadline passes.
  template <class Stop>
  bool readUntil(Stop stop, std::chrono::milliseconds timeout);

  ChildProcess process_;
  std::uint32_t windowID_ = 0;
  std::optional<WindowInfo> window_;
  std::string lastText_;
  std::vector<std::string> textsSinceCommand_;
  std::vector<std::string> returns_;
  std::optional<std::string> lastValue_;
};

}  // namespace orvane::test
