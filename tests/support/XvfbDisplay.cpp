#include "tests/support/XvfbDisplay.h"

#include <optional>
#include <random>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "OrvanePlatform/X11/EwmhAtoms.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

std::string describeExit(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exited with status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "ended";
}

}  // namespace

std::expected<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start(const Options& options) {
  std::unique_ptr<XvfbDisplay> display(new XvfbDisplay());
  display->options_ = options;
  const auto deadline = Clock::now() + options.startTimeout;

  // Many test binaries start and stop servers at once. With "-displayfd"
  // alone every server would take the lowest free number, and a server
  // shutting down can remove the socket of a new one that just took its
  // number; a random number from a wide range keeps them apart. A taken
  // number makes Xvfb exit at once, and the next attempt tries another.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> displayNumbers(200, 29999);
  std::optional<std::string> number;
  std::string lastFailure = "no attempt";
  for (int attempt = 0; attempt < 20 && !number && Clock::now() < deadline; ++attempt) {
    ChildProcess::Options server;
    // setpriv makes the server die with the test process, even when that is
    // killed (a timeout) before the destructors run. -displayfd 1: Xvfb
    // writes its display number to standard output once it accepts
    // connections.
    server.argv = {"setpriv", "--pdeathsig", "KILL", "Xvfb", ":" + std::to_string(displayNumbers(random)),
                   "-displayfd", "1", "-screen", "0",
                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                   "-nolisten", "tcp", "-noreset"};
    server.argv.insert(server.argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    server.captureStdout = true;
    auto child = ChildProcess::start(server);
    if (!child) return std::unexpected("Xvfb could not be started (" + child.error() + "); scripts/setup-deps installs it");
    display->server_ = std::move(*child);
    auto line = display->server_.readLine(remaining(deadline));
    if (line && !line->empty()) {
      number = std::move(line);
      break;
    }
    // The output ends early when the server gave up; then its status says more.
    const auto status = display->server_.waitForExit(std::chrono::seconds(1));
    lastFailure = status ? describeExit(status) : "no answer within " + std::to_string(options.startTimeout.count()) + " ms";
  }
  if (!number) {
    return std::unexpected("Xvfb reported no display (" + lastFailure +
                           "; its own messages are above; scripts/setup-deps installs xvfb)");
  }
  display->name_ = ":" + *number;
  auto probe = openDisplay(display->name_);
  if (!probe) return std::unexpected("Xvfb reported " + display->name_ + " but it does not answer");
  if (!options.monitors.empty()) {
    if (auto made = defineMonitors(probe->get(), options.monitors); !made) return std::unexpected(made.error());
  }

  if (options.windowManager != WindowManager::none) {
    if (auto started = display->startWindowManager(); !started) return std::unexpected(started.error());
  }
  return display;
}

std::expected<void, std::string> XvfbDisplay::defineMonitors(Display* dpy, const std::vector<Rect>& monitors) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* resources = XRRGetScreenResources(dpy, root);
  const RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
  if (resources) XRRFreeScreenResources(resources);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const bool takesOutput = i == 0 && output != 0;
    XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, takesOutput ? 1 : 0);
    const std::string name = "M" + std::to_string(i);
    monitor->name = XInternAtom(dpy, name.c_str(), False);
    monitor->primary = i == 0;
    monitor->automatic = False;
    monitor->x = int(monitors[i].origin.x);
    monitor->y = int(monitors[i].origin.y);
    monitor->width = int(monitors[i].size.width);
    monitor->height = int(monitors[i].size.height);
    monitor->mwidth = monitor->width * 254 / 960;  // 96 dpi
    monitor->mheight = monitor->height * 254 / 960;
    if (takesOutput) monitor->outputs[0] = output;
    XRRSetMonitor(dpy, root, monitor);
    XRRFreeMonitors(monitor);
  }
  XSync(dpy, False);
  int count = 0;
  XRRMonitorInfo* listed = XRRGetMonitors(dpy, root, True, &count);
  if (listed) XRRFreeMonitors(listed);
  if (count != int(monitors.size())) {
    return std::unexpected("Xvfb lists " + std::to_string(count) + " monitors after defining " +
                           std::to_string(monitors.size()));
  }
  return {};
}

const char* XvfbDisplay::name(WindowManager windowManager) {
  switch (windowManager) {
    case WindowManager::none: return "none";
    case WindowManager::openbox: return "openbox";
    case WindowManager::xfwm4: return "xfwm4";
    case WindowManager::fluxbox: return "fluxbox";
    case WindowManager::i3: return "i3";
  }
  return "unknown";
}

std::expected<void, std::string> XvfbDisplay::startWindowManager() {
  const auto deadline = Clock::now() + options_.startTimeout;
  const std::string manager = name(options_.windowManager);
  // An empty configuration folder (home and XDG configuration) keeps the
  // user's own settings out; the managers then read the system defaults.
  char pattern[] = "/tmp/orvane-wm-XXXXXX";
  if (!mkdtemp(pattern)) return std::unexpected("no temporary folder for " + manager);
  configFolder_ = pattern;

  std::vector<std::string> argv{"setpriv", "--pdeathsig", "KILL"};
  switch (options_.windowManager) {
    case WindowManager::openbox: argv.insert(argv.end(), {"openbox", "--sm-disable"}); break;
    case WindowManager::xfwm4:
      // xfwm4 reads its settings through xfconf, over a session bus, and
      // quits without one: a bus of its own, ending with it.
      argv.insert(argv.end(), {"dbus-run-session", "--", "xfwm4",
                               options_.compositor ? "--compositor=on" : "--compositor=off", "--sm-client-disable"});
      break;
    case WindowManager::fluxbox: argv.insert(argv.end(), {"fluxbox", "-no-slit", "-no-toolbar"}); break;
    case WindowManager::i3: {
      // No bar; the test windows float, as windows a user moves by hand do.
      const std::string config = configFolder_ + "/i3.conf";
      std::FILE* file = std::fopen(config.c_str(), "w");
      if (!file) return std::unexpected("cannot write " + config);
      std::fputs("# i3 config file (v4)\nfont pango:monospace 8\nfocus_follows_mouse no\n"
                 "for_window [class=\"^OrvaneTest$\"] floating enable\n",
                 file);
      std::fclose(file);
      argv.insert(argv.end(), {"i3", "-c", config});
      break;
    }
    case WindowManager::none: return {};
  }

  auto connection = connect();
  if (!connection) return std::unexpected("cannot connect to " + name_);
  Display* dpy = connection.get();
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
  XSync(dpy, False);

  auto child = ChildProcess::start(argv, {{"DISPLAY", name_},
                                          {"XDG_CONFIG_HOME", configFolder_},
                                          {"HOME", configFolder_},
                                          {"XDG_RUNTIME_DIR", configFolder_},
                                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  if (!child) {
    return std::unexpected(manager + " could not be started (" + child.error() + "); scripts/setup-deps installs it");
  }
  windowManager_ = std::move(*child);

  // Ready once the manager names itself on the root and lists what it
  // supports, and then manages a window. openbox announces itself before its
  // start-up is over and drops a map request that arrives meanwhile, so the
  // probe window is mapped again until it is managed.
  const EwmhAtoms atoms = EwmhAtoms::intern(dpy);
  auto pump = [&](long maxMs) {
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, int(std::min<long>(remaining(deadline).count(), maxMs)));
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
    }
  };
  auto failure = [&]() -> std::optional<std::string> {
    if (auto status = windowManager_.waitForExit(std::chrono::milliseconds(0))) {
      return manager + " " + describeExit(status) + " before it managed " + name_;
    }
    if (remaining(deadline).count() == 0) return manager + " did not manage " + name_ + " in time";
    return std::nullopt;
  };
  while (supportingWindowManager(dpy, atoms) == None ||
         !readLongProperty(dpy, DefaultRootWindow(dpy), atoms.netSupported, XA_ATOM)) {
    if (auto error = failure()) return std::unexpected(*error);
    pump(50);
  }
  Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  while (!readLongProperty(dpy, probe, atoms.wmState, atoms.wmState)) {
    if (auto error = failure()) return std::unexpected(*error);
    XUnmapWindow(dpy, probe);
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    const auto retry = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < retry && !readLongProperty(dpy, probe, atoms.wmState, atoms.wmState)) pump(20);
  }
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  return {};
}

XvfbDisplay::~XvfbDisplay() {
  windowManager_.stop();
  server_.stop();
  if (!configFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(configFolder_, ignored);
  }
}

std::expected<XvfbDisplay*, std::string> XvfbDisplay::shared(WindowManager windowManager) {
  static std::mutex mutex;
  static std::map<WindowManager, std::expected<std::unique_ptr<XvfbDisplay>, std::string>> displays;
  std::lock_guard lock(mutex);
  auto it = displays.find(windowManager);
  if (it == displays.end()) {
    Options options;
    options.windowManager = windowManager;
    it = displays.emplace(windowManager, start(options)).first;
  }
  if (!it->second) return std::unexpected(it->second.error());
  return it->second->get();
}

DisplayHandle XvfbDisplay::connect() const {
  auto display = openDisplay(name_);
  return display ? std::move(*display) : DisplayHandle();
}

std::string XvfbDisplay::exportAsDefault() const {
  const char* previous = getenv("DISPLAY");
  std::string old = previous ? previous : "";
  setenv("DISPLAY", name_.c_str(), 1);
  return old;
}

}  // namespace orvane::test
