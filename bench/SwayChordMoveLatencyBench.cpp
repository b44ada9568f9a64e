// Latency from a pointer move on sway's seat (a virtual pointer) to the window
// at its new position in sway's layout tree, under a headless sway: once for
// our chord move (Super+Alt held: the tap's key bindings and pointer overlay,
// the engine, IPC moves with one command in flight), once for sway's own
// drag of the same window (floating_modifier Super with the left button held),
// along the same path, driven by the same injector. Each step waits until the
// window is seen where the step puts it, so a step never seen is a lost
// motion, and the last position must be exact. Both sides pay the same
// get_tree polling; the figure is the added latency, ours minus sway's, in
// milliseconds. The load average is printed beside the figures: run it beside
// `stress-ng --cpu 8` for the figures under load.
// Run by hand: build/bench/SwayChordMoveLatencyBench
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
#include "OrvanePlatform/Sway/SwayEventTapSource.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/SwayWindowController.h"
#include "bench/LatencyFigures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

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

std::optional<nlohmann::json> findByTitle(const nlohmann::json& node, const std::string& title) {
  if (node.value("name", nlohmann::json()).is_string() && node.value("name", "") == title && node.contains("app_id")) {
    return node;
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    for (const auto& child : node.value(list, nlohmann::json::array())) {
      if (auto found = findByTitle(child, title)) return found;
    }
  }
  return std::nullopt;
}

// The window's outer top-left, as the engine counts it.
std::optional<Point> topLeft(SwayIPC& ipc, const std::string& title) {
  auto tree = ipc.getTree();
  if (!tree) return std::nullopt;
  auto node = findByTitle(*tree, title);
  if (!node) return std::nullopt;
  return Point{(*node)["rect"].value("x", 0.0), (*node)["rect"].value("y", 0.0) - (*node)["deco_rect"].value("height", 0.0)};
}

struct Run {
  std::vector<double> latenciesMs;
  int lost = 0;
  bool lastExact = false;
};

// Moves the pointer `steps` times by (dx, dy) and times each until the window is seen moved by as much.
Run sweep(test::WaylandInjector& input, SwayIPC& observer, const std::string& title, Point from, int steps, int dx,
          int dy) {
  Run run;
  const auto start = topLeft(observer, title);
  if (!start) return run;
  Point pointer = from;
  for (int i = 1; i <= steps; ++i) {
    pointer = Point{pointer.x + dx, pointer.y + dy};
    const Point expected{start->x + double(i * dx), start->y + double(i * dy)};
    const auto sent = Clock::now();
    input.moveTo(int(pointer.x), int(pointer.y));
    bool seen = false;
    while (Clock::now() - sent < 500ms) {
      const auto at = topLeft(observer, title);
      if (at && std::abs(at->x - expected.x) < 0.5 && std::abs(at->y - expected.y) < 0.5) {
        seen = true;
        break;
      }
    }
    if (seen) {
      run.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      ++run.lost;
    }
  }
  const auto end = topLeft(observer, title);
  run.lastExact = end && std::abs(end->x - (start->x + steps * dx)) < 0.5 && std::abs(end->y - (start->y + steps * dy)) < 0.5;
  return run;
}

void BM_ChordMoveBesideSwayDrag(benchmark::State& state) {
  test::SwaySession::Options options;
  options.extraConfig = {"for_window [title=\"^float\"] floating enable", "floating_modifier Mod4 normal"};
  options.xwayland = false;
  auto sway = test::SwaySession::start(options);
  if (!sway) {
    state.SkipWithError(sway.error().c_str());
    return;
  }
  (*sway)->exportAsDefault();
  auto injector = test::WaylandInjector::connect((*sway)->waylandSocket(), (*sway)->width(), (*sway)->height());
  auto observer = (*sway)->ipc();
  if (!injector || !observer) {
    state.SkipWithError("no injector or IPC connection");
    return;
  }
  auto& input = **injector;
  const std::string title = "float-bench";
  test::ChildProcess::Options client;
  client.argv = {"foot", "--log-level=error", "--title", title, "sh", "-c", "sleep 600"};
  client.environment = (*sway)->clientEnvironment();
  auto foot = test::ChildProcess::start(client);
  const auto appeared = Clock::now();
  while (!topLeft(**observer, title) && Clock::now() - appeared < 10s) std::this_thread::sleep_for(20ms);
  constexpr int steps = 150;
  const Rect home(200, 150, 400, 300);
  const Point grab{400, 300};

  Run ours, theirs;
  for (auto _ : state) {
    // Ours: the engine with the live tap and controller.
    (void)(*sway)->command("[title=\"^" + title + "$\"] resize set 400 300, move absolute position 200 150");
    std::this_thread::sleep_for(200ms);
    Configuration configuration;
    auto tap = std::make_shared<SwayEventTapSource>(EventKinds::pointerAndFlags, (*sway)->swaySocket());
    WindowManagerEngine engine(configuration, tap, std::make_shared<SwayWindowController>((*sway)->swaySocket()),
                               currentSwayScreenSnapshot((*sway)->swaySocket()), FrameProfiling::off);
    engine.start();
    input.moveTo(int(grab.x), int(grab.y));
    input.press(KEY_LEFTMETA);
    input.press(KEY_LEFTALT);
    input.sync();
    // The overlay tells the position once the pointer moves over it.
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(10ms);
      input.moveTo(int(grab.x), int(grab.y));
      input.sync();
    }
    engine.waitUntilIdle();
    ours = sweep(input, **observer, title, grab, steps, 3, 1);
    input.release(KEY_LEFTALT);
    input.release(KEY_LEFTMETA);
    input.sync();
    engine.waitUntilIdle();
    engine.stop();
    std::this_thread::sleep_for(300ms);

    // sway's own: Super and the left button over the window.
    (void)(*sway)->command("[title=\"^" + title + "$\"] resize set 400 300, move absolute position 200 150");
    std::this_thread::sleep_for(200ms);
    input.moveTo(int(grab.x), int(grab.y));
    input.press(KEY_LEFTMETA);
    input.sync();
    input.button(BTN_LEFT, true);
    input.sync();
    std::this_thread::sleep_for(50ms);
    theirs = sweep(input, **observer, title, grab, steps, 3, 1);
    input.button(BTN_LEFT, false);
    input.release(KEY_LEFTMETA);
    input.sync();
  }
  (void)home;
  const auto o = bench::summarize(ours.latenciesMs);
  const auto t = bench::summarize(theirs.latenciesMs);
  state.counters["ours_median_ms"] = o.median;
  state.counters["ours_p99_ms"] = o.p99;
  state.counters["sway_median_ms"] = t.median;
  state.counters["sway_p99_ms"] = t.p99;
  state.counters["added_median_ms"] = o.median - t.median;
  state.counters["ours_lost"] = ours.lost;
  state.counters["sway_lost"] = theirs.lost;
  state.counters["ours_last_exact"] = ours.lastExact ? 1 : 0;
  state.counters["sway_last_exact"] = theirs.lastExact ? 1 : 0;
  state.counters["load_average"] = loadAverage();
  std::printf("chord move under sway: median %.3f ms (p99 %.3f), sway's own drag %.3f ms (p99 %.3f): added %+.3f ms; "
              "lost %d / %d, last position %s / %s; load %.1f\n",
              o.median, o.p99, t.median, t.p99, o.median - t.median, ours.lost, theirs.lost,
              ours.lastExact ? "exact" : "off", theirs.lastExact ? "exact" : "off", loadAverage());
}
BENCHMARK(BM_ChordMoveBesideSwayDrag)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
