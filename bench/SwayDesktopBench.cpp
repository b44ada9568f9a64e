// The sway backend's costs against the compositor's own floor, on a headless
// sway (1440 × 900, swaybar) the benchmark starts itself, with the tests'
// Wayland client. Ours and the floor take turns going first in each round;
// each line prints the medians and their ratio:
//
// - window capture: one capture of a 400 × 300 client (the layout tree read,
//   screencopy of the window's frame, the image handed out) against one bare
//   screencopy of the same region into a buffer kept across reads; goal ≤ 2×;
// - observation: the agent's whole observation of the output at the stored
//   scale (the tree read for the windows to leave out, screencopy with the
//   pointer, scaled and PNG-encoded) against a bare screencopy of the whole
//   output; goal ≤ 3×;
// - agent click: the agent executor's click on the client (the target named
//   from the tree, motion, press and release on a virtual pointer) against
//   a bare virtual-pointer click at the same point, each until the client
//   reports the click; goal ≤ 2×.
//
// Run by hand: build/bench/SwayDesktopBench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <linux/input-event-codes.h>
#include <memory>
#include <string>
#include <vector>

#include "bench/LatencyFigures.h"
#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "OrvanePlatform/Sway/Screen/SwayScreenObserver.h"
#include "OrvanePlatform/Sway/Screen/SwayWindowCapturer.h"
#include "OrvanePlatform/Wayland/Screencopy/WlrScreencopy.h"
#include "OrvanePlatform/Sway/Windows/SwayAgentSeams.h"
#include "OrvanePlatform/Sway/Windows/SwayWindowFocuser.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualInputPoster.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> ours, std::vector<double> floor, double goal) {
  if (ours.empty() || floor.empty()) {
    std::printf("%-15s no figures: %zu of ours and %zu of the floor were timed\n", what, ours.size(), floor.size());
    return;
  }
  const auto o = bench::summarize(std::move(ours));
  const auto f = bench::summarize(std::move(floor));
  const double ratio = f.median > 0 ? o.median / f.median : 0;
  std::printf("%-15s ours %7.3f ms (p99 %7.3f)  floor %7.3f ms (p99 %7.3f)  ratio %.2f×  goal ≤ %.0f×  %s\n", what,
              o.median, o.p99, f.median, f.p99, ratio, goal, ratio <= goal ? "met" : "MISSED");
}

// Reads the client's lines until one starts with `prefix`; false on timeout.
bool awaitLine(ChildProcess& client, const std::string& prefix) {
  const auto deadline = Clock::now() + 2s;
  while (Clock::now() < deadline) {
    auto line = client.readLine(2s);
    if (!line) return false;
    if (line->starts_with(prefix)) return true;
  }
  return false;
}

int run(int rounds) {
  auto session = test::SwaySession::start({});
  if (!session) {
    std::fprintf(stderr, "sway did not start: %s\n", session.error().c_str());
    return 1;
  }
  auto& sway = **session;
  sway.exportAsDefault();

  ChildProcess::Options options;
  options.argv = {ORVANE_WLCLIENT_PATH, "--title", "bench client", "--size", "400x300"};
  options.environment = sway.clientEnvironment();
  options.environment.push_back({"QT_QPA_PLATFORM", "wayland"});
  options.captureStdout = true;
  auto client = ChildProcess::start(std::move(options));
  if (!client || !awaitLine(*client, "ready")) {
    std::fprintf(stderr, "the test client did not start\n");
    return 1;
  }
  auto tree = std::make_shared<SwayTreeReader>(sway.swaySocket());
  std::optional<SwayWindow> window;
  for (int i = 0; i < 100 && !window; ++i) {
    if (auto layout = tree->layout()) {
      for (const auto& w : layout->windows) {
        if (w.pid == client->pid()) window = w;
      }
    }
    if (!window) std::this_thread::sleep_for(20ms);
  }
  if (!window) return 1;
  const std::string con = "[con_id=" + std::to_string(window->conID) + "] ";
  if (!sway.command(con + "floating enable; " + con + "move absolute position 200 150; " + con + "focus")) return 1;
  std::this_thread::sleep_for(300ms);
  window = tree->layout()->window(window->conID) ? std::optional(*tree->layout()->window(window->conID)) : window;
  const WindowInfo info = windowInfoOf(*window);

  // -- Window capture against one bare screencopy of the same region.
  SwayWindowCapturer capturer(0.5, tree, sway.waylandSocket());
  auto bare = WlrScreencopy::open(sway.waylandSocket());
  if (!bare) return 1;
  const auto outputs = (*bare)->outputs();
  std::vector<Rect> areas;
  for (const auto& o : outputs) areas.push_back(o.logical);
  const auto crop = cropFor(info.frame, areas);
  if (!crop) return 1;
  std::vector<double> ours, floor;
  for (int i = 0; i < rounds; ++i) {
    const bool oursFirst = i % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == oursFirst) {
        auto image = capturer.snapshot(info);
        if (!image) return 1;
        ours.push_back(millisecondsSince(start));
      } else {
        auto frame = (*bare)->capture(outputs[crop->output].name, *crop, false);
        if (!frame) return 1;
        floor.push_back(millisecondsSince(start));
      }
    }
  }
  report("window capture", ours, floor, 2);

  // -- The agent's observation against a bare screencopy of the output.
  SwayScreenObserver observer(0.5, {}, tree, sway.waylandSocket());
  ours.clear();
  floor.clear();
  for (int i = 0; i < rounds; ++i) {
    const bool oursFirst = i % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == oursFirst) {
        if (!observer.observe({})) return 1;
        ours.push_back(millisecondsSince(start));
      } else {
        if (!(*bare)->capture(outputs[0].name, std::nullopt, true)) return 1;
        floor.push_back(millisecondsSince(start));
      }
    }
  }
  report("observation", ours, floor, 3);

  // -- An agent click against a bare virtual-pointer click, each until the
  // client reports it.
  XTestActionExecutor::Parts parts;
  parts.poster = std::make_shared<VirtualInputPoster>(sway.waylandSocket());
  parts.targets = std::make_shared<SwayInputTargets>(tree);
  parts.windowOps = std::make_shared<SwayWindowOps>(SnapConfiguration{}, tree);
  parts.raiser = std::make_shared<SwayWindowFocuser>(tree);
  parts.denylist = [] { return std::vector<std::string>{}; };
  XTestActionExecutor executor(std::move(parts));
  auto injector = test::WaylandInjector::connect(sway.waylandSocket(), sway.width(), sway.height());
  if (!injector) return 1;
  const Point at{window->content.minX() + 300, window->content.minY() + 200};
  // Both devices join the seat before timing starts.
  executor.execute(AgentAction::click(at), {});
  awaitLine(*client, "click");
  (*injector)->moveTo(int(at.x), int(at.y));
  (*injector)->button(BTN_LEFT, true);
  (*injector)->button(BTN_LEFT, false);
  (*injector)->sync();
  awaitLine(*client, "click");
  ours.clear();
  floor.clear();
  for (int i = 0; i < rounds; ++i) {
    const bool oursFirst = i % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == oursFirst) {
        const auto result = executor.execute(AgentAction::click(at), {});
        if (!result.success || !awaitLine(*client, "click")) return 1;
        ours.push_back(millisecondsSince(start));
      } else {
        (*injector)->moveTo(int(at.x), int(at.y));
        (*injector)->button(BTN_LEFT, true);
        (*injector)->button(BTN_LEFT, false);
        (*injector)->sync();
        if (!awaitLine(*client, "click")) return 1;
        floor.push_back(millisecondsSince(start));
      }
    }
    // Apart, so no two clicks read as a double click.
    std::this_thread::sleep_for(60ms);
  }
  report("agent click", ours, floor, 2);
  return 0;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (argc > 2 || rounds < 1) {
    std::fprintf(stderr, "usage: SwayDesktopBench [rounds ≥ 1, default 60]\n");
    return 2;
  }
  return orvane::run(rounds);
}
