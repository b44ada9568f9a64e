/*
 * Brings up a GNOME Shell with the extension staged into it, runs the test binary again in that
 * session, and gives the second run its helpers. The two runs share no memory: the outer one
 * passes the session's folder and first pid in two environment variables, from which folder(),
 * shellLog() and shellPid() work. In the inner run a client comes first, because a
 * GnomeShellTestWindow makes its calls through one. Waits on the Shell's state poll through
 * waitUntil.
 */
#include "tests/Integration/GnomeShellTestSession.h"

#include <sys/wait.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "OrvanePlatform/GnomeShell/GnomeShellExtension.h"
#include "tests/support/DesktopRootSession.h"

namespace orvane::test {

using namespace std::chrono_literals;

namespace {

// A shell line that writes `file` as it is, wherever the line runs.
std::string writeLine(const std::filesystem::path& file, const std::filesystem::path& target) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr const char* end = "ORVANE_STAGED_FILE_END";
  // The quoted marker keeps the shell from expanding $ or backticks in the text, while the double
  // quotes round the target let $HOME expand where the line runs. The marker must stand on a line
  // of its own, so a file without a final newline gains one, and no line of the file may equal the
  // marker.
  return "cat > \"" + target.string() + "\" <<'" + end + "'\n" + text + (text.ends_with('\n') ? "" : "\n") + end;
}

}  // namespace

int GnomeShellTestSession::runInside(const std::vector<std::string>& arguments) {
  // The resolved path serves both as the program the extension is installed for and as the one
  // started inside, so the two agree however the tests were called.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  char pattern[] = "/tmp/orvane-gnome-extension.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::cerr << "cannot make a folder for the extension under /tmp\n";
    return 1;
  }
  const std::filesystem::path staging = pattern;
  // mkdtemp makes the folder with mode 0700; this widens it to 0755.
  std::filesystem::permissions(staging, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  auto installed = installGnomeShellExtension(ORVANE_GNOME_SHELL_EXTENSION_SOURCE, staging, self);
  if (!installed) {
    std::cerr << "cannot stage the extension: " << installed.error().message << "\n";
    return 1;
  }
  DesktopRootSession::Options options;
  options.compositor = DesktopRootSession::Compositor::gnomeShell;
  // The Shell's /tmp is its own: the staged copy goes in as the prelude's text.
  const std::filesystem::path target =
      std::filesystem::path("$HOME/.local/share/gnome-shell/extensions") / kGnomeShellExtensionUuid;
  // $HOME stays literal on the host and is expanded by the session's shell. The folder has to
  // exist before the lines that write into it.
  options.prelude = {"mkdir -p \"" + target.string() + "\""};
  for (const auto& file : std::filesystem::directory_iterator(*installed)) {
    options.prelude.push_back(writeLine(file.path(), target / file.path().filename()));
  }
  // The inner single quotes belong to the GVariant string list, the outer double quotes to the
  // shell. This sets the whole list, so no other extension stays enabled through it.
  options.prelude.push_back(std::string("gsettings set org.gnome.shell enabled-extensions \"['") +
                            kGnomeShellExtensionUuid + "']\"");
  options.busName = kGnomeShellTestBusName;
  auto session = DesktopRootSession::start(options);
  std::error_code ignored;
  if (!session) {
    std::filesystem::remove_all(staging, ignored);
    std::cerr << "GNOME Shell did not start with Orvane's extension: " << session.error() << "\n";
    return 1;
  }
  std::cout << "GNOME Shell with Orvane's extension up in " << (*session)->startupTime().count() << " ms\n";
  auto environment = (*session)->clientEnvironment();
  // Finding this variable set, main runs the tests directly instead of starting another session.
  environment.emplace_back(kGnomeShellTestSessionVariable, (*session)->folder().string());
  environment.emplace_back(kGnomeShellTestInitVariable, std::to_string((*session)->namespacePid()));
  std::vector<std::string> argv = {self.string()};
  // The first argument is the program's name, already replaced by the resolved path, so
  // `arguments` must not be empty. The rest, such as --gtest_filter, reach the inner run
  // unchanged.
  argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
  auto child = ChildProcess::start((*session)->inSession(argv), environment);
  if (!child) {
    std::cerr << "cannot run the tests inside the session: " << child.error() << "\n";
    return 1;
  }
  const auto status = child->waitForExit(std::chrono::hours(1));
  // A test run that exits with 3 gives 3; one ended by a signal, or with no status from the wait,
  // gives 1.
  const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : 1;
  if (code != 0) std::cerr << "The end of GNOME Shell's log:\n" << (*session)->logTail(40);
  session->reset();
  std::filesystem::remove_all(staging, ignored);
  return code;
}

// Tries the condition about every 10 ms and once more after the deadline, so even a timeout of 0
// tests it once. The condition's own running time is not cut short.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

std::optional<std::string> GnomeShellTestSession::unavailable() {
  if (auto why = DesktopRootSession::unavailable()) return why;
  if (!std::getenv(kGnomeShellTestSessionVariable)) {
    return std::string("not inside the tests' GNOME Shell session (the tests' main starts it)");
  }
  return std::nullopt;
}

std::filesystem::path GnomeShellTestSession::folder() {
  const char* folder = std::getenv(kGnomeShellTestSessionVariable);
  return folder ? folder : "";
}

std::optional<pid_t> GnomeShellTestSession::shellPid() {
  const char* init = std::getenv(kGnomeShellTestInitVariable);
  if (!init) return std::nullopt;
  // The Shell is a child of the session's first process.
  std::ifstream children(std::string("/proc/") + init + "/task/" + init + "/children");
  // Without a readable children file the loop never runs and the result is nothing. A child that
  // exits meanwhile leaves its name empty and is passed over.
  for (pid_t pid = 0; children >> pid;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    comm >> name;
    if (name == "gnome-shell") return pid;
  }
  return std::nullopt;
}

std::string GnomeShellTestSession::shellLog() {
  std::ifstream in(folder() / "compositor.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::expected<std::unique_ptr<GnomeShellClient>, std::string> GnomeShellTestSession::client() {
  auto client = GnomeShellClient::connect();
  if (!client) return std::unexpected(client.error().message);
  // Declared outside the waits so that the last error is still there for the message.
  std::expected<GnomeShellStatus, GnomeShellError> status = std::unexpected(GnomeShellError::failed("not asked"));
  if (!waitUntil(10s, [&] { return (status = (*client)->status()).has_value(); })) {
    return std::unexpected("the extension does not answer: " + status.error().message);
  }
  // The Shell opens the overview in its startup animation, which may begin
  // after the extension answers (48); Escape closes it once the start is over.
  const bool started = waitUntil(10s, [&] {
    status = (*client)->status();
    return status && !status->startingUp;
  });
  if (!started) return std::unexpected(std::string("the Shell's start never ended"));
  // Each round looks before it presses, so Escape is no longer sent once the overview is reported
  // closed. The 200 ms give the Shell time to act before the next look.
  const bool closed = waitUntil(10s, [&] {
    status = (*client)->status();
    if (status && !status->overviewShown) return true;
    (void)(*client)->key(XKB_KEY_Escape, true);
    (void)(*client)->key(XKB_KEY_Escape, false);
    std::this_thread::sleep_for(200ms);
    return false;
  });
  if (!closed) return std::unexpected(std::string("the overview stays open"));
  // The work area leaves the top bar out once the panel has its size.
  const bool laidOut = waitUntil(5s, [&] {
    auto monitors = (*client)->monitors();
    return monitors && !monitors->empty() && monitors->front().workArea.minY() > 0;
  });
  if (!laidOut) return std::unexpected(std::string("the work area never left the top bar out"));
  return std::move(*client);
}

std::expected<std::unique_ptr<GnomeShellTestWindow>, std::string> GnomeShellTestWindow::open(
    GnomeShellClient& client, const std::string& title, const std::vector<std::string>& command) {
  std::unique_ptr<GnomeShellTestWindow> window(new GnomeShellTestWindow());
  // Only the address is kept: the client must outlive the window.
  window->client_ = &client;
  std::vector<std::string> argv = {"foot", "--log-level=error", "--title", title};
  if (command.empty()) {
    argv.insert(argv.end(), {"sh", "-c", "sleep 600"});
  } else {
    argv.insert(argv.end(), command.begin(), command.end());
  }
  auto child = ChildProcess::start(argv);
  if (!child) return std::unexpected("cannot start foot: " + child.error());
  window->process_ = std::move(*child);
  std::optional<GnomeShellWindow> found;
  const bool mapped = waitUntil(10s, [&] {
    auto windows = client.windows();
    if (!windows) return false;
    for (const auto& w : *windows) {
      // A listed window may not be shown or sized yet, hence the three conditions. The loop does
      // not stop at a match, so with equal titles the last one listed wins; callers add a serial
      // number to keep titles unique.
      if (w.title == title && w.frame.size.width > 0 && w.has(GnomeShellWindow::showing)) found = w;
    }
    return found.has_value();
  });
  if (!mapped) return std::unexpected("the window \"" + title + "\" never appeared among the Shell's windows");
  window->id_ = found->id;
  return window;
}

std::optional<GnomeShellWindow> GnomeShellTestWindow::now() const {
  auto window = client_->window(id_);
  // A failed call and a window that is gone both come out as nothing.
  return window ? *window : std::nullopt;
}

Rect GnomeShellTestWindow::frame() const {
  auto window = now();
  // A missing window gives a default Rect, so polling on an expected frame simply goes on; use
  // now() to tell the cases apart.
  return window ? window->frame : Rect();
}

}  // namespace orvane::test
