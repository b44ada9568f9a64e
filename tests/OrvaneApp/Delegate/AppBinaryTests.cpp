// The real `orvane` binary under Xvfb with openbox and trayer: the tray icon,
// one instance per user, termination signals and URL hand-over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneApp/Launch/SingleInstance.h"
#include "OrvaneApp/Launch/URLControl.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

// A user's folders for one test: HOME and the XDG folders inside one
// temporary folder, the welcome already seen.
struct UserFolders {
  UserFolders() {
    char pattern[] = "/tmp/orvane-user-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a literal.
    root = mkdtemp(pattern);
    for (const char* name : {"config", "data", "cache", "run"}) fs::create_directories(root / name);
    // The XDG rules want the runtime folder open to its owner alone, and create_directories
    // applies the ordinary umask.
    chmod((root / "run").c_str(), 0700);
    fs::create_directories(root / "config" / "brevik");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a launch can read it.
    std::ofstream(root / "config" / "brevik" / "orvane.conf") << "[General]\ncom.brevik.orvane.hasOnboarded=true\n";
  }
  ~UserFolders() {
    // The overload with an error code does not throw for a file system error, which matters in a
    // destructor. A folder that cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> environment(const std::string& display) const {
    return {{"HOME", root.string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"DISPLAY", display},
            {"QT_QPA_PLATFORM", "xcb"},
            // No session bus: a bus address that answers nothing keeps GLib
            // from starting one tied to the test display.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "run" / "no-bus").string()},
            {"ORVANE_ENABLE_URL_CONTROL", std::nullopt},
            {"ORVANE_RESET", std::nullopt}};
  }

  fs::path root;
};

// `orvane` with its standard error joined to the captured output.
std::expected<ChildProcess, std::string> startOrvane(const UserFolders& user, const std::string& display,
                                                    std::vector<std::string> arguments = {},
                                                    std::vector<std::pair<std::string, std::optional<std::string>>>
                                                        extra = {}) {
  ChildProcess::Options options;
  // The shell takes the word after the script as $0 and the rest as "$@", so a URL argument
  // reaches the binary unsplit. exec replaces the shell with orvane, so pid() is orvane's own and
  // the signals sent by the tests reach it and not a shell in between.
  options.argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ORVANE_BINARY};
  for (auto& argument : arguments) options.argv.push_back(std::move(argument));
  options.environment = user.environment(display);
  // Extra variables come after the user's own. The XdgOpen test relies on this order: its
  // XDG_DATA_HOME is a second entry for a name that environment has already set.
  for (auto& variable : extra) options.environment.push_back(std::move(variable));
  options.captureStdout = true;
  return ChildProcess::start(std::move(options));
}

// Reads lines until one contains `text`; every line read goes to `seen`.
bool waitForLine(ChildProcess& child, const std::string& text, std::chrono::milliseconds timeout,
                 std::string* seen = nullptr) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The time left is worked out anew for each line, so the timeout bounds the whole search. With
    // 10 s in all and a first line after 4 s, the next read gets about 6 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = child.readLine(left);
    // Getting no line ends the search at once, even if the deadline has not passed.
    if (!line) return false;
    if (seen) *seen += *line + "\n";
    if (line->find(text) != std::string::npos) return true;
  }
  return false;
}

// Gives -1 both when there is no status and when a signal ended the process. A check for 0
// therefore also shows that orvane handled SIGTERM itself and did not die from it.
int exitCode(const std::optional<int>& status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

// Whether a mapped window has this title (WM_NAME).
bool viewableWindowNamed(Display* display, const std::string& title) {
  // Walks the whole window tree from the root, because a window manager usually puts an
  // application's window inside a frame of its own, below the root's direct children.
  std::vector<::Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    ::Window window = pending.back();
    pending.pop_back();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &n)) continue;
    // Children are queued before the name is looked at, so the search also goes through windows
    // without a title. Xlib allocates the child list and the name, and both are given back with
    // XFree.
    for (unsigned i = 0; i < n; ++i) pending.push_back(children[i]);
    if (children) XFree(children);
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) continue;
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes{};
    // IsViewable requires the window and all its ancestors to be mapped, so a window that exists
    // but is hidden does not count.
    if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) return true;
  }
  return false;
}

// Gives each test a fresh tray and fresh user folders. The instance socket lives in those folders,
// so one test's orvane cannot be taken for the running instance of another.
class AppBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = test::qtTestDisplay();
    ASSERT_TRUE(display_);
    connection_ = display_->connect();
    ASSERT_TRUE(connection_);
    // The tray of an earlier test lets go of the tray selection first, so the
    // new tray can take it.
    const Atom selection = XInternAtom(connection_.get(), "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(test::waitUntil(connection_.get(), 10s, [&] {
      return XGetSelectionOwner(connection_.get(), selection) == 0;
    })) << "an earlier tray is still running";
    // setpriv asks the kernel to kill trayer when its parent dies, so a crashed test run leaves no
    // tray holding the selection.
    auto trayer = ChildProcess::start({"setpriv", "--pdeathsig", "KILL", "trayer", "--edge", "top", "--align",
                                       "right", "--widthtype", "request", "--height", "24"},
                                      {{"DISPLAY", display_->name()}});
    ASSERT_TRUE(trayer) << trayer.error();
    trayer_ = std::move(*trayer);
    // Owning the selection is what makes trayer the tray, so waiting for it here means orvane
    // finds one when it starts.
    ASSERT_TRUE(test::waitUntil(connection_.get(), 10s, [&] {
      return XGetSelectionOwner(connection_.get(), selection) != 0;
    })) << "trayer did not take the tray selection";
  }

  // Waits for exactly this many icons, so a count of 0 waits for the last icon to leave.
  bool waitForIcons(int count, std::chrono::milliseconds timeout = 20s) {
    return test::waitUntil(connection_.get(), timeout, [&] { return test::embeddedTrayIcons(connection_.get()) == count; });
  }

  test::XvfbDisplay* display_ = nullptr;
  DisplayHandle connection_;
  ChildProcess trayer_;
  UserFolders user_;
};

TEST_F(AppBinaryTest, OneInstancePerUserWithItsIconInTheTray) {
  auto first = startOrvane(user_, display_->name());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(waitForIcons(1)) << "the icon never reached the tray";

  // The first icon is already up at this point, so it is settled which of the two launches is the
  // running instance.
  auto second = startOrvane(user_, display_->name());
  ASSERT_TRUE(second);
  std::string output;
  EXPECT_TRUE(waitForLine(*second, "Orvane is already running.", 10s, &output)) << output;
  EXPECT_EQ(exitCode(second->waitForExit(10s)), 0);
  EXPECT_EQ(test::embeddedTrayIcons(connection_.get()), 1) << "a second icon appeared";
  // A zero wait only asks for the status; no status means the process is still running.
  EXPECT_FALSE(first->waitForExit(0ms)) << "the first instance ended";
}

TEST_F(AppBinaryTest, TerminationSignalsEndItCleanlyAndFreeTheLock) {
  // Both rounds share the same user folders, so the second launch already depends on the first one
  // having released its lock.
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    auto app = startOrvane(user_, display_->name());
    ASSERT_TRUE(app) << app.error();
    if (!waitForIcons(1)) {
      std::string output;
      // The text is one that no line is expected to hold, so this reads for up to a second just to
      // collect the output for the failure message.
      waitForLine(*app, "\x01", 1s, &output);
      FAIL() << "no icon; orvane said:\n" << output;
    }
    ASSERT_EQ(kill(app->pid(), number), 0);
    const auto status = app->waitForExit(2s);
    ASSERT_TRUE(status) << "still running 2 s after the signal";
    EXPECT_EQ(exitCode(status), 0);
    // Without this wait the next round could count the old icon as its own.
    ASSERT_TRUE(waitForIcons(0));
  }
  // The lock is free at once: the next launch is the running instance.
  auto next = startOrvane(user_, display_->name());
  ASSERT_TRUE(next);
  EXPECT_TRUE(waitForIcons(1));
  kill(next->pid(), SIGTERM);
  EXPECT_EQ(exitCode(next->waitForExit(5s)), 0);
}

TEST_F(AppBinaryTest, AfterAKillTheNextLaunchTakesOverTheStaleSocket) {
  auto killed = startOrvane(user_, display_->name());
  ASSERT_TRUE(killed);
  ASSERT_TRUE(waitForIcons(1));
  ASSERT_TRUE(fs::exists(user_.root / "run" / "orvane" / "instance.sock"));
  // SIGKILL cannot be caught, so no cleanup code runs and the socket file stays on disk.
  kill(killed->pid(), SIGKILL);
  killed->waitForExit(5s);
  ASSERT_TRUE(fs::exists(user_.root / "run" / "orvane" / "instance.sock")) << "the killed instance left its socket";
  ASSERT_TRUE(waitForIcons(0));

  auto next = startOrvane(user_, display_->name());
  ASSERT_TRUE(next);
  ASSERT_TRUE(waitForIcons(1));
  // This launch finds an instance running, hands over its URL and exits with 0. The "drive:" line
  // is then looked for in the output of the receiver, which shows that the socket path left by the
  // killed process works again.
  auto sender = startOrvane(user_, display_->name(), {"orvane://mm/refresh/"});
  ASSERT_TRUE(sender);
  EXPECT_EQ(exitCode(sender->waitForExit(10s)), 0);
  std::string output;
  EXPECT_TRUE(waitForLine(*next, "drive: mm/refresh", 10s, &output)) << output;
  kill(next->pid(), SIGTERM);
  EXPECT_EQ(exitCode(next->waitForExit(5s)), 0);
}

TEST_F(AppBinaryTest, XdgOpenReachesTheRunningInstanceThroughTheInstalledEntry) {
  // `make install`'s desktop entry below a prefix of the test's own, whose
  // bin/orvane is the built binary.
  const fs::path prefix = user_.root / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_symlink(ORVANE_BINARY, prefix / "bin" / "orvane");
  auto install = ChildProcess::start(
      {"cmake", "-DPREFIX=" + prefix.string(), "-DDESTDIR=", "-P", ORVANE_SOURCE_DIR "/OrvaneAgentApp/InstallDesktopEntry.cmake"},
      {{"XDG_CONFIG_HOME", (user_.root / "config").string()}, {"XDG_DATA_HOME", (prefix / "share").string()}});
  ASSERT_TRUE(install) << install.error();
  ASSERT_EQ(exitCode(install->waitForExit(30s)), 0);
  const fs::path entry = prefix / "share" / "applications" / "orvane.desktop";
  ASSERT_TRUE(fs::exists(entry));
  auto validate = ChildProcess::start({"desktop-file-validate", entry.string()});
  ASSERT_TRUE(validate);
  EXPECT_EQ(exitCode(validate->waitForExit(10s)), 0);

  const std::vector<std::pair<std::string, std::optional<std::string>>> data = {
      {"XDG_DATA_HOME", (prefix / "share").string()}};
  auto running = startOrvane(user_, display_->name(), {}, data);
  ASSERT_TRUE(running);
  ASSERT_TRUE(waitForIcons(1));
  ChildProcess::Options open;
  open.argv = {"xdg-open", "orvane://mm/open"};
  open.environment = user_.environment(display_->name());
  open.environment.push_back(data.front());
  auto opener = ChildProcess::start(std::move(open));
  ASSERT_TRUE(opener) << opener.error();
  std::string output;
  EXPECT_TRUE(waitForLine(*running, "drive: mm/open", 20s, &output)) << output;
  EXPECT_EQ(exitCode(opener->waitForExit(20s)), 0);
  // The log line can come before the window is mapped, so the title is polled for.
  EXPECT_TRUE(test::waitUntil(connection_.get(), 10s, [&] { return viewableWindowNamed(connection_.get(), "Orvane Settings"); }))
      << "the Settings window did not show";
  kill(running->pid(), SIGTERM);
  EXPECT_EQ(exitCode(running->waitForExit(5s)), 0);
}

// The running instance in this process, the real binary as the sender.
class URLHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    // The claim uses the same run/orvane folder that send passes on through XDG_RUNTIME_DIR. This
    // process has to be primary, or the binary would have no one to hand its URL to.
    auto guard = InstanceGuard::claim(user_.root / "run" / "orvane");
    ASSERT_TRUE(guard) << guard.error();
    ASSERT_EQ(guard->role(), InstanceGuard::Role::primary);
    guard_.emplace(std::move(*guard));
    // URLs arrive here from the listener and go through URLControl::handle, which calls the inner
    // function only for actions it accepts. A refused URL therefore leaves handled_ empty.
    listener_ = std::make_unique<InstanceListener>(guard_->socketPath(), [this](const std::vector<std::string>& urls) {
      URLControl::handle(urls, [this](const std::string& action, const auto& parameters) {
        handled_.push_back({action, parameters});
      });
    });
    ASSERT_TRUE(listener_->listen());
  }
  // The variable belongs to the whole test process, so it is cleared even when a test stops early.
  void TearDown() override { unsetenv("ORVANE_ENABLE_URL_CONTROL"); }

  // Runs the binary as a later launch with `url`; its exit status.
  int send(const std::string& url, std::optional<std::string> senderGate = std::nullopt) {
    ChildProcess::Options options;
    options.argv = {ORVANE_BINARY, url};
    options.environment = user_.environment(":0");
    options.environment.push_back({"ORVANE_ENABLE_URL_CONTROL", senderGate});
    auto sender = ChildProcess::start(std::move(options));
    if (!sender) return -1;
    std::optional<int> status;
    // The listener lives in this process and needs Qt events to be served, so the child's end is
    // polled with a zero wait inside waitForQt. Blocking in waitForExit would hold up the very
    // hand-over the sender is waiting for.
    test::waitForQt([&] { return (status = sender->waitForExit(0ms)).has_value(); }, 10s);
    return exitCode(status);
  }

  struct Handled {
    std::string action;
    std::map<std::string, std::string> parameters;
    // Lets the vectors of handled actions be compared as a whole, including their order and
    // length.
    bool operator==(const Handled&) const = default;
  };

  UserFolders user_;
  std::optional<InstanceGuard> guard_;
  std::unique_ptr<InstanceListener> listener_;
  std::vector<Handled> handled_;
};

TEST_F(URLHandOverTest, TheReceiverDecidesWithItsOwnEnvironment) {
  const std::string refused =
      "drive: ignoring mm/category — config-mutating URL actions are disabled (set ORVANE_ENABLE_URL_CONTROL=1 for "
      "dev automation)";
  // senderGate is set for the launched binary and receiverGate for this process, so a row can make
  // the two disagree. In the second row the sender has "1" and the receiver nothing, and the
  // action is refused.
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> senderGate;
    std::optional<std::string> receiverGate;
    std::vector<std::string> lines;
    std::vector<Handled> handled;
  };
  // Some rows fix how a URL is parsed: "flag&a=1&a=2" gives an empty value for flag and "2" for a,
  // as the last one wins. "%0A" reaches the handler as a real line feed but is logged as a
  // backslash and an n, so the message stays on one line.
  const std::vector<Case> cases = {
      {"refresh", "orvane://mm/refresh/", std::nullopt, std::nullopt, {"drive: mm/refresh"}, {{"refresh", {}}}},
      {"the sender's gate does not count", "orvane://mm/category?modality=vision", "1", std::nullopt, {refused}, {}},
      {"true refuses", "orvane://mm/category?modality=vision", "1", "true", {refused}, {}},
      {"the receiver's exact 1",
       "orvane://mm/category?modality=vision&category=localAPI",
       std::nullopt,
       "1",
       {"drive: mm/category"},
       {{"category", {{"modality", "vision"}, {"category", "localAPI"}}}}},
      {"a flag and a repeated name", "orvane://mm/refresh?flag&a=1&a=2", std::nullopt, std::nullopt,
       {"drive: mm/refresh"}, {{"refresh", {{"flag", ""}, {"a", "2"}}}}},
      {"another host", "orvane://other/open", std::nullopt, std::nullopt, {}, {}},
      {"an upper-case scheme", "ORVANE://mm/open", std::nullopt, std::nullopt, {}, {}},
      {"a line feed in the action", "orvane://mm/open%0Aforged", std::nullopt, "1", {"drive: mm/open\\nforged"},
       {{"open\nforged", {}}}},
  };
  // One listener serves all the rows, so the gate is set or cleared, the handled actions emptied
  // and a new log capture begun before each URL is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.receiverGate) {
      setenv("ORVANE_ENABLE_URL_CONTROL", c.receiverGate->c_str(), 1);
    } else {
      unsetenv("ORVANE_ENABLE_URL_CONTROL");
    }
    handled_.clear();
    test::LogCapture log;
    // The sender exits with 0 in every row, even for a refused action or another host, so the
    // decision shows only in the receiver's log and handled actions.
    EXPECT_EQ(send(c.url, c.senderGate), 0);
    EXPECT_EQ(log.messages("app"), c.lines);
    EXPECT_EQ(handled_, c.handled);
  }
}

}  // namespace
}  // namespace orvane
