// Window search end to end through the assembled runtime, on a private Xvfb
// (1440×900, openbox) with overlapping xterms, each showing a dozen lines of
// its own text:
//   build/bench/WindowSearchEndToEndBench [runs] [load threads]
// For 10 and then 30 windows, the medians of:
// - as the app runs a search: it starts (the index is warmed, and the engines
//   loaded, as the query box opens), the query is typed for a second, then
//   Enter; from Enter to the ranked list, every window new to the runtime;
//   against the goal (500 ms for 10 windows, 1 s for 30);
// - Enter at once: a fresh runtime's first search right after it started
//   (it loads its engines, captures, reads and embeds every window);
// - every window changed since the last search (each terminal printed a
//   dozen new lines), Enter at once, engines loaded; against the goal and
//   the floor: each window's capture, its text read alone on one engine and
//   its embedding, summed and spread over the analysis width;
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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "OrvanePlatform/Tesseract/TesseractTextRecognizer.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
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
  std::filesystem::path folder;  // a file round-N here makes every terminal print round N
  int round = 0;

  // Every terminal prints a dozen new lines, and has drawn them on return.
  void change() {
    std::ofstream(folder / fmt::format("round-{}", ++round)) << "\n";
    std::this_thread::sleep_for(1s);
  }
  ~Desktop() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  Desktop() = default;
  Desktop(Desktop&&) = default;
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
  Desktop desktop;
  desktop.display = std::move(*display);
  desktop.folder = std::filesystem::temp_directory_path() / fmt::format("wse2e-{}", getpid());
  std::filesystem::create_directories(desktop.folder);
  auto x = desktop.display->connect();
  for (int i = 0; i < count; ++i) {
    // A dozen lines about the window's topic, as a terminal with some history
    // shows; a dozen more for each round.
    const std::string script = fmt::format(
        "r=0; while :; do i=1; while [ $i -le 12 ]; do "
        "echo \"{} line $i of window {} round $r: notes and numbers $((i*{}+r))\"; i=$((i+1)); done; "
        "r=$((r+1)); while [ ! -e '{}/round-'$r ]; do sleep 0.05; done; done",
        kTopics[i % 30], i, 37 + i, desktop.folder.string());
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
  std::vector<double> typed, cold, changed, floor, warm, later, laterLoaded;
  double residentBefore = 0, residentLoaded = 0;  // MB, around the first runtime's first search
};

// This process's resident memory, in MB.
double residentMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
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
      if (f.typed.empty()) f.residentBefore = residentMB();
      auto runtime = WindowSearchAssembly::makeRuntime(section(), noInferenceTransport(), DesktopBackend::x11Services());
      runtime->start();
      runtime->warm();
      std::this_thread::sleep_for(1s);
      const auto start = Clock::now();
      runtime->search(query);
      f.typed.push_back(msSince(start));
      runtime->waitUntilIdle();
      if (f.typed.size() == 1) f.residentLoaded = residentMB();
      runtime->stop();
      runtime->waitUntilIdle();
    }
    auto runtime = WindowSearchAssembly::makeRuntime(section(), noInferenceTransport(), DesktopBackend::x11Services());
    auto start = Clock::now();
    runtime->start();
    runtime->search(query);
    f.cold.push_back(msSince(start));

    // Past the captures' time to live, as a search a while after the last.
    std::this_thread::sleep_for(WindowSearchRuntime::captureTimeToLive);
    desktop->change();
    start = Clock::now();
    runtime->search(query);
    f.changed.push_back(msSince(start));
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
  std::printf("  typed for 1 s, Enter:     ours %8.1f ms   goal %6.0f ms   ratio %.2f\n", median(f.typed), firstGoal,
              median(f.typed) / firstGoal);
  std::printf("  Enter right after start:  ours %8.1f ms   (engines loaded on the way)\n", median(f.cold));
  std::printf("  every window changed:     ours %8.1f ms   goal %6.0f ms   ratio %.2f   floor (engines / width) %8.1f ms   ratio %.2f\n",
              median(f.changed), firstGoal, median(f.changed) / firstGoal, median(f.floor),
              median(f.changed) / std::max(1e-9, median(f.floor)));
  std::printf("  resident memory:          %.0f MB before the first search, %.0f MB after it, engines loaded\n",
              f.residentBefore, f.residentLoaded);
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
