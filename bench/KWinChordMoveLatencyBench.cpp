// Latency from a pointer move (KWin's fake input) to the window at its new
// position, under a headless KWin 6 from the desktop root: once for our chord
// move (Super+Alt held: the key-state tap, the pointer from the bridge
// script, the engine, frames set through the script), once for KWin's own
// interactive move of the same window (Super and the left button held),
// along the same path, driven by the same injector. Each step waits until an
// observer script of its own reports the window where the step puts it, so
// a step never seen is a lost motion, and the last position must be exact.
// Both sides pay the same observer; the figure is the added latency, ours
// minus KWin's, in milliseconds.
// Run by hand: build/bench/KWinChordMoveLatencyBench
#include <linux/input-event-codes.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinKeyStateTapSource.h"
#include "OrvanePlatform/KWin/KWinWindowController.h"
#include "bench/LatencyFigures.h"
#include "tests/support/KWinTestSession.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

std::optional<Point> topLeft(const KWinBridge& observer, const std::string& id) {
  const KWinLayout layout = observer.layout();
  const KWinWindow* window = layout.window(id);
  return window ? std::optional<Point>(window->frame.origin) : std::nullopt;
}

struct Run {
  std::vector<double> latenciesMs;
  int lost = 0;
  bool lastExact = false;
};

// Moves the pointer `steps` times by (dx, dy) and times each until the
// window is reported moved by as much.
Run sweep(test::KWinFakeInput& input, const KWinBridge& observer, const std::string& id, Point from, int steps, int dx,
          int dy) {
  Run run;
  const auto start = topLeft(observer, id);
  if (!start) return run;
  Point pointer = from;
  for (int i = 1; i <= steps; ++i) {
    pointer = Point{pointer.x + dx, pointer.y + dy};
    const Point expected{start->x + double(i * dx), start->y + double(i * dy)};
    const auto sent = Clock::now();
    input.moveTo(pointer.x, pointer.y);
    const bool seen = observer.waitFor(
        [&](const KWinLayout& layout) {
          const KWinWindow* window = layout.window(id);
          return window && std::abs(window->frame.origin.x - expected.x) < 0.5 &&
                 std::abs(window->frame.origin.y - expected.y) < 0.5;
        },
        500ms);
    if (seen) {
      run.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      ++run.lost;
    }
  }
  const auto end = topLeft(observer, id);
  run.lastExact =
      end && std::abs(end->x - (start->x + steps * dx)) < 0.5 && std::abs(end->y - (start->y + steps * dy)) < 0.5;
  return run;
}

void BM_ChordMoveBesideKWinDrag(benchmark::State& state) {
  auto kwin = test::KWinTestSession::start();
  if (!kwin) {
    state.SkipWithError(kwin.error().c_str());
    return;
  }
  auto& session = (*kwin)->session();
  auto observer = KWinBridge::start({.busAddress = (*kwin)->bus(),
                                     .scriptFolder = session.runtimeDir() / "observer",
                                     .scriptName = "orvane-bench-observer"});
  auto engineBridge = KWinBridge::start({.busAddress = (*kwin)->bus(),
                                         .scriptFolder = session.runtimeDir() / "engine",
                                         .scriptName = "orvane-bench-engine"});
  auto injector = test::KWinFakeInput::connect(session.waylandSocket());
  if (!observer || !engineBridge || !injector) {
    state.SkipWithError("no bridge or injector");
    return;
  }
  auto& input = **injector;
  const std::string title = "bench-window";
  (*kwin)->openWindow(title);
  std::string id;
  (*observer)->waitFor(
      [&](const KWinLayout& layout) {
        for (const auto& w : layout.windows) {
          if (w.caption == title) id = w.id;
        }
        return !id.empty();
      },
      10s);
  if (id.empty()) {
    state.SkipWithError("the window never appeared");
    return;
  }
  constexpr int steps = 150;
  const Rect home(200, 150, 400, 300);
  const Point grab{400, 300};
  auto placeHome = [&] {
    (*observer)->post(kwinFrameCommand(id, home, false));
    (*observer)->waitFor([&](const KWinLayout& l) { return l.window(id) && l.window(id)->frame == home; }, 2s);
    std::this_thread::sleep_for(200ms);
  };

  Run ours, theirs;
  for (auto _ : state) {
    // Ours: the engine with the live tap and controller.
    placeHome();
    Configuration configuration;
    auto tap = std::make_shared<KWinKeyStateTapSource>(EventKinds::pointerAndFlags, *engineBridge,
                                                       session.waylandSocket());
    WindowManagerEngine engine(configuration, tap, std::make_shared<KWinWindowController>(*engineBridge),
                               (*engineBridge)->screens(), FrameProfiling::off);
    engine.start();
    input.moveTo(grab.x, grab.y);
    input.sync();
    input.press(KEY_LEFTMETA);
    input.press(KEY_LEFTALT);
    input.sync();
    std::this_thread::sleep_for(200ms);
    engine.waitUntilIdle();
    ours = sweep(input, **observer, id, grab, steps, 3, 1);
    input.release(KEY_LEFTALT);
    input.release(KEY_LEFTMETA);
    input.sync();
    engine.waitUntilIdle();
    engine.stop();
    std::this_thread::sleep_for(300ms);

    // KWin's own: Super and the left button over the window.
    placeHome();
    input.moveTo(grab.x, grab.y);
    input.press(KEY_LEFTMETA);
    input.sync();
    input.button(BTN_LEFT, true);
    input.sync();
    std::this_thread::sleep_for(50ms);
    theirs = sweep(input, **observer, id, grab, steps, 3, 1);
    input.button(BTN_LEFT, false);
    input.release(KEY_LEFTMETA);
    input.sync();
  }
  (*kwin)->closeWindow(title);
  const auto o = bench::summarize(ours.latenciesMs);
  const auto t = bench::summarize(theirs.latenciesMs);
  state.counters["ours_median_ms"] = o.median;
  state.counters["ours_p99_ms"] = o.p99;
  state.counters["kwin_median_ms"] = t.median;
  state.counters["kwin_p99_ms"] = t.p99;
  state.counters["added_median_ms"] = o.median - t.median;
  state.counters["ratio"] = t.median > 0 ? o.median / t.median : 0;
  state.counters["ours_lost"] = ours.lost;
  state.counters["kwin_lost"] = theirs.lost;
  state.counters["ours_last_exact"] = ours.lastExact ? 1 : 0;
  state.counters["kwin_last_exact"] = theirs.lastExact ? 1 : 0;
  state.counters["load_average"] = loadAverage();
  std::printf("chord move under KWin: median %.3f ms (p99 %.3f), KWin's own drag %.3f ms (p99 %.3f): added %+.3f ms, "
              "ratio %.2f; lost %d / %d, last position %s / %s; load %.1f\n",
              o.median, o.p99, t.median, t.p99, o.median - t.median, t.median > 0 ? o.median / t.median : 0.0,
              ours.lost, theirs.lost, ours.lastExact ? "exact" : "off", theirs.lastExact ? "exact" : "off",
              loadAverage());
}
BENCHMARK(BM_ChordMoveBesideKWinDrag)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
