// Window search end to end through the assembled runtime, on a private Xvfb
// (1440×900, openbox) with overlapping xterms, each showing a dozen lines of
// its own text:
//   build/bench/WindowSearchEndToEndBench [runs] [load threads]
// For 10 and then 30 windows, the medians of:
// - first: a fresh runtime's first search, query to ranked list (it captures,
//   reads and embeds every window), against the goal (500 ms for 10 windows,
//   1 s for 30) and against the floor: the engines' own times per window
//   summed and spread over the analysis width;
// - again 10 s later, nothing changed: every capture has gone stale, so each
//   window is captured again, and its pixels decide whether it is read
//   again; against the goal of 50 ms, on the quiet machine and while `load
//   threads` (8 by default) spin on the same cores;
// - a warm search within 5 s (captures nothing).
// The runtime's own log lines (refresh and search times) go to standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvaneSearch/Assembly/WindowSearchAssembly.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

const char* const kTopics[] = {
    "weather forecast", "kernel compile",  "merge conflicts", "disk usage",      "music playlist",   "invoice totals",
    "flight booking",   "garden planner",  "chess opening",   "recipe book",     "tax return",       "bike repair",
    "server logs",      "photo album",     "bank statement",  "movie tickets",   "lecture notes",    "job applications",
    "moving boxes",     "camping gear",    "dentist visit",   "car insurance",   "birthday party",   "rust compiler",
    "docker images",    "latex chapter",   "crontab entries", "chat with team",  "apt upgrade",      "budget review"};

struct Desktop {
  std::unique_ptr<test::XvfbDisplay> display;
  std::vector<test::ChildProcess> terminals;
};

std::optional<Desktop> startDesktop(int count) {
  test::XvfbDisplay::Options options;
  options.width = 1440;
  options.height = 900;
  options.windowManager = test::XvfbDisplay::WindowManager::openbox;
  auto display = test::XvfbDisplay::start(options);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", display.error().c_str());
    return std::nullopt;
  }
  Desktop desktop{std::move(*display), {}};
  auto x = desktop.display->connect();
  for (int i = 0; i < count; ++i) {
    // A dozen lines about the window's topic, as a terminal with some history shows.
    const std::string script = fmt::format(
        "i=1; while [ $i -le 12 ]; do echo \"{} line $i of window {}: notes and numbers $((i*{}))\"; "
        "i=$((i+1)); done; exec sleep 3600",
        kTopics[i % 30], i, 37 + i);
    // Cascaded and overlapping, as on a busy desktop.
    auto child = test::ChildProcess::start(
        {"xterm", "-display", desktop.display->name(), "-fa", "DejaVu Sans Mono", "-fs", "11", "+sb", "-geometry",
         fmt::format("64x14+{}+{}", 10 + (i % 6) * 150 + (i / 6) * 30, 10 + (i % 5) * 120 + (i / 6) * 20), "-T",
         fmt::format("shell {}", i), "-e", "sh", "-c", script});
    if (!child) return std::nullopt;
    desktop.terminals.push_back(std::move(*child));
  }
  const Atom clientList = XInternAtom(x.get(), "_NET_CLIENT_LIST", False);
  test::waitUntil(x.get(), 30s, [&] {
    auto clients = readLongProperty(x.get(), DefaultRootWindow(x.get()), clientList, XA_WINDOW);
    return clients && static_cast<int>(clients->size()) >= count;
  });
  // Let the terminals draw their text before the first capture.
  std::this_thread::sleep_for(1500ms);
  return desktop;
}

WindowSearchConfiguration section() {
  WindowSearchConfiguration c;
  c.enabled = true;
  c.observability = ObservabilityTier::silent;
  c.captureOnSearch = true;
  return c;
}

// Threads that spin until stopped: a loaded machine.
class Load {
 public:
  explicit Load(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~Load() {
    stop_ = true;
    threads_.clear();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> threads_;
};

struct Figures {
  std::vector<double> first, floor, warm, later, laterLoaded;
};

void measure(int count, int runs, int loadThreads) {
  auto desktop = startDesktop(count);
  if (!desktop) std::exit(1);
  setenv("DISPLAY", desktop->display->name().c_str(), 1);
  const std::string query = "merge conflicts";
  const int width = std::max(1, std::min(static_cast<int>(std::thread::hardware_concurrency()) - 1, count));
  Figures f;
  for (int run = 0; run < runs; ++run) {
    auto runtime = WindowSearchAssembly::makeRuntime(section(), noInferenceTransport());
    runtime->start();
    auto start = Clock::now();
    runtime->search(query);
    f.first.push_back(msSince(start));
    double sum = 0;
    for (const auto& entry : runtime->indexEntries()) {
      if (entry.metrics) sum += entry.metrics->totalMs();
    }
    f.floor.push_back(sum / width);

    start = Clock::now();
    runtime->search(query);
    f.warm.push_back(msSince(start));

    std::this_thread::sleep_for(10s);
    start = Clock::now();
    runtime->search(query);
    f.later.push_back(msSince(start));

    // The load starts shortly before the search, to spare the shared machine.
    std::this_thread::sleep_for(9s);
    {
      Load load(loadThreads);
      std::this_thread::sleep_for(1s);
      start = Clock::now();
      runtime->search(query);
      f.laterLoaded.push_back(msSince(start));
    }
    runtime->stop();
    runtime->waitUntilIdle();
  }
  const double firstGoal = count <= 10 ? 500 : 1000;
  std::printf("%d xterms, %d runs, analysis width %d\n", count, runs, width);
  std::printf("  first search:             ours %8.1f ms   goal %6.0f ms   ratio %.2f   floor (engines / width) %8.1f ms   ratio %.2f\n",
              median(f.first), firstGoal, median(f.first) / firstGoal, median(f.floor),
              median(f.first) / std::max(1e-9, median(f.floor)));
  std::printf("  10 s later, unchanged:    ours %8.1f ms   goal %6.0f ms   ratio %.2f\n", median(f.later), 50.0,
              median(f.later) / 50.0);
  std::printf("  same, %2d threads of load: ours %8.1f ms   goal %6.0f ms   ratio %.2f\n", loadThreads,
              median(f.laterLoaded), 50.0, median(f.laterLoaded) / 50.0);
  std::printf("  within 5 s:               ours %8.1f ms\n", median(f.warm));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int loadThreads = argc > 2 ? std::max(0, std::atoi(argv[2])) : 8;
  for (int count : {10, 30}) measure(count, runs, loadThreads);
  return 0;
}
