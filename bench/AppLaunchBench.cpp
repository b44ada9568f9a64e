// The real `orvane` under Xvfb, openbox and trayer: time from exec to the tray
// icon embedded (median over the repetitions), and the CPU time a running
// instance uses while idle for 10 s.
//   build/bench/AppLaunchBench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::ChildProcess;
using orvane::test::XvfbDisplay;

// The display is shared and not owned here; the connection and the trayer process are.
struct Desktop {
  XvfbDisplay* display = nullptr;
  orvane::DisplayHandle connection;
  ChildProcess trayer;
  fs::path home;
};

// Set up on first use and kept for both benchmarks. If setup throws, the static stays
// uninitialised and the next call tries again.
Desktop& desktop() {
  static Desktop d = [] {
    Desktop made;
    auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
    if (!display) throw std::runtime_error(display.error());
    made.display = *display;
    made.connection = made.display->connect();
    auto trayer = ChildProcess::start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                       "--height", "24"},
                                      {{"DISPLAY", made.display->name()}});
    if (!trayer) throw std::runtime_error(trayer.error());
    made.trayer = std::move(*trayer);
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char pattern[] = "/tmp/orvane-bench-XXXXXX";
    made.home = mkdtemp(pattern);
    for (const char* name : {"config/brevik", "data", "cache", "run"}) fs::create_directories(made.home / name);
    // The runtime directory must be accessible to its owner alone under the XDG rules.
    chmod((made.home / "run").c_str(), 0700);
    std::ofstream(made.home / "config" / "brevik" / "orvane.conf")
        << "[General]\ncom.brevik.orvane.hasOnboarded=true\n";
    return made;
  }();
  return d;
}

// Counts icons of any program, so callers must know the tray was empty before they launch.
bool iconEmbedded(Display* display) { return orvane::test::embeddedTrayIcons(display) > 0; }

// Points the app at the temporary home and at a bus socket path that setup never creates, which
// keeps the user's settings and session bus out of the measurement.
std::expected<ChildProcess, std::string> startOrvane(const Desktop& d) {
  return ChildProcess::start({ORVANE_BINARY},
                             {{"HOME", d.home.string()},
                              {"XDG_CONFIG_HOME", (d.home / "config").string()},
                              {"XDG_DATA_HOME", (d.home / "data").string()},
                              {"XDG_CACHE_HOME", (d.home / "cache").string()},
                              {"XDG_RUNTIME_DIR", (d.home / "run").string()},
                              {"DISPLAY", d.display->name()},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d.home / "no-bus").string()}});
}

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name may contain spaces and parentheses, so parsing starts after the last one. In
  // "42 (a b) S 1" the text begins at S, which is field 3 and explains where the loop starts.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  // The kernel reports clock ticks: at 100 per second, 150 ticks are 1.5 s.
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void BM_LaunchToTrayIcon(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    // An icon left from an earlier instance would satisfy the wait below at once and give a launch
    // time near zero.
    orvane::test::waitUntil(d.connection.get(), 10s, [&] { return !iconEmbedded(d.connection.get()); });
    const auto start = std::chrono::steady_clock::now();
    auto app = startOrvane(d);
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    if (!orvane::test::waitUntil(d.connection.get(), 20s, [&] { return iconEmbedded(d.connection.get()); })) {
      state.SkipWithError("the icon never reached the tray");
      return;
    }
    // Taken before the shutdown below, so the app's exit is not part of the launch time.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    kill(app->pid(), SIGTERM);
    // Waiting for the exit keeps two instances from overlapping.
    app->waitForExit(5s);
  }
}
// One launch per repetition, so the median is taken over single launches.
BENCHMARK(BM_LaunchToTrayIcon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IdleCPUOverTenSeconds(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    auto app = startOrvane(d);
    // The icon serves only as the sign that the app is up; its delay is not measured here.
    if (!app || !orvane::test::waitUntil(d.connection.get(), 20s, [&] { return iconEmbedded(d.connection.get()); })) {
      state.SkipWithError("orvane did not start");
      return;
    }
    std::this_thread::sleep_for(1s);  // let the launch's own work finish
    const double before = cpuSeconds(app->pid());
    std::this_thread::sleep_for(10s);
    const double used = cpuSeconds(app->pid()) - before;
    // The reported time is the CPU time used, not the ten seconds waited: 0.05 s appears as 50 ms,
    // as does the counter.
    state.SetIterationTime(used);
    state.counters["cpu_ms_per_10s"] = used * 1000;
    kill(app->pid(), SIGTERM);
    app->waitForExit(5s);
  }
}
BENCHMARK(BM_IdleCPUOverTenSeconds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
