#pragma once

// The window-move latency method both move benchmarks share: XTest moves the
// pointer along a path and each step is timed until the window's frame
// reports its ConfigureNotify at the matching place.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane::bench {

using MoveClock = std::chrono::steady_clock;

constexpr int kMoves = 300;
constexpr auto kPerMoveTimeout = std::chrono::seconds(1);

// The one-minute load average of the machine.
inline double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// The CPU time the threads named `name` of process `pid` have run, in µs.
inline double threadCPUMicroseconds(const std::string& pid, const std::string& name) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    double ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    total += ns / 1000;
  }
  return total;
}

// This process's child named `name`, such as the Xvfb or openbox the
// benchmark started; -1 when there is none.
inline pid_t childNamed(const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string line;
    std::getline(std::ifstream(entry.path() / "stat"), line);
    // The name is in parentheses and may hold spaces; the state and the
    // parent follow it.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    char processState = 0;
    long parent = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> processState >> parent;
    if (parent == getpid()) return pid_t(std::stol(entry.path().filename().string()));
  }
  return -1;
}

// The CPU time all threads of process `pid` have run, in µs.
inline double processCPUMicroseconds(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    double ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    total += ns / 1000;
  }
  return total;
}

// The top-level window the manager put the client into.
inline Window frameOf(Display* dpy, Window client) {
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

inline Point framePosition(Display* dpy, Window frame) {
  XWindowAttributes a;
  XGetWindowAttributes(dpy, frame, &a);
  return {double(a.x), double(a.y)};
}

// Waits for the frame's ConfigureNotify at `expected`; the elapsed time since `since`.
inline std::optional<double> waitForFrameAt(Display* dpy, Window frame, Point expected, MoveClock::time_point since) {
  const auto deadline = since + kPerMoveTimeout;
  while (MoveClock::now() < deadline) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == ConfigureNotify && event.xconfigure.window == frame && event.xconfigure.x == int(expected.x) &&
          event.xconfigure.y == int(expected.y)) {
        return std::chrono::duration<double, std::micro>(MoveClock::now() - since).count();
      }
    }
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return std::nullopt;
}

// The pointer path, relative to its start: a back-and-forth sweep in 3-point steps.
inline std::vector<Point> path() {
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

inline Figures summarize(std::vector<double> samples, int missed) {
  Figures f;
  f.missed = missed;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  f.median = samples[samples.size() / 2];
  f.p99 = samples[std::min(samples.size() - 1, size_t(0.99 * double(samples.size())))];
  return f;
}

// Drives the pointer along the path from `start` and times each step's frame
// move; `timed`, when given, is told each timed step's start.
inline Figures sweep(Display* dpy, Window frame, Point start,
                     const std::function<void(MoveClock::time_point)>& timed = {}) {
  const Point frame0 = framePosition(dpy, frame);
  std::vector<double> samples;
  int missed = 0;
  for (const Point& offset : path()) {
    const Point target{start.x + offset.x, start.y + offset.y};
    const Point expected{frame0.x + offset.x, frame0.y + offset.y};
    const auto t0 = MoveClock::now();
    XTestFakeMotionEvent(dpy, -1, int(target.x), int(target.y), CurrentTime);
    XFlush(dpy);
    if (auto us = waitForFrameAt(dpy, frame, expected, t0)) {
      samples.push_back(*us);
      if (timed) timed(t0);
    } else {
      ++missed;
      const Point at = framePosition(dpy, frame);
      std::fprintf(stderr, "missed: expected frame at (%g, %g), found (%g, %g)\n", expected.x, expected.y, at.x, at.y);
      if (missed >= 5) break;
    }
  }
  return summarize(std::move(samples), missed);
}

// The window the move benchmarks drag: 300×200 under openbox on the shared
// Xvfb, with its frame's ConfigureNotify listened to.
struct SweepWindow {
  std::string display;
  DisplayHandle connection;
  std::unique_ptr<test::TestWindow> window;
  Window frame = 0;
  Rect home;        // the window's outer frame at the start
  Point frameHome;  // where its frame lies then
  Point start;      // the window's middle, where each sweep begins

  Display* dpy() const { return connection.get(); }
  bool moved() const { return framePosition(dpy(), frame) != frameHome; }
  // Puts the window back where it started and waits until it is there.
  void backHome() const {
    XMoveWindow(dpy(), window->id(), int(home.origin.x), int(home.origin.y));
    XFlush(dpy());
    test::waitUntil(dpy(), std::chrono::seconds(2), [&] { return framePosition(dpy(), frame) == frameHome; });
  }
};

// Nothing, with the error given to `state`, when the display or the window
// cannot be had.
inline std::optional<SweepWindow> openSweepWindow(benchmark::State& state) {
  auto server = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return std::nullopt;
  }
  SweepWindow sweep;
  sweep.display = (*server)->name();
  sweep.connection = (*server)->connect();
  auto window = test::TestWindow::create(sweep.dpy(), {.geometry = {400, 250, 300, 200}});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return std::nullopt;
  }
  sweep.window = std::move(*window);
  sweep.frame = frameOf(sweep.dpy(), sweep.window->id());
  XSelectInput(sweep.dpy(), sweep.frame, StructureNotifyMask);
  sweep.home = sweep.window->outerFrame();
  sweep.frameHome = framePosition(sweep.dpy(), sweep.frame);
  sweep.start = {sweep.home.midX(), sweep.home.midY()};
  return sweep;
}

// Openbox's own Alt+drag, held at the start of the path: openbox starts a
// move only past its drag threshold, so the pointer creeps out until the
// window follows and then comes back.
inline void beginOpenboxDrag(const SweepWindow& sweep) {
  Display* dpy = sweep.dpy();
  test::xtest::moveTo(dpy, int(sweep.start.x), int(sweep.start.y));
  test::xtest::key(dpy, XK_Alt_L, true);
  test::xtest::button(dpy, 1, true);
  for (int dx = 2; dx <= 40 && !sweep.moved(); dx += 2) {
    test::xtest::moveTo(dpy, int(sweep.start.x) + dx, int(sweep.start.y));
    test::waitUntil(dpy, std::chrono::milliseconds(50), [&] { return sweep.moved(); });
  }
  test::xtest::moveTo(dpy, int(sweep.start.x), int(sweep.start.y));
  test::waitUntil(dpy, std::chrono::seconds(2), [&] { return !sweep.moved(); });
}

inline void endOpenboxDrag(const SweepWindow& sweep) {
  test::xtest::button(sweep.dpy(), 1, false);
  test::xtest::key(sweep.dpy(), XK_Alt_L, false);
}

}  // namespace orvane::bench
