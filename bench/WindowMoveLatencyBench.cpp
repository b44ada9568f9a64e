// Latency from a synthetic pointer move (XTest) to the ConfigureNotify of the
// window's frame at its new position, on Xvfb with openbox: once for our chord
// move (Super+Alt held, window engine with the live tap and EWMH writes), once
// for openbox's own Alt+button drag of the same window along the same path.
// The figure is the ratio ours/openbox; at or below 1.0 we keep up with the
// window manager's own move. For our move the medians up to the tap's handler
// and up to the start of the frame write are reported too, to show where the
// time goes, and how many requests the tap made per pointer move with the chord
// held (each is an XQueryPointer round trip). The move runs twice: over a
// window that selects no pointer moves (the root's own pointer events then
// carry the position), and over one that does, as toolkit windows do.
// A second benchmark runs both moves in turns beside window search's capture
// watch: none, one that only listens, and one that redirects the windows.
// A third benchmark moves 200 freshly created windows, one after another,
// each made by a new client (which the server hands the previous client's
// resource ids) and closed while the chord is still held, and counts those
// that moved. The load average is printed beside the figures: run it beside
// `stress-ng --cpu 8` for the figures under load.
// Run by hand: build/bench/WindowMoveLatencyBench
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/X11CaptureWatch.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"
#include "bench/WindowMoveSweep.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace xtest = test::xtest;

// Notes when each frame write of the engine begins, to split our latency into
// the part before the write (tap and queue) and the rest.
class TimedWindow final : public WindowCommitting {
public:
  explicit TimedWindow(std::shared_ptr<WindowCommitting> live) : live_(std::move(live)) {}
  Rect startFrame() const override { return live_->startFrame(); }
  bool commit(const FramePlan& plan) override {
    lastCommitStart.store(Clock::now().time_since_epoch().count());
    return live_->commit(plan);
  }
  std::atomic<Clock::rep> lastCommitStart{0};

private:
  std::shared_ptr<WindowCommitting> live_;
};

// Notes when the tap hands on each pointer move.
class TimedTap final : public EventTapping {
public:
  explicit TimedTap(std::shared_ptr<EventTapping> live) : live_(std::move(live)) {}
  bool start(Handler handler) override {
    return live_->start([this, handler = std::move(handler)](const InputEvent& event) {
      if (event.asMouseMoved()) lastMove.store(Clock::now().time_since_epoch().count());
      handler(event);
    });
  }
  void stop() override { live_->stop(); }
  void setNeedsPointerPositions(bool needed) override {
    EventTapping::setNeedsPointerPositions(needed);
    live_->setNeedsPointerPositions(needed);
  }
  std::atomic<Clock::rep> lastMove{0};

private:
  std::shared_ptr<EventTapping> live_;
};

class CountingController final : public WindowControlling {
public:
  explicit CountingController(const std::string& name) : live_(name) {}
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point p) override {
    std::shared_ptr<TimedWindow> found;
    if (auto live = live_.windowUnderCursor(p)) found = std::make_shared<TimedWindow>(std::move(live));
    window = found;
    ++lookups;
    return found;
  }
  std::atomic<int> lookups{0};
  std::shared_ptr<TimedWindow> window;

private:
  EwmhWindowController live_;
};

using bench::beginOpenboxDrag;
using bench::endOpenboxDrag;
using bench::Figures;
using bench::framePosition;
using bench::kMoves;
using bench::loadAverage;
using bench::openSweepWindow;
using bench::summarize;

// Drives the pointer along the path from `start` and times each step's frame move.
Figures sweep(Display* dpy, Window frame, Point start, TimedWindow* timed = nullptr,
             std::vector<double>* beforeWrite = nullptr, TimedTap* tap = nullptr,
             std::vector<double>* beforeTap = nullptr) {
  return bench::sweep(dpy, frame, start, [&](Clock::time_point t0) {
    if (timed && beforeWrite) {
      const Clock::time_point written{Clock::duration(timed->lastCommitStart.load())};
      beforeWrite->push_back(std::chrono::duration<double, std::micro>(written - t0).count());
    }
    if (tap && beforeTap) {
      const Clock::time_point handed{Clock::duration(tap->lastMove.load())};
      beforeTap->push_back(std::chrono::duration<double, std::micro>(handed - t0).count());
    }
  });
}

// state.range(0): 1 when the window selects pointer moves itself.
void BM_PointerMoveToConfigureNotify(benchmark::State& state) {
  const bool windowTakesMoves = state.range(0) == 1;
  auto target = openSweepWindow(state);
  if (!target) return;
  const std::string& name = target->display;
  Display* dpy = target->dpy();
  const Window frame = target->frame;
  const Rect home = target->home;
  const Point start = target->start;
  if (windowTakesMoves) {
    XSelectInput(dpy, target->window->id(), StructureNotifyMask | ButtonPressMask | ExposureMask | PointerMotionMask);
  }

  Figures ours, theirs, oursBeforeWrite, oursBeforeTap;
  double requestsPerMove = 0, tapCPUPerMove = 0;
  for (auto _ : state) {
    // Ours: Super+Alt held, the engine moves the window.
    auto controller = std::make_shared<CountingController>(name);
    auto live = std::make_shared<XInputEventTapSource>(EventKinds::pointerAndFlags, name);
    auto tap = std::make_shared<TimedTap>(live);
    WindowManagerEngine engine(Configuration{}, tap, controller, currentScreenSnapshot(name), FrameProfiling::off);
    engine.start();
    xtest::moveTo(dpy, int(start.x), int(start.y));
    xtest::key(dpy, XK_Super_L, true);
    xtest::key(dpy, XK_Alt_L, true);
    test::waitUntil(dpy, 3s, [&] { return controller->lookups.load() > 0; });
    std::vector<double> beforeWrite, beforeTap;
    const std::uint64_t requestsBefore = live->requestCount();
    const double tapCPUBefore = bench::threadCPUMicroseconds("self", "orvane.eventtap");
    ours = sweep(dpy, frame, start, controller->window.get(), &beforeWrite, tap.get(), &beforeTap);
    tapCPUPerMove = (bench::threadCPUMicroseconds("self", "orvane.eventtap") - tapCPUBefore) / kMoves;
    requestsPerMove = double(live->requestCount() - requestsBefore) / double(kMoves);
    oursBeforeWrite = summarize(beforeWrite, 0);
    oursBeforeTap = summarize(beforeTap, 0);
    xtest::key(dpy, XK_Alt_L, false);
    xtest::key(dpy, XK_Super_L, false);
    engine.stop();

    // Back home, then openbox's own Alt+drag along the same path.
    if (auto grabbed = controller->windowUnderCursor({framePosition(dpy, frame).x + 5, framePosition(dpy, frame).y + 5})) {
      grabbed->commit(FramePlan{home, true});
    }
    test::waitUntil(dpy, 2s, [&] { return !target->moved(); });
    beginOpenboxDrag(*target);
    theirs = sweep(dpy, frame, start);
    endOpenboxDrag(*target);
  }
  state.counters["ours_median_us"] = ours.median;
  state.counters["ours_p99_us"] = ours.p99;
  state.counters["ours_missed"] = ours.missed;
  state.counters["ours_to_tap_median_us"] = oursBeforeTap.median;
  state.counters["ours_to_tap_p99_us"] = oursBeforeTap.p99;
  state.counters["ours_to_write_median_us"] = oursBeforeWrite.median;
  state.counters["ours_requests_per_move"] = requestsPerMove;
  state.counters["ours_tap_cpu_per_move_us"] = tapCPUPerMove;
  state.counters["openbox_median_us"] = theirs.median;
  state.counters["openbox_p99_us"] = theirs.p99;
  state.counters["openbox_missed"] = theirs.missed;
  if (theirs.median > 0) state.counters["ratio_median"] = ours.median / theirs.median;
  if (theirs.p99 > 0) state.counters["ratio_p99"] = ours.p99 / theirs.p99;
  state.counters["added_median_us"] = ours.median - theirs.median;
  state.counters["added_p99_us"] = ours.p99 - theirs.p99;
  state.counters["loadavg_1min"] = loadAverage();
}
BENCHMARK(BM_PointerMoveToConfigureNotify)
    ->ArgName("window_takes_moves")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The median of per-round figures.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Our chord move and openbox's own drag beside window search's capture watch,
// in turns within one run so that the machine's load weighs on each alike:
// no watch; a watch that only listens (Redirect::never); a watch that
// redirects the top-level windows, as the app does with window search on and
// no compositing manager, and leaves out the window our chord holds. Prints, for each, the medians over the rounds of
// each sweep's median and 99th percentile and of what ours adds over
// openbox's drag in the same round, and the X server's CPU per step.
void BM_MoveBesideCaptureWatch(benchmark::State& state) {
  constexpr int kRounds = 30;
  auto target = openSweepWindow(state);
  if (!target) return;
  const std::string& name = target->display;
  Display* dpy = target->dpy();
  const Window frame = target->frame;
  const Point start = target->start;
  const pid_t xvfb = bench::childNamed("Xvfb");

  enum class Watch { none, listening, redirecting };
  const std::pair<Watch, const char*> watches[] = {
      {Watch::none, "none"}, {Watch::listening, "listening"}, {Watch::redirecting, "redirecting"}};
  struct Samples {
    std::vector<double> ours, oursP99, theirs, theirsP99, added, serverOurs, serverTheirs;
  };
  std::map<std::string, Samples> samples;
  for (auto _ : state) {
    auto controller = std::make_shared<CountingController>(name);
    auto tap = std::make_shared<XInputEventTapSource>(EventKinds::pointerAndFlags, name);
    WindowManagerEngine engine(Configuration{}, tap, controller, currentScreenSnapshot(name), FrameProfiling::off);
    engine.start();
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& [kind, label] : watches) {
        std::unique_ptr<X11CaptureWatch> watch;
        if (kind != Watch::none) {
          watch = X11CaptureWatch::start(name, kind == Watch::redirecting ? X11CaptureWatch::Redirect::whileNoCompositor
                                                                         : X11CaptureWatch::Redirect::never);
          if (!watch || watch->redirecting() != (kind == Watch::redirecting)) {
            state.SkipWithError("the capture watch did not start as asked");
            return;
          }
        }
        std::this_thread::sleep_for(200ms);
        Samples& into = samples[label];
        xtest::moveTo(dpy, int(start.x), int(start.y));
        xtest::key(dpy, XK_Super_L, true);
        xtest::key(dpy, XK_Alt_L, true);
        std::this_thread::sleep_for(100ms);
        double serverBefore = bench::processCPUMicroseconds(xvfb);
        const Figures ours = sweep(dpy, frame, start);
        into.serverOurs.push_back((bench::processCPUMicroseconds(xvfb) - serverBefore) / kMoves);
        xtest::key(dpy, XK_Alt_L, false);
        xtest::key(dpy, XK_Super_L, false);
        engine.waitUntilIdle();
        target->backHome();
        beginOpenboxDrag(*target);
        serverBefore = bench::processCPUMicroseconds(xvfb);
        const Figures theirs = sweep(dpy, frame, start);
        into.serverTheirs.push_back((bench::processCPUMicroseconds(xvfb) - serverBefore) / kMoves);
        endOpenboxDrag(*target);
        target->backHome();
        into.ours.push_back(ours.median);
        into.oursP99.push_back(ours.p99);
        into.theirs.push_back(theirs.median);
        into.theirsP99.push_back(theirs.p99);
        into.added.push_back(ours.median - theirs.median);
      }
    }
    engine.stop();
  }
  for (const auto& [label, s] : samples) {
    const std::string prefix = std::string(label) + "_";
    state.counters[prefix + "ours_median_us"] = median(s.ours);
    state.counters[prefix + "ours_p99_us"] = median(s.oursP99);
    state.counters[prefix + "openbox_median_us"] = median(s.theirs);
    state.counters[prefix + "openbox_p99_us"] = median(s.theirsP99);
    state.counters[prefix + "added_median_us"] = median(s.added);
    state.counters[prefix + "server_cpu_ours_us"] = median(s.serverOurs);
    state.counters[prefix + "server_cpu_openbox_us"] = median(s.serverTheirs);
  }
  state.counters["loadavg_1min"] = loadAverage();
}
BENCHMARK(BM_MoveBesideCaptureWatch)->Iterations(1)->Unit(benchmark::kMillisecond);

// 200 windows, each from a client of its own that closes it with the chord
// still held, as a user closes one xterm and opens the next: every one must
// follow the pointer.
void BM_ChordMovesOfFreshWindows(benchmark::State& state) {
  constexpr int kWindows = 200;
  auto server = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  const std::string name = (*server)->name();
  auto input = (*server)->connect();
  Display* dpy = input.get();
  int moved = 0, reusedIds = 0;
  for (auto _ : state) {
    auto controller = std::make_shared<CountingController>(name);
    auto tap = std::make_shared<XInputEventTapSource>(EventKinds::pointerAndFlags, name);
    WindowManagerEngine engine(Configuration{}, tap, controller, currentScreenSnapshot(name), FrameProfiling::off);
    engine.start();
    Window previous = None;
    for (int i = 0; i < kWindows; ++i) {
      auto client = (*server)->connect();
      auto window = test::TestWindow::create(client.get(), {.geometry = {400, 250, 300, 200}});
      if (!window) {
        std::fprintf(stderr, "window %d: %s\n", i, window.error().c_str());
        continue;
      }
      if ((*window)->id() == previous) ++reusedIds;
      previous = (*window)->id();
      const Rect before = (*window)->outerFrame();
      const Point grab{before.midX(), before.midY()};
      xtest::moveTo(dpy, int(grab.x), int(grab.y));
      const int lookups = controller->lookups.load();
      xtest::key(dpy, XK_Super_L, true);
      xtest::key(dpy, XK_Alt_L, true);
      test::waitUntil(dpy, 3s, [&] { return controller->lookups.load() > lookups; });
      for (int step = 1; step <= 4; ++step) xtest::moveTo(dpy, int(grab.x) + 10 * step, int(grab.y) + 5 * step);
      const Point expected{before.origin.x + 40, before.origin.y + 20};
      if (test::waitUntil(client.get(), 2s, [&] { return (*window)->outerFrame().origin == expected; })) {
        ++moved;
      } else {
        std::fprintf(stderr, "window %d did not move\n", i);
      }
      // Closed with the chord held: the client goes, and its window with it.
      window->reset();
      client.reset();
      xtest::key(dpy, XK_Alt_L, false);
      xtest::key(dpy, XK_Super_L, false);
      engine.waitUntilIdle();
    }
    engine.stop();
  }
  state.counters["windows"] = kWindows;
  state.counters["windows_moved"] = moved;
  state.counters["ids_reused"] = reusedIds;
  state.counters["loadavg_1min"] = loadAverage();
}
BENCHMARK(BM_ChordMovesOfFreshWindows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
