// Window search end to end through the assembled runtime, on a private Xvfb
// (1440×900, openbox) with overlapping xterms, each showing a dozen lines of
// its own text:
//   build/bench/WindowSearchEndToEndBench [runs] [load threads]
// For 10 and then 30 windows, the medians of:
// - first: a fresh runtime's first search, query to ranked list (it captures,
//   reads and embeds every window), once its engines are loaded, as they are
//   a moment after the app starts; against the goal (500 ms for 10 windows,
//   1 s for 30) and against the floor: each window's capture, its text read
//   alone on one engine and its embedding, summed and spread over the
//   analysis width;
// - the same search as the app runs it: the search starts (the index is
//   warmed as the query box opens), the query is typed for a second, then
//   Enter, from Enter to the ranked list;
// - a fresh runtime's first search right after it started, engines loading;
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
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "OrvanePlatform/OCR/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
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
  std::vector<double> first, floor, typed, cold, prepare, warm, later, laterLoaded;
  double residentBefore = 0, residentPrepared = 0;  // MB, the first prepared runtime's
};

// This process's resident memory, in MB.
double residentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}

// A runtime as the app has it a moment after it started: its engines loaded.
std::shared_ptr<WindowSearchRuntime> preparedRuntime(Figures& f) {
  const bool firstOne = f.prepare.empty();
  if (firstOne) f.residentBefore = residentMB();
  auto runtime = WindowSearchAssembly::makeRuntime(section(), noInferenceTransport());
  const auto start = Clock::now();
  runtime->start();
  runtime->waitUntilIdle();
  f.prepare.push_back(msSince(start));
  if (firstOne) f.residentPrepared = residentMB();
  return runtime;
}

// Each window's capture, its text read alone on one engine and its
// embedding, summed, over the analysis width.
double floorOf(const std::vector<WindowIndexEntry>& entries, int width) {
  TesseractTextRecognizer::Options options;
  options.maxEngines = 1;
  TesseractTextRecognizer alone(options);
  X11WindowCapturer capturer(section().captureScale);
  double sum = 0;
  bool warmed = false;
  for (const auto& entry : entries) {
    auto image = capturer.snapshot(entry.ref, {});
    if (!image) continue;
    if (!warmed) alone.recognizeText(*image, {});  // the one engine made
    warmed = true;
    const auto start = Clock::now();
    alone.recognizeText(*image, {});
    sum += msSince(start);
    if (entry.metrics) sum += entry.metrics->captureMs.value_or(0) + entry.metrics->embedMs.value_or(0);
  }
  return sum / std::max(1, width);
}

void measure(int count, int runs, int loadThreads) {
  auto desktop = startDesktop(count);
  if (!desktop) std::exit(1);
  setenv("DISPLAY", desktop->display->name().c_str(), 1);
  const std::string query = "merge conflicts";
  const int width = std::max(1, std::min(static_cast<int>(std::thread::hardware_concurrency()) - 1, count));
  Figures f;
  for (int run = 0; run < runs; ++run) {
    {
      // As the app runs it: the index warms while the query is typed.
      auto runtime = preparedRuntime(f);
      runtime->warm();
      std::this_thread::sleep_for(1s);
      const auto start = Clock::now();
      runtime->search(query);
      f.typed.push_back(msSince(start));
      runtime->stop();
      runtime->waitUntilIdle();
    }
    {
      auto runtime = WindowSearchAssembly::makeRuntime(section(), noInferenceTransport());
      const auto start = Clock::now();
      runtime->start();
      runtime->search(query);
      f.cold.push_back(msSince(start));
      runtime->stop();
      runtime->waitUntilIdle();
    }
    auto runtime = preparedRuntime(f);
    auto start = Clock::now();
    runtime->search(query);
    f.first.push_back(msSince(start));
    f.floor.push_back(floorOf(runtime->indexEntries(), width));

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
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d xterms, %d runs, analysis width %d, load average %.1f\n", count, runs, width, load[0]);
  std::printf("  first search:             ours %8.1f ms   goal %6.0f ms   ratio %.2f   floor (engines / width) %8.1f ms   ratio %.2f\n",
              median(f.first), firstGoal, median(f.first) / firstGoal, median(f.floor),
              median(f.first) / std::max(1e-9, median(f.floor)));
  std::printf("  typed for 1 s, Enter:     ours %8.1f ms   goal %6.0f ms   ratio %.2f\n", median(f.typed), firstGoal,
              median(f.typed) / firstGoal);
  std::printf("  right after start:        ours %8.1f ms   (engines loaded meanwhile; loading them alone %.1f ms)\n",
              median(f.cold), median(f.prepare));
  std::printf("  resident memory:          %.0f MB before the first runtime started, %.0f MB once its engines were loaded\n",
              f.residentBefore, f.residentPrepared);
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
