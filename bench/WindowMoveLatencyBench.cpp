// Latency from a synthetic pointer move (XTest) to the ConfigureNotify of the
// window's frame at its new position, on Xvfb with openbox: once for our chord
// move (Super+Alt held, window engine with the live tap and EWMH writes), once
// for openbox's own Alt+button drag of the same window along the same path.
// The figure is the ratio ours/openbox; at or below 1.0 we keep up with the
// window manager's own move.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace xtest = test::xtest;

constexpr int kMoves = 300;
constexpr auto kPerMoveTimeout = 1s;

class CountingController final : public WindowControlling {
public:
  explicit CountingController(const std::string& name) : live_(name) {}
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point p) override {
    ++lookups;
    return live_.windowUnderCursor(p);
  }
  std::atomic<int> lookups{0};

private:
  EwmhWindowController live_;
};

// The top-level window the manager put the client into.
Window frameOf(Display* dpy, Window client) {
  Window current = client;
  while (true) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, current, &root, &parent, &children, &count)) return current;
    if (children) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

Point framePosition(Display* dpy, Window frame) {
  XWindowAttributes a;
  XGetWindowAttributes(dpy, frame, &a);
  return {double(a.x), double(a.y)};
}

// Waits for the frame's ConfigureNotify at `expected`; the elapsed time since `since`.
std::optional<double> waitForFrameAt(Display* dpy, Window frame, Point expected, Clock::time_point since) {
  const auto deadline = since + kPerMoveTimeout;
  while (Clock::now() < deadline) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == ConfigureNotify && event.xconfigure.window == frame && event.xconfigure.x == int(expected.x) &&
          event.xconfigure.y == int(expected.y)) {
        return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
      }
    }
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return std::nullopt;
}

// The pointer path, relative to its start: a back-and-forth sweep in 3-point steps.
std::vector<Point> path() {
  std::vector<Point> points;
  int x = 0, dx = 3, y = 0, dy = 2;
  for (int i = 0; i < kMoves; ++i) {
    x += dx;
    y += dy;
    if (x >= 150 || x <= -150) dx = -dx;
    if (y >= 60 || y <= -60) dy = -dy;
    points.push_back({double(x), double(y)});
  }
  return points;
}

struct Figures {
  double median = 0;
  double p99 = 0;
  int missed = 0;
};

Figures summarize(std::vector<double> samples, int missed) {
  Figures f;
  f.missed = missed;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  f.median = samples[samples.size() / 2];
  f.p99 = samples[std::min(samples.size() - 1, size_t(0.99 * double(samples.size())))];
  return f;
}

// Drives the pointer along the path from `start` and times each step's frame move.
Figures sweep(Display* dpy, Window frame, Point start) {
  const Point frame0 = framePosition(dpy, frame);
  std::vector<double> samples;
  int missed = 0;
  for (const Point& offset : path()) {
    const Point target{start.x + offset.x, start.y + offset.y};
    const Point expected{frame0.x + offset.x, frame0.y + offset.y};
    const auto t0 = Clock::now();
    XTestFakeMotionEvent(dpy, -1, int(target.x), int(target.y), CurrentTime);
    XFlush(dpy);
    if (auto us = waitForFrameAt(dpy, frame, expected, t0)) {
      samples.push_back(*us);
    } else {
      ++missed;
      const Point at = framePosition(dpy, frame);
      std::fprintf(stderr, "missed: expected frame at (%g, %g), found (%g, %g)\n", expected.x, expected.y, at.x, at.y);
      if (missed >= 5) break;
    }
  }
  return summarize(std::move(samples), missed);
}

void BM_PointerMoveToConfigureNotify(benchmark::State& state) {
  auto server = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  const std::string name = (*server)->name();
  auto connection = (*server)->connect();
  Display* dpy = connection.get();
  auto window = test::TestWindow::create(dpy, {.geometry = {400, 250, 300, 200}});
  if (!window) window = test::TestWindow::create(dpy, {.geometry = {400, 250, 300, 200}});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  const Window frame = frameOf(dpy, (*window)->id());
  XSelectInput(dpy, frame, StructureNotifyMask);
  const Rect home = (*window)->outerFrame();
  const Point start{home.midX(), home.midY()};

  Figures ours, theirs;
  for (auto _ : state) {
    // Ours: Super+Alt held, the engine moves the window.
    auto controller = std::make_shared<CountingController>(name);
    auto tap = std::make_shared<XInputEventTapSource>(EventKinds::pointerAndFlags, name);
    WindowManagerEngine engine(Configuration{}, tap, controller, currentScreenSnapshot(name), FrameProfiling::off);
    engine.start();
    xtest::moveTo(dpy, int(start.x), int(start.y));
    xtest::key(dpy, XK_Super_L, true);
    xtest::key(dpy, XK_Alt_L, true);
    test::waitUntil(dpy, 3s, [&] { return controller->lookups.load() > 0; });
    ours = sweep(dpy, frame, start);
    xtest::key(dpy, XK_Alt_L, false);
    xtest::key(dpy, XK_Super_L, false);
    engine.stop();

    // Back home, then openbox's own Alt+drag along the same path.
    if (auto grabbed = controller->windowUnderCursor({framePosition(dpy, frame).x + 5, framePosition(dpy, frame).y + 5})) {
      grabbed->commit(FramePlan{home, true});
    }
    test::waitUntil(dpy, 2s, [&] { return framePosition(dpy, frame) == home.origin; });
    xtest::moveTo(dpy, int(start.x), int(start.y));
    xtest::key(dpy, XK_Alt_L, true);
    xtest::button(dpy, 1, true);
    // Openbox starts a move only past its drag threshold: go out and back first.
    xtest::moveTo(dpy, int(start.x) + 20, int(start.y));
    test::waitUntil(dpy, 2s, [&] { return framePosition(dpy, frame).x != home.origin.x; });
    xtest::moveTo(dpy, int(start.x), int(start.y));
    test::waitUntil(dpy, 2s, [&] { return framePosition(dpy, frame) == home.origin; });
    theirs = sweep(dpy, frame, start);
    xtest::button(dpy, 1, false);
    xtest::key(dpy, XK_Alt_L, false);
  }
  state.counters["ours_median_us"] = ours.median;
  state.counters["ours_p99_us"] = ours.p99;
  state.counters["ours_missed"] = ours.missed;
  state.counters["openbox_median_us"] = theirs.median;
  state.counters["openbox_p99_us"] = theirs.p99;
  state.counters["openbox_missed"] = theirs.missed;
  if (theirs.median > 0) state.counters["ratio_median"] = ours.median / theirs.median;
  if (theirs.p99 > 0) state.counters["ratio_p99"] = ours.p99 / theirs.p99;
}
BENCHMARK(BM_PointerMoveToConfigureNotify)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
