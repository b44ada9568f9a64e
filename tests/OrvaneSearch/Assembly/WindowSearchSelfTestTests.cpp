/*
 * Runs the program at ORVANE_WSSEARCH_PATH as a child process on an Xvfb desktop and checks the
 * lines it prints and the window it leaves active. One display serves the tests of a process,
 * while each test has its own X connection and configuration folder. A test writes the
 * configuration first and then calls run(), which returns the output split into lines. The test's
 * own connection is used to open terminals, set the focus and read the active window.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XtermWindow.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::XvfbDisplay;

// Starts the display on the first call and returns the same pointer afterwards. A failed start is
// remembered too: later calls return null with the stored message instead of trying again. The
// static pointer keeps ownership, so callers must not delete the result.
XvfbDisplay* selfTestDisplay(std::string& failure) {
  static std::unique_ptr<XvfbDisplay> display;
  static std::string startFailure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    XvfbDisplay::Options options;
    options.width = 1440;
    options.height = 900;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    auto started = XvfbDisplay::start(options);
    if (started) {
      display = std::move(*started);
    } else {
      startFailure = started.error();
    }
  }
  failure = startFailure;
  return display.get();
}

// A missing or empty property gives nullopt, which compares unequal to any window number, so a
// caller can poll until the property appears.
std::optional<long> rootProperty(Display* x, const char* name, Atom type) {
  auto values = readLongProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), type);
  if (!values || values->empty()) return std::nullopt;
  return (*values)[0];
}

class WindowSearchSelfTestRun : public ::testing::Test {
protected:
  void SetUp() override {
    std::string failure;
    display_ = selfTestDisplay(failure);
    ASSERT_NE(display_, nullptr) << "Xvfb 1440x900 with openbox did not start: " << failure;
    connection_ = display_->connect();
    ASSERT_TRUE(connection_);
    // The process ID keeps test processes running side by side apart, the counter the tests within
    // one process.
    config_ = std::filesystem::temp_directory_path() /
              ("orvane-wssearch-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    std::filesystem::create_directories(config_ / "orvane");
  }
  void TearDown() override { std::filesystem::remove_all(config_); }

  void writeConfiguration(const std::string& backend) {
    // The backend name goes into the JSON unescaped, so it must hold no quotes or backslashes. The
    // temporary stream closes at the end of the statement, so the file is written before run()
    // starts the child; a second call replaces the first configuration.
    std::ofstream(config_ / "orvane" / "config.json")
        << R"({"windowSearch": {"enabled": true, "describeBackend": ")" << backend << R"("}})";
  }

  std::vector<std::string> run(const std::string& query) {
    auto child = ChildProcess::start({{ORVANE_WSSEARCH_PATH, query},
                                      {{"DISPLAY", display_->name()},
                                       {"XDG_CONFIG_HOME", config_.string()},
                                       {"XDG_CACHE_HOME", (config_ / "cache").string()}},
                                      false,
                                      true});
    EXPECT_TRUE(child.has_value());
    if (!child) return {};
    // Read before waiting: a child whose output fills the pipe would block on writing and not
    // exit.
    auto output = child->readAll(60s);
    EXPECT_EQ(child->waitForExit(30s), 0);
    std::vector<std::string> lines;
    std::string text = output.value_or("");
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b", since start then equals the
    // size. Empty lines in between are kept, and so is a last line without a newline.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  Display* x() { return connection_.get(); }

  XvfbDisplay* display_ = nullptr;
  DisplayHandle connection_;
  std::filesystem::path config_;
  // Static because the framework builds a new fixture object for each test; a plain member would
  // give every test the same folder name.
  static inline int counter_ = 0;
};

TEST_F(WindowSearchSelfTestRun, NoWindowsGiveTwoLines) {
  writeConfiguration("ocrOnly");
  const auto lines = run("anything");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[wssearch] query: \"anything\"  (describeBackend: ocrOnly)",
                       "[wssearch] no results — is screen capture granted and are windows open?"}));
}

TEST_F(WindowSearchSelfTestRun, FindsAndRaisesTheTerminalShowingTheText) {
  const std::vector<std::pair<std::string, std::string>> screens = {
      {"alpha shell", "weather forecast sunny"},   {"bravo shell", "compiling the kernel"},
      {"charlie shell", "merge conflicts remain"}, {"delta shell", "disk usage report"},
      {"echo shell", "music playlist shuffle"}};
  std::vector<std::unique_ptr<test::XtermWindow>> terminals;
  int i = 0;
  for (const auto& [title, text] : screens) {
    auto terminal = test::XtermWindow::start(x(), display_->name(),
                                             {.title = title, .lines = {text}, .x = 20 + 280 * i, .y = 40 + 140 * i});
    ASSERT_TRUE(terminal) << terminal.error();
    terminals.push_back(std::move(*terminal));
    ++i;
  }
  // Give focus to another window first, so the raise is visible.
  XSetInputFocus(x(), terminals[0]->window(), RevertToParent, CurrentTime);
  // Xlib buffers the focus request; XSync sends it and waits until the server has handled it,
  // before the child connects on its own.
  XSync(x(), False);

  for (const std::string backend : {"ocrOnly", "onDeviceVLM"}) {
    SCOPED_TRACE(backend);
    writeConfiguration(backend);
    const auto lines = run("merge conflicts");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "[wssearch] query: \"merge conflicts\"  (describeBackend: " + backend + ")");
    EXPECT_EQ(lines[1].substr(0, 6), "  1. [");
    EXPECT_NE(lines[1].find("] XTerm — charlie shell"), std::string::npos) << lines[1];
    EXPECT_EQ(lines.back(), "[wssearch] raising: XTerm — charlie shell");
    // The window manager may update the property after the child has exited, hence the polling.
    // Index 2 is "charlie shell".
    EXPECT_TRUE(test::waitUntil(x(), 5s, [&] {
      return rootProperty(x(), "_NET_ACTIVE_WINDOW", XA_WINDOW) == long(terminals[2]->window());
    }));
  }

  // A query no window answers lists the windows, says so and raises none:
  // the window raised last stays active.
  writeConfiguration("ocrOnly");
  const auto lines = run("zebra spaceship quantum");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 6), "  1. [");
  std::string listed;
  for (const std::string& line : lines) listed += line + "\n";
  EXPECT_EQ(lines.back(), "[wssearch] no match — no window raised") << listed;
  // That nothing happens cannot be polled for, so a late raise is given time to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rootProperty(x(), "_NET_ACTIVE_WINDOW", XA_WINDOW), long(terminals[2]->window()));
}

}  // namespace
}  // namespace orvane
