// Latency from a pointer move (the extension's virtual pointer) to the window
// at its new position, under a headless GNOME Shell 50 from the desktop root
// with Orvane's extension: once for our chord move (Super+Alt held: the
// extension's poll and pointer signals, the engine, each frame a D-Bus round
// trip), once for the Shell's own Super+drag of the same window, along the
// same path, driven by the same pointer. Each step waits until the window's
// move signal reports it where the step puts it, so a step never seen is a
// lost motion, and the last position must be exact. Both sides pay the same
// observer; the figure is the added latency, ours minus the Shell's, in
// milliseconds. Then the Shell's CPU over a minute with the extension on and
// Orvane's tap running, no chord held.
// Run by hand: build/bench/GnomeShellChordMoveLatencyBench (it starts its own Shell).
#include <xkbcommon/xkbcommon-keysyms.h>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "OrvanePlatform/GnomeShell/GnomeShellEventTapSource.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindowController.h"
#include "bench/LatencyFigures.h"
#include "tests/Integration/GnomeShellTestSession.h"
#include "tests/support/DesktopRootSession.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the Shell last said each window is.
class MoveObserver {
 public:
  explicit MoveObserver(GnomeShellClient& client) {
    GnomeShellClient::Handlers handlers;
    handlers.windowMoved = [this](std::uint64_t id, const Rect& frame) {
      std::lock_guard hold(lock_);
      frames_[id] = frame;
      changed_.notify_all();
    };
    client.setHandlers(handlers);
    (void)client.watch(false, true, {});
  }
  bool waitFor(std::uint64_t id, Point origin, std::chrono::milliseconds timeout) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, timeout, [&] {
      auto it = frames_.find(id);
      return it != frames_.end() && std::abs(it->second.origin.x - origin.x) < 0.5 &&
             std::abs(it->second.origin.y - origin.y) < 0.5;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Rect> frames_;
};

struct Run {
  std::vector<double> latenciesMs;
  int lost = 0;
  bool lastExact = false;
};

Run sweep(GnomeShellClient& input, MoveObserver& observer, test::GnomeShellTestWindow& window, Point from, int steps,
          int dx, int dy) {
  Run run;
  const Point start = window.frame().origin;
  Point pointer = from;
  for (int i = 1; i <= steps; ++i) {
    pointer = Point{pointer.x + dx, pointer.y + dy};
    const Point expected{start.x + double(i * dx), start.y + double(i * dy)};
    const auto sent = Clock::now();
    (void)input.pointerMoveTo(pointer);
    if (observer.waitFor(window.id(), expected, 500ms)) {
      run.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      ++run.lost;
    }
  }
  const Point end = window.frame().origin;
  run.lastExact = std::abs(end.x - (start.x + steps * dx)) < 0.5 && std::abs(end.y - (start.y + steps * dy)) < 0.5;
  return run;
}

// The Shell's user and system time so far, in seconds.
double shellCpuSeconds(pid_t shell) {
  std::ifstream in("/proc/" + std::to_string(shell) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

void BM_ChordMoveBesideShellDrag(benchmark::State& state) {
  if (auto why = test::GnomeShellTestSession::unavailable()) {
    state.SkipWithError(why->c_str());
    return;
  }
  auto input = test::GnomeShellTestSession::client();
  auto watching = GnomeShellClient::connect();
  if (!input || !watching) {
    state.SkipWithError("the extension does not answer");
    return;
  }
  MoveObserver observer(**watching);
  auto opened = test::GnomeShellTestWindow::open(**input, "bench-window");
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  auto& window = **opened;
  constexpr int steps = 150;
  const Rect home(200, 150, 400, 300);
  const Point grab{400, 300};
  auto placeHome = [&] {
    (void)(*input)->moveResize(window.id(), home);
    test::waitUntil(2s, [&] { return window.frame().origin == home.origin; });
    std::this_thread::sleep_for(200ms);
  };
  auto monitors = (*input)->monitors();
  const ScreenSnapshot screens = monitors ? gnomeShellScreenSnapshot(*monitors) : ScreenSnapshot::empty();

  Run ours, theirs;
  for (auto _ : state) {
    // Ours: the engine with the live tap and controller.
    placeHome();
    Configuration configuration;
    auto tap = std::make_shared<GnomeShellEventTapSource>(EventKinds::pointerAndFlags);
    WindowManagerEngine engine(configuration, tap, std::make_shared<GnomeShellWindowController>(), screens,
                               FrameProfiling::off);
    engine.start();
    (void)(*input)->pointerMoveTo(grab);
    (void)(*input)->key(XKB_KEY_Super_L, true);
    (void)(*input)->key(XKB_KEY_Alt_L, true);
    std::this_thread::sleep_for(200ms);
    engine.waitUntilIdle();
    ours = sweep(**input, observer, window, grab, steps, 3, 1);
    (void)(*input)->key(XKB_KEY_Alt_L, false);
    (void)(*input)->key(XKB_KEY_Super_L, false);
    engine.waitUntilIdle();
    engine.stop();
    std::this_thread::sleep_for(300ms);

    // The Shell's own: Super and the primary button over the window, with
    // the overview shut (Super alone opens it).
    if (auto status = (*input)->status(); status && status->overviewShown) {
      std::printf("the overview opened after the chord; closing it\n");
      (void)(*input)->key(XKB_KEY_Escape, true);
      (void)(*input)->key(XKB_KEY_Escape, false);
      std::this_thread::sleep_for(500ms);
    }
    placeHome();
    (void)(*input)->pointerMoveTo(grab);
    (void)(*input)->key(XKB_KEY_Super_L, true);
    (void)(*input)->pointerButton(1, true);
    std::this_thread::sleep_for(50ms);
    {
      auto p = (*input)->pointer();
      auto w = window.now();
      std::printf("before the Shell's drag: pointer %.0f,%.0f mods %u, window %.0f,%.0f flags %u\n", p ? p->at.x : -1,
                  p ? p->at.y : -1, p ? p->modifiers : 0, w ? w->frame.origin.x : -1, w ? w->frame.origin.y : -1,
                  w ? w->flags : 0);
    }
    theirs = sweep(**input, observer, window, grab, steps, 3, 1);
    (void)(*input)->pointerButton(1, false);
    (void)(*input)->key(XKB_KEY_Super_L, false);
  }

  // The Shell's CPU for a minute without Orvane's tap, then a minute with it
  // running and no chord held, the window closed (its cursor's blinking
  // costs the Shell more than anything here).
  opened->reset();
  double idlePercent = -1, tapPercent = -1;
  if (const auto shell = test::GnomeShellTestSession::shellPid()) {
    const auto minute = [&] {
      const double before = shellCpuSeconds(*shell);
      std::this_thread::sleep_for(60s);
      return (shellCpuSeconds(*shell) - before) / 60.0 * 100.0;
    };
    std::this_thread::sleep_for(2s);
    idlePercent = minute();
    auto tap = std::make_shared<GnomeShellEventTapSource>(EventKinds::pointerAndFlags);
    tap->setWatchedChords({Modifier::fn | Modifier::option, Modifier::fn | Modifier::control});
    if (tap->start([](const InputEvent&) {})) {
      tapPercent = minute();
      tap->stop();
    }
  }

  const auto o = bench::summarize(ours.latenciesMs);
  const auto t = bench::summarize(theirs.latenciesMs);
  state.counters["ours_median_ms"] = o.median;
  state.counters["ours_p99_ms"] = o.p99;
  state.counters["shell_median_ms"] = t.median;
  state.counters["shell_p99_ms"] = t.p99;
  state.counters["added_median_ms"] = o.median - t.median;
  state.counters["ours_lost"] = ours.lost;
  state.counters["shell_lost"] = theirs.lost;
  state.counters["ours_last_exact"] = ours.lastExact ? 1 : 0;
  state.counters["shell_last_exact"] = theirs.lastExact ? 1 : 0;
  state.counters["shell_cpu_percent_without_tap"] = idlePercent;
  state.counters["shell_cpu_percent_with_tap"] = tapPercent;
  std::printf("chord move under GNOME Shell: median %.3f ms (p99 %.3f), the Shell's own drag %.3f ms (p99 %.3f): "
              "added %+.3f ms; lost %d / %d, last position %s / %s; the Shell's CPU over a minute, no chord held: "
              "%.3f %% of a core without Orvane's tap, %.3f %% with it\n",
              o.median, o.p99, t.median, t.p99, o.median - t.median, ours.lost, theirs.lost,
              ours.lastExact ? "exact" : "off", theirs.lastExact ? "exact" : "off", idlePercent, tapPercent);
}
BENCHMARK(BM_ChordMoveBesideShellDrag)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // Outside the session (with a desktop root): run again inside one.
  if (!std::getenv(orvane::kGnomeShellTestSessionVariable) && !orvane::test::DesktopRootSession::unavailable()) {
    return orvane::test::GnomeShellTestSession::runInside(arguments);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
