/*
 * Runs KWin, GNOME Shell or sway without a screen from a prepared root folder, so that tests can
 * connect to a real compositor. start() writes the configuration and a launch script into a
 * temporary folder, starts the script inside its own namespaces, finds the session's first process
 * and polls until a Wayland socket answers and, if requested, a bus name responds.
 * clientEnvironment() and exportAsDefault() direct clients to the session, while inSession() wraps
 * a command to run in its namespaces. The script lives as long as its input pipe is open, and the
 * destructor ends it by closing that pipe.
 */
#include "tests/support/DesktopRootSession.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, which start() takes as "no child yet".
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Inside single quotes the shell takes everything literally except the quote itself. That one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A variable that is set but empty counts as unset. ORVANE_DEPS_DIR is used as it stands, whereas
// the cache folder gets "orvane-deps" appended: XDG_CACHE_HOME=/c gives /c/orvane-deps.
std::filesystem::path dependencyFolder() {
  if (const char* deps = std::getenv("ORVANE_DEPS_DIR"); deps && *deps) return deps;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return std::filesystem::path(cache) / "orvane-deps";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".cache" / "orvane-deps";
}

// A Wayland round trip on the socket: the compositor has read its
// configuration and serves clients.
bool waylandAnswers(const std::string& socket) {
  wl_display* display = wl_display_connect(socket.c_str());
  if (!display) return false;
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_display_disconnect(display);
  return answered;
}

// gnome-shell aborts at start without a system bus; a private one with no
// policy beyond letting everything through serves the tests.
constexpr const char* kSystemBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
<allow send_type="method_call"/><allow send_type="signal"/><allow send_requested_reply="true" send_type="method_return"/>
<allow send_requested_reply="true" send_type="error"/><allow receive_type="method_call"/><allow receive_type="method_return"/>
<allow receive_type="error"/><allow receive_type="signal"/></policy></busconfig>
)";

}  // namespace

const char* compositorName(DesktopRootSession::Compositor compositor) {
  switch (compositor) {
    case DesktopRootSession::Compositor::kwin: return "KWin";
    case DesktopRootSession::Compositor::gnomeShell: return "GNOME Shell";
    case DesktopRootSession::Compositor::sway: return "sway";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::filesystem::path DesktopRootSession::rootFolder() { return dependencyFolder() / "desktop-root-forky"; }

// Returns the reason why no session can be started, or nothing when one can. The variable is
// looked at first, so "none" wins even when the root is installed.
std::optional<std::string> DesktopRootSession::unavailable() {
  if (const char* choice = std::getenv("ORVANE_TEST_DESKTOPS"); choice && std::string(choice) == "none") {
    return "ORVANE_TEST_DESKTOPS=none: the tests under KWin, GNOME Shell and the newer sway are skipped";
  }
  // The marker file is tested rather than the folder, so a root folder without it counts as
  // absent.
  if (!std::filesystem::exists(rootFolder() / ".complete")) {
    return "no desktop root at " + rootFolder().string() + ": scripts/setup-deps makes it (unless ORVANE_TEST_DESKTOPS=none)";
  }
  return std::nullopt;
}

// The mounts and the pid lookup in start() and the nsenter flags in inSession() all follow this
// answer, so they stay in step.
bool DesktopRootSession::ownPidNamespace() const { return options_.compositor != Compositor::sway; }

// Builds the script run as the session's first process. It moves the pipe from the test to
// descriptor 3 and gives everything else /dev/null as input, so that no other program consumes or
// waits on the pipe. The session bus comes up before the prelude and the compositor, which both
// inherit its address. dbus-daemon prints its address on the first line and its pid on the second,
// and sed picks them apart.
std::string DesktopRootSession::launchScript() const {
  std::ostringstream script;
  script << "#!/bin/bash\n"
            "# The session's first process: the session ends with it.\n"
            "exec 3<&0 </dev/null\n"
            "cd \"$HOME\"\n"
            // mutter refuses to start XWayland unless the socket folder is world-writable and sticky.
            "mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix 2>/dev/null\n"
            "bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path=$XDG_RUNTIME_DIR/bus)\n"
            "export DBUS_SESSION_BUS_ADDRESS=$(echo \"$bus\" | sed -n 1p)\n"
            "busPid=$(echo \"$bus\" | sed -n 2p)\n";
  // Each prelude line goes in unquoted, as shell code of its own.
  for (const std::string& line : options_.prelude) script << line << "\n";
  const std::string size = std::to_string(options_.width) + "x" + std::to_string(options_.height);
  // Each case leaves its last command without a newline, because the redirection and the "&" that
  // follow the switch complete it.
  switch (options_.compositor) {
    case Compositor::kwin:
      // KWin 6 crashes at start with the Plasma session's variables set.
      script << "unset XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION\n"
                "KWIN_COMPOSE=Q kwin_wayland --virtual --width "
             << options_.width << " --height " << options_.height << " --socket wayland-0 --no-lockscreen";
      break;
    case Compositor::gnomeShell:
      // The system bus must be listening before gnome-shell starts, hence the "&&" and the
      // daemon's --fork.
      script << "mkdir -p /run/dbus && dbus-daemon --config-file=" << quoted((folder_ / "system-bus.conf").string())
             << " --fork --nopidfile\n"
                "export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome\n"
                "gnome-shell --headless --virtual-monitor "
             << size << " --wayland-display wayland-0";
      break;
    case Compositor::sway:
      script << "export XDG_CURRENT_DESKTOP=sway WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman\n"
                "sway -c "
             << quoted((folder_ / "sway.conf").string());
      break;
  }
  // `$!` has to be read directly after the compositor is put in the background, before cat becomes
  // the latest job. cat ends when the test closes the pipe, and "wait -n" returns as soon as
  // either cat or the compositor has ended.
  script << " >" << quoted((folder_ / "compositor.log").string()) << " 2>&1 &\n"
         << "compositor=$!\n"
         << "cat <&3 >/dev/null &\n"
            "wait -n\n"
            // Without a pid namespace of its own nothing else ends them.
            "kill -KILL $compositor $busPid 2>/dev/null\n";
  return script.str();
}

// Makes and starts a session, or returns a message with the reason. One deadline covers both the
// search for the first process and the wait for readiness.
std::expected<std::unique_ptr<DesktopRootSession>, std::string> DesktopRootSession::start(const Options& options) {
  if (auto why = unavailable()) return std::unexpected(*why);
  // From here on each failing return destroys the session, which stops what was started and
  // removes the folder.
  std::unique_ptr<DesktopRootSession> session(new DesktopRootSession());
  session->options_ = options;
  const auto started = Clock::now();
  const auto deadline = started + options.startTimeout;

  char pattern[] = "/tmp/orvane-desktop.XXXXXX";
  if (!::mkdtemp(pattern)) return std::unexpected(std::string("cannot make a folder for the session under /tmp"));
  session->folder_ = pattern;
  session->runtimeDir_ = session->folder_ / "run";
  session->home_ = session->folder_ / "home";
  // The modes of new folders depend on the umask, so they are set explicitly below; the runtime
  // folder is for its owner alone.
  std::filesystem::create_directory(session->runtimeDir_);
  std::filesystem::create_directories(session->home_ / ".config");
  ::chmod(session->folder_.c_str(), 0755);
  ::chmod(session->runtimeDir_.c_str(), 0700);

  if (options.compositor == Compositor::sway) {
    std::ofstream config(session->folder_ / "sway.conf");
    // The caller's lines follow the output line, so they can refer to the output or set it anew.
    config << "output HEADLESS-1 resolution " << options.width << "x" << options.height << " position 0 0\n"
           << options.swayConfig << "\n";
  }
  if (options.compositor == Compositor::gnomeShell) {
    std::ofstream(session->folder_ / "system-bus.conf") << kSystemBusConfig;
  }
  {
    // The block closes the stream, so the script is fully written before the shell reads it.
    std::ofstream script(session->folder_ / "launch.sh");
    script << session->launchScript();
  }

  const std::filesystem::path root = rootFolder();
  // Outer namespaces: mounts, and pids where the compositor has its own. As a
  // user other than root, a user namespace where the user is root comes first.
  std::vector<std::string> argv = {"setpriv", "--pdeathsig", "KILL"};
  // Mounting needs privileges that an ordinary user has only as root of a user namespace.
  if (::geteuid() != 0) argv.insert(argv.end(), {"unshare", "--user", "--map-root-user"});
  // The inner script takes the root as $1 and the session folder as $2; after the shift, "$@" is
  // the command to run. With "set -e" a failed mount ends the start instead of running a
  // half-built session.
  std::string inner = "set -e; r=$1; folder=$2; shift 2\nmount --rbind /dev \"$r/dev\"; mount --rbind /sys \"$r/sys\"\n";
  if (session->ownPidNamespace()) {
    // With --kill-child the forked process dies with unshare. As pid 1 of its namespace, it takes
    // everything else in there with it.
    argv.insert(argv.end(), {"unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc=" + (root / "proc").string()});
    // A /tmp of its own, holding only the session's folder: what the
    // compositor's XWayland leaves there names pids of this namespace.
    inner += "mount -t tmpfs -o mode=1777 tmpfs \"$r/tmp\"; mkdir -p \"$r$folder\"; mount --rbind \"$folder\" \"$r$folder\"\n";
  } else {
    argv.insert(argv.end(), {"unshare", "--mount"});
    // Without a pid namespace the host's /proc stays valid, and the shared /tmp already contains
    // the session folder at its usual path.
    inner += "mount --rbind /proc \"$r/proc\"; mount --rbind /tmp \"$r/tmp\"\n";
  }
  // A second user namespace maps the session to uid and gid 1000, so it does not run as root. The
  // session folder has the same path inside and outside the new root, so the paths written into
  // the scripts hold on both sides.
  inner += "exec unshare --user --map-user=1000 --map-group=1000 --root=\"$r\" \"$@\"";
  // The word "session" becomes $0 of the inner shell, which makes the root $1 and the folder $2.
  argv.insert(argv.end(), {"sh", "-c", inner, "session", root.string(), session->folder_.string()});
  // "env -i" starts from nothing, so no variable of the developer's own desktop reaches the
  // compositor.
  std::vector<std::string> environment = {"env",
                                          "-i",
                                          "HOME=" + session->home_.string(),
                                          "USER=orvane",
                                          "LOGNAME=orvane",
                                          "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
                                          "XDG_RUNTIME_DIR=" + session->runtimeDir_.string(),
                                          "XDG_SESSION_TYPE=wayland",
                                          "LANG=C.UTF-8"};
  // These come after the defaults, and env lets a later assignment of the same name win.
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {"bash", (session->folder_ / "launch.sh").string()});

  ChildProcess::Options process;
  process.argv = argv;
  // This pipe is the session's lifeline: while the test holds it open, the cat in the launch
  // script keeps waiting.
  process.pipeStdin = true;
  auto child = ChildProcess::start(process);
  if (!child) return std::unexpected(std::string(compositorName(options.compositor)) + " could not be started: " + child.error());
  session->process_ = std::move(*child);

  // The session's first process is the one the outer unshare forked, or,
  // without a pid namespace, the started process itself.
  if (!session->ownPidNamespace()) session->init_ = session->process_.pid();
  while (Clock::now() < deadline && session->init_ < 0) {
    const std::string children =
        readFile("/proc/" + std::to_string(session->process_.pid()) + "/task/" + std::to_string(session->process_.pid()) + "/children");
    // The kernel lists child pids separated by spaces and stoi stops at the first one, so "4711 "
    // gives 4711.
    if (!children.empty()) session->init_ = std::stoi(children);
    if (session->init_ < 0) {
      // Leaves the search when the process has died; the next loop then reports the exit together
      // with the log.
      if (!session->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Names the step still being waited for, for the timeout message.
  std::string waiting = "no Wayland socket";
  while (Clock::now() < deadline) {
    if (!session->running()) {
      return std::unexpected(std::string(compositorName(options.compositor)) + " exited at start; the end of its log:\n" +
                             session->logTail());
    }
    const std::string socket = (session->runtimeDir_ / "wayland-0").string();
    if (session->waylandDisplay_.empty()) {
      // sway is not told a socket name, so the folder is searched: wayland-0 or wayland-1 is
      // tried, while wayland-0.lock is passed over. A socket that does not answer yet is tried
      // again in the next round.
      for (const auto& entry : std::filesystem::directory_iterator(session->runtimeDir_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock") && waylandAnswers(entry.path().string())) {
          session->waylandDisplay_ = name;
        }
      }
    }
    if (!session->waylandDisplay_.empty()) {
      // Without a bus name to wait for, an answering socket is enough.
      if (options.busName.empty()) break;
      waiting = "the bus name " + options.busName + " is not owned";
      // The address and the name are passed as $0 and $1, so they need no quoting in the command.
      // The 5 s limit one attempt, and a failed ping is repeated until the deadline.
      auto owned = ChildProcess::run(
          session->inSession({"sh", "-c", "exec dbus-send --bus=\"$0\" --print-reply --dest=\"$1\" / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1",
                              session->sessionBusAddress(), options.busName}),
          std::chrono::seconds(5));
      if (owned) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The second condition catches a session whose socket answers but whose bus name did not respond
  // in time.
  if (session->waylandDisplay_.empty() || Clock::now() >= deadline) {
    return std::unexpected(std::string(compositorName(options.compositor)) + " did not start within " +
                           std::to_string(options.startTimeout.count()) + " ms (" + waiting + "); the end of its log:\n" +
                           session->logTail());
  }
  session->startupTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return session;
}

DesktopRootSession::~DesktopRootSession() {
  // Closing the first process's input ends the namespace; the kill makes sure.
  process_.closeStdin();
  if (init_ > 0 && process_.running()) {
    // Up to 100 waits of 20 ms give the session about 2 s to end by itself; waitForExit() stores
    // the status, which makes running() false.
    for (int i = 0; i < 100 && process_.running() && !process_.waitForExit(std::chrono::milliseconds(20)); ++i) {
    }
    // With its own pid namespace init_ is pid 1 in there, so killing it ends every process of the
    // session.
    if (process_.running()) ::kill(init_, SIGKILL);
  }
  // Reaps the process before the folder with its sockets and log is removed.
  process_.stop();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

bool DesktopRootSession::running() const {
  if (!process_.running()) return false;
  // Signal 0 delivers nothing and only tests whether the pid can be signalled. Until init_ is
  // known, the started process alone decides.
  return init_ < 0 || ::kill(init_, 0) == 0;
}

// Uses the form of ChildProcess::Options::environment, where an empty optional removes a variable.
// DISPLAY and the sway and i3 sockets are removed so that a client cannot reach the desktop the
// tests were started from.
std::vector<std::pair<std::string, std::optional<std::string>>> DesktopRootSession::clientEnvironment() const {
  return {
      {"XDG_RUNTIME_DIR", runtimeDir_.string()},
      {"WAYLAND_DISPLAY", waylandDisplay_},
      {"DBUS_SESSION_BUS_ADDRESS", sessionBusAddress()},
      {"XDG_SESSION_TYPE", "wayland"},
      {"DISPLAY", std::nullopt},
      {"SWAYSOCK", std::nullopt},
      {"I3SOCK", std::nullopt},
  };
}

// Changes the environment of the whole test process, which children started later inherit. Nothing
// restores the earlier values.
void DesktopRootSession::exportAsDefault() const {
  for (const auto& [name, value] : clientEnvironment()) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// Needs init_, so it works only after start() has found the first process. --preserve-credentials
// keeps the caller's ids instead of switching to root of the namespace. The mount namespace is not
// entered, so programs and paths are looked up in the test's own file system.
std::vector<std::string> DesktopRootSession::inSession(std::vector<std::string> argv) const {
  std::vector<std::string> wrapped = {"nsenter", "-t", std::to_string(init_), "-U", "--preserve-credentials"};
  if (ownPidNamespace()) wrapped.push_back("-p");
  wrapped.push_back("--");
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::string DesktopRootSession::logTail(std::size_t lines) const {
  std::ifstream in(folder_ / "compositor.log");
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    tail.push_back(line);
    // Dropping from the front keeps no more than `lines` entries while the whole log is read: with
    // a limit of 3, a log of five lines leaves the last three.
    if (tail.size() > lines) tail.pop_front();
  }
  std::string text;
  for (const auto& line : tail) text += line + "\n";
  // A missing log file reads like an empty one.
  return text.empty() ? "(empty)\n" : text;
}

}  // namespace orvane::test
