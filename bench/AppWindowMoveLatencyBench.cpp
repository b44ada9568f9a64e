// The chord move in the running app: the real `orvane` under Xvfb and openbox,
// a window that selects no pointer moves, Super+Alt held with XTest and the
// pointer driven along the same path as WindowMoveLatencyBench, each step timed
// from the XTest move to the ConfigureNotify of the window's frame at its new
// place; then openbox's own Alt+drag of the same window along the same path,
// in the same run, once while the app still runs and once after it has gone;
// with the optional features off, and with dictation (on a sound server of its
// own) and window search on. Prints the medians and 99th percentiles, what the
// app adds over openbox's drag after it has gone and beside it, the load
// average, how much CPU the app's threads used per move, and the X server's
// and openbox's CPU per step.
//   build/bench/AppWindowMoveLatencyBench
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench/WindowMoveSweep.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace xtest = test::xtest;
using test::ChildProcess;

// A home of its own for the app: onboarded; with `features`, dictation and
// window search on too, each with its hot-key tap.
fs::path freshHome(bool features) {
  char pattern[] = "/tmp/orvane-move-bench-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  for (const char* name : {"config/brevik", "data", "cache", "run"}) fs::create_directories(home / name);
  chmod((home / "run").c_str(), 0700);
  std::ofstream(home / "config" / "brevik" / "orvane.conf") << "[General]\ncom.brevik.orvane.hasOnboarded=true\n";
  if (features) {
    fs::create_directories(home / "config" / "orvane");
    std::ofstream(home / "config" / "orvane" / "config.json")
        << R"({"speechToText": {"enabled": true}, "windowSearch": {"enabled": true}})";
  }
  return home;
}

// The CPU time each thread of a process has run, in nanoseconds, by thread
// name and id.
std::map<std::string, double> threadCPU(pid_t pid) {
  std::map<std::string, double> used;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    double ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    used[name + "/" + task.path().filename().string()] += ns;
  }
  return used;
}

void BM_AppChordMoveToConfigureNotify(benchmark::State& state) {
  auto target = bench::openSweepWindow(state);
  if (!target) return;
  Display* dpy = target->dpy();
  const Window frame = target->frame;
  const Point start = target->start;
  const fs::path appHome = freshHome(state.range(0) == 1);
  const auto backHome = [&] { target->backHome(); };

  // Dictation starts only where a sound server offers a source: a null
  // sink's monitor stands in for the microphone.
  std::unique_ptr<test::PulseAudioServer> pulse;
  std::vector<std::pair<std::string, std::optional<std::string>>> soundServer;
  if (state.range(0) == 1) {
    auto started = test::PulseAudioServer::start(test::PulseAudioServer::Sink::null);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    pulse = std::move(*started);
    soundServer.emplace_back("PULSE_SERVER", pulse->address());
  }

  // Openbox's own Alt+drag along the same path.
  const auto openboxDrag = [&] {
    bench::beginOpenboxDrag(*target);
    const bench::Figures figures = bench::sweep(dpy, frame, start);
    bench::endOpenboxDrag(*target);
    return figures;
  };

  bench::Figures ours, theirs, besideApp;
  // The X server's and openbox's CPU per step, in µs.
  double serverPerMove = 0, serverPerDrag = 0, serverPerDragBesideApp = 0, openboxPerMove = 0;
  std::map<std::string, double> cpuPerMove;  // µs of each thread per move
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
        {"HOME", appHome.string()},
        {"XDG_CONFIG_HOME", (appHome / "config").string()},
        {"XDG_DATA_HOME", (appHome / "data").string()},
        {"XDG_CACHE_HOME", (appHome / "cache").string()},
        {"XDG_RUNTIME_DIR", (appHome / "run").string()},
        {"DISPLAY", target->display},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (appHome / "no-bus").string()}};
    environment.insert(environment.end(), soundServer.begin(), soundServer.end());
    auto app = ChildProcess::start({ORVANE_BINARY}, environment);
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    // The engine is up once a held chord moves the window.
    xtest::moveTo(dpy, int(start.x), int(start.y));
    bool up = false;
    for (int attempt = 0; attempt < 40 && !up; ++attempt) {
      std::this_thread::sleep_for(250ms);
      xtest::key(dpy, XK_Super_L, true);
      xtest::key(dpy, XK_Alt_L, true);
      std::this_thread::sleep_for(50ms);
      xtest::moveTo(dpy, int(start.x) + 10, int(start.y));
      up = test::waitUntil(dpy, 200ms, [&] { return target->moved(); });
      xtest::key(dpy, XK_Alt_L, false);
      xtest::key(dpy, XK_Super_L, false);
      xtest::moveTo(dpy, int(start.x), int(start.y));
      backHome();
    }
    if (!up) {
      state.SkipWithError("the app's chord never moved the window");
      return;
    }
    // Let the launch's own work finish.
    std::this_thread::sleep_for(2s);
    xtest::moveTo(dpy, int(start.x), int(start.y));
    xtest::key(dpy, XK_Super_L, true);
    xtest::key(dpy, XK_Alt_L, true);
    std::this_thread::sleep_for(100ms);
    const pid_t xvfb = bench::childNamed("Xvfb");
    const pid_t openbox = bench::childNamed("openbox");
    const auto cpuBefore = threadCPU(app->pid());
    double xvfbBefore = bench::processCPUMicroseconds(xvfb);
    double openboxBefore = bench::processCPUMicroseconds(openbox);
    ours = bench::sweep(dpy, frame, start);
    serverPerMove = (bench::processCPUMicroseconds(xvfb) - xvfbBefore) / bench::kMoves;
    openboxPerMove = (bench::processCPUMicroseconds(openbox) - openboxBefore) / bench::kMoves;
    for (const auto& [name, ns] : threadCPU(app->pid())) {
      const auto before = cpuBefore.find(name);
      const double spent = ns - (before == cpuBefore.end() ? 0 : before->second);
      if (spent > 0) cpuPerMove[name] = spent / 1000 / bench::kMoves;
    }
    xtest::key(dpy, XK_Alt_L, false);
    xtest::key(dpy, XK_Super_L, false);
    backHome();

    // Openbox's own drag while the app still runs: with window search on, the
    // server then pays for the app's redirection of the windows on this drag
    // too, which it does not once the app has gone.
    xvfbBefore = bench::processCPUMicroseconds(xvfb);
    besideApp = openboxDrag();
    serverPerDragBesideApp = (bench::processCPUMicroseconds(xvfb) - xvfbBefore) / bench::kMoves;
    app->stop();
    backHome();
    xvfbBefore = bench::processCPUMicroseconds(xvfb);
    theirs = openboxDrag();
    serverPerDrag = (bench::processCPUMicroseconds(xvfb) - xvfbBefore) / bench::kMoves;
    backHome();
  }
  fs::remove_all(appHome);
  state.counters["app_median_us"] = ours.median;
  state.counters["app_p99_us"] = ours.p99;
  state.counters["app_missed"] = ours.missed;
  double total = 0;
  for (const auto& [name, us] : cpuPerMove) {
    total += us;
    // The threads that did work during the moves, by name.
    if (us >= 0.5) state.counters["cpu_us_per_move:" + name] = us;
  }
  state.counters["app_cpu_per_move_us"] = total;
  state.counters["openbox_median_us"] = theirs.median;
  state.counters["openbox_p99_us"] = theirs.p99;
  state.counters["openbox_missed"] = theirs.missed;
  state.counters["added_median_us"] = ours.median - theirs.median;
  state.counters["openbox_beside_app_median_us"] = besideApp.median;
  state.counters["openbox_beside_app_p99_us"] = besideApp.p99;
  state.counters["openbox_beside_app_missed"] = besideApp.missed;
  state.counters["added_beside_app_median_us"] = ours.median - besideApp.median;
  state.counters["server_cpu_per_move_us"] = serverPerMove;
  state.counters["server_cpu_per_openbox_step_us"] = serverPerDrag;
  state.counters["server_cpu_per_openbox_step_beside_app_us"] = serverPerDragBesideApp;
  state.counters["openbox_cpu_per_move_us"] = openboxPerMove;
  if (theirs.median > 0) state.counters["ratio_median"] = ours.median / theirs.median;
  state.counters["loadavg_1min"] = bench::loadAverage();
}
// Argument: 1 with dictation and window search on.
BENCHMARK(BM_AppChordMoveToConfigureNotify)
    ->ArgName("features")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
