/*
 * Starts a headless sway in a temporary folder, finds its sockets there and hands tests what they
 * need to connect to it. start() writes the configuration, launches either the host's sway or the
 * desktop root's, then waits in turn for IPC, the bar and XWayland, all against one deadline.
 * Later calls rely on the socket names and display found by those waits. An early error return
 * destroys the half-built session, which stops sway and removes the folder, so error texts take
 * the log's end first.
 */
#include "tests/support/SwaySession.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// A file that does not exist yet reads as empty, which lets start() poll for one that sway's child
// process writes.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::expected<std::unique_ptr<SwaySession>, std::string> SwaySession::start(const Options& options) {
  std::unique_ptr<SwaySession> session(new SwaySession());
  session->options_ = options;
  // Shared by all the waits below: with the default 20 s, an IPC socket that takes 5 s leaves 15 s
  // for the bar and XWayland together.
  const auto deadline = Clock::now() + options.startTimeout;

  // mkdtemp replaces the X's in place, so the array must be writable and afterwards holds the
  // folder's real name.
  char pattern[] = "/tmp/orvane-sway.XXXXXX";
  if (!::mkdtemp(pattern)) return std::unexpected(std::string("cannot make a folder for sway under /tmp"));
  session->folder_ = pattern;
  session->runtimeDir_ = session->folder_ / "run";
  std::filesystem::create_directory(session->runtimeDir_);
  ::chmod(session->runtimeDir_.c_str(), 0700);

  std::ofstream config(session->folder_ / "sway.conf");
  config << "output HEADLESS-1 resolution " << options.width << "x" << options.height << " position 0 0\n";
  // XWayland up from the start and kept: started lazily, a newer sway also
  // stops it once its last client has gone, and a test's next X window then
  // waits for a new server on a busy machine.
  config << "xwayland " << (options.xwayland ? "force" : "disable") << "\n";
  // Where the new window goes and what has focus must not depend on a pointer nobody moved.
  config << "focus_follows_mouse no\nmouse_warping none\n";
  if (options.bar) config << "bar {\n  position top\n  status_command while :; do echo orvane-test; sleep 60; done\n}\n";
  for (const std::string& line : options.extraConfig) config << line << "\n";
  // sway runs this with its own environment, so the file receives the display number XWayland was
  // given. start() reads it back further down.
  config << "exec printenv DISPLAY >" << (session->folder_ / "xdisplay").string() << "\n";
  // Closing flushes the text; sway, or the copy made for the root, must find the whole
  // configuration.
  config.close();

  const std::string log = (session->folder_ / "sway.log").string();
  if (fromDesktopRoot()) {
    // The root's sway reads the same configuration; its runtime folder is the
    // session's.
    std::ostringstream text;
    text << readFile(session->folder_ / "sway.conf");
    DesktopRootSession::Options root;
    root.compositor = DesktopRootSession::Compositor::sway;
    root.width = options.width;
    root.height = options.height;
    // The text still names this session's folder for the xdisplay file, so the root's sway has to
    // be able to write to that path.
    root.swayConfig = text.str();
    root.startTimeout = options.startTimeout;
    auto started = DesktopRootSession::start(root);
    if (!started) return std::unexpected("the desktop root's sway: " + started.error());
    session->root_ = std::move(*started);
    std::error_code ignored;
    std::filesystem::remove_all(session->runtimeDir_, ignored);
    // The sockets appear in the root's runtime folder, so the unused one is removed and the search
    // below, like clientEnvironment(), uses the root's.
    session->runtimeDir_ = session->root_->runtimeDir();
  } else {
    // setpriv ties sway to the test process; as root, unshare gives sway a user
    // of its own, since it refuses to run as root.
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "KILL"};
    if (::geteuid() == 0) {
      argv.insert(argv.end(), {"unshare", "--user", "--map-user=1000", "--map-group=1000"});
    }
    // The two strings after the script become $0 and $1, so the paths need no quoting inside it.
    // exec replaces the shell, leaving sway itself as the process that gets the parent-death
    // signal.
    argv.insert(argv.end(), {"sh", "-c", "exec sway -c \"$0\" >\"$1\" 2>&1", (session->folder_ / "sway.conf").string(), log});
    ChildProcess::Options process;
    process.argv = argv;
    // The headless backend and the pixman renderer need neither a screen nor a GPU. The entries
    // without a value are the variables that would point to the session the tests were launched
    // from.
    process.environment = {{"XDG_RUNTIME_DIR", session->runtimeDir_.string()},
                           {"WLR_BACKENDS", "headless"},
                           {"WLR_LIBINPUT_NO_DEVICES", "1"},
                           {"WLR_RENDERER", "pixman"},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SWAYSOCK", std::nullopt},
                           {"DISPLAY", std::nullopt},
                           {"I3SOCK", std::nullopt}};
    auto child = ChildProcess::start(process);
    if (!child) return std::unexpected("sway could not be started (" + child.error() + "); scripts/setup-deps installs it");
    session->sway_ = std::move(*child);
  }

  // The IPC socket appears once sway has read its configuration; the Wayland
  // socket is there before it.
  std::string failure = "no IPC socket";
  while (Clock::now() < deadline) {
    // A sway that has died is reported at once with its log instead of using up the deadline. The
    // zero wait just polls for an exit.
    if (session->root_ ? !session->root_->running()
                       : (!session->sway_.running() || session->sway_.waitForExit(std::chrono::milliseconds(0)))) {
      return std::unexpected("sway exited at start; the end of its log:\n" + session->logTail());
    }
    for (const auto& entry : std::filesystem::directory_iterator(session->runtimeDir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) session->swaySocket_ = entry.path().string();
      // The Wayland socket has a lock file beside it, such as wayland-1.lock for wayland-1, which
      // must not be taken for the display's name.
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) session->waylandDisplay_ = name;
    }
    if (!session->swaySocket_.empty() && !session->waylandDisplay_.empty()) {
      // A socket file can exist before sway serves it, so an answered get_version is what ends the
      // wait. The last reason for failing is kept for the error text.
      auto ipc = SwayIPC::connect(session->swaySocket_);
      if (ipc && (*ipc)->getVersion()) break;
      failure = ipc ? "get_version had no answer" : ipc.error().message;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Also refuses an answer that arrived after the deadline, since the waits below would have no
  // time left.
  if (session->swaySocket_.empty() || session->waylandDisplay_.empty() || Clock::now() >= deadline) {
    return std::unexpected("sway did not answer on its IPC socket within " +
                           std::to_string(options.startTimeout.count()) + " ms (" + failure +
                           "); the end of its log:\n" + session->logTail());
  }
  // The workspace gives up the bar's strip once swaybar has mapped; tests of
  // the work area count on it.
  if (options.bar) {
    bool barUp = false;
    while (Clock::now() < deadline && !barUp) {
      auto ipc = SwayIPC::connect(session->swaySocket_);
      // Without a connection this is a default expected, which holds a null JSON value; is_array()
      // then rejects it and the loop tries again.
      auto workspaces = ipc ? (*ipc)->getWorkspaces() : std::expected<nlohmann::json, SwayError>();
      if (workspaces && workspaces->is_array()) {
        for (const auto& workspace : *workspaces) {
          // On a 900 pixel output, a workspace 880 high means the bar has taken its 20. A missing
          // height falls back to the full output height and so does not count.
          if (workspace["rect"].value("height", options.height) < options.height) barUp = true;
        }
      }
      if (!barUp) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!barUp) return std::unexpected("swaybar did not take its strip of the output; sway's log:\n" + session->logTail());
  }
  if (options.xwayland) {
    while (Clock::now() < deadline && session->xDisplay_.empty()) {
      // The file may be missing or still empty, so an empty result means try again. The trimming
      // turns ":1\n" into ":1", the form DISPLAY takes.
      std::string display = readFile(session->folder_ / "xdisplay");
      while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
      session->xDisplay_ = display;
      if (display.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (session->xDisplay_.empty()) return std::unexpected("sway started without XWayland's display; its log:\n" + session->logTail());
    // The tests' first X window must not wait for the server to come up.
    bool answered = false;
    while (Clock::now() < deadline && !answered) {
      answered = ChildProcess::run({"sh", "-c", "exec xdpyinfo -display \"$0\" >/dev/null 2>&1", session->xDisplay_},
                                   std::chrono::seconds(10)).has_value();
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!answered) return std::unexpected("XWayland (" + session->xDisplay_ + ") did not answer; sway's log:\n" + session->logTail());
  }
  return session;
}

bool SwaySession::fromDesktopRoot() {
  const char* choice = std::getenv("ORVANE_TEST_SWAY");
  return choice && std::string(choice) == "root";
}

// Reports on the desktop root alone. A missing host sway is not a reason to skip here; it shows up
// as an error from start().
std::optional<std::string> SwaySession::unavailable() {
  if (!fromDesktopRoot()) return std::nullopt;
  return DesktopRootSession::unavailable();
}

std::expected<SwaySession*, std::string> SwaySession::shared() {
  static std::mutex mutex;
  // The outer optional records whether a start was tried, the inner expected how it went. A
  // failure is kept, so later callers get the same error without another wait. The returned
  // pointer is borrowed: the session stays here until the process exits.
  static std::optional<std::expected<std::unique_ptr<SwaySession>, std::string>> session;
  std::lock_guard lock(mutex);
  if (!session) {
    Options options;
    options.extraConfig = {"for_window [title=\"^float\"] floating enable"};
    session.emplace(start(options));
  }
  if (!*session) return std::unexpected(session->error());
  return session->value().get();
}

// Both kinds of sway end before the folder goes, because they may still write to the log or the
// display file in it. folder_ is empty when mkdtemp failed, and then there is nothing to remove.
SwaySession::~SwaySession() {
  sway_.stop();
  root_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::pair<std::string, std::optional<std::string>>> SwaySession::clientEnvironment() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
      {"XDG_RUNTIME_DIR", runtimeDir_.string()},
      {"WAYLAND_DISPLAY", waylandDisplay_},
      {"SWAYSOCK", swaySocket_},
      {"XDG_SESSION_TYPE", "wayland"},
  };
  if (xDisplay_.empty()) {
    // DISPLAY is listed without a value rather than left out, so that a client does not inherit
    // the test process's own X display.
    environment.emplace_back("DISPLAY", std::nullopt);
  } else {
    environment.emplace_back("DISPLAY", xDisplay_);
  }
  return environment;
}

// Changes the environment of the whole process, so call it while no other thread may be reading or
// changing it.
void SwaySession::exportAsDefault() const {
  for (const auto& [name, value] : clientEnvironment()) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

std::expected<std::unique_ptr<SwayIPC>, std::string> SwaySession::ipc() const {
  auto ipc = SwayIPC::connect(swaySocket_);
  if (!ipc) return std::unexpected("no IPC connection to the test's sway: " + ipc.error().message);
  return std::move(*ipc);
}

// Opens a connection for this one command and closes it on return, so calls share no IPC state.
std::expected<void, std::string> SwaySession::command(const std::string& command) const {
  auto connection = ipc();
  if (!connection) return std::unexpected(connection.error());
  auto done = (*connection)->runCommand(command);
  if (!done) return std::unexpected("sway refused \"" + command + "\": " + done.error().message);
  return {};
}

std::string SwaySession::logTail(std::size_t lines) const {
  if (root_) return root_->logTail(lines);
  std::ifstream in(folder_ / "sway.log");
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    tail.push_back(line);
    if (tail.size() > lines) tail.pop_front();
  }
  std::string text;
  for (const auto& line : tail) text += line + "\n";
  return text.empty() ? "(empty)\n" : text;
}

}  // namespace orvane::test
