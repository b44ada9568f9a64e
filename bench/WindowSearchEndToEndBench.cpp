// Window search end to end on a private Xvfb (1440×900, openbox) with 20
// xterms showing distinct text, through the assembled runtime:
//   build/bench/WindowSearchEndToEndBench [runs]
// Prints medians for a cold search (captures, recognises and embeds every
// window), a warm one (within 5 s, captures nothing) and a metadata-only one,
// each to the ranked list and to the raise, against `xdotool search --name`.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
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

const char* const kTopics[] = {"weather forecast", "kernel compile", "merge conflicts", "disk usage", "music playlist",
                               "invoice totals",   "flight booking", "garden planner",  "chess opening", "recipe book",
                               "tax return",       "bike repair",    "server logs",     "photo album",   "bank statement",
                               "movie tickets",    "lecture notes",  "job applications", "moving boxes", "camping gear"};

struct Desktop {
  std::unique_ptr<test::XvfbDisplay> display;
  std::vector<test::ChildProcess> terminals;
};

std::optional<Desktop> startDesktop() {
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
  for (int i = 0; i < 20; ++i) {
    const std::string script = fmt::format("printf '{} notes for window {}\\n'; exec sleep 3600", kTopics[i], i);
    auto child = test::ChildProcess::start(
        {"xterm", "-display", desktop.display->name(), "-fa", "DejaVu Sans Mono", "-fs", "14", "+sb", "-geometry",
         fmt::format("34x5+{}+{}", 10 + (i % 5) * 285, 10 + (i / 5) * 220), "-T", fmt::format("shell {}", i), "-e",
         "sh", "-c", script});
    if (!child) return std::nullopt;
    desktop.terminals.push_back(std::move(*child));
  }
  const Atom clientList = XInternAtom(x.get(), "_NET_CLIENT_LIST", False);
  test::waitUntil(x.get(), 20s, [&] {
    auto clients = readLongProperty(x.get(), DefaultRootWindow(x.get()), clientList, XA_WINDOW);
    return clients && clients->size() >= 20;
  });
  // Let the terminals draw their text before the first capture.
  std::this_thread::sleep_for(1s);
  return desktop;
}

WindowSearchConfiguration section(bool captureOnSearch) {
  WindowSearchConfiguration c;
  c.enabled = true;
  c.observability = ObservabilityTier::silent;
  c.captureOnSearch = captureOnSearch;
  return c;
}

struct Timing {
  std::vector<double> ranked;
  std::vector<double> raised;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto desktop = startDesktop();
  if (!desktop) return 1;
  setenv("DISPLAY", desktop->display->name().c_str(), 1);
  const std::string query = "merge conflicts";

  Timing cold, warm, metadata, warmed;
  std::vector<double> parts;
  for (int run = 0; run < runs; ++run) {
    // Cold: a fresh runtime; the ranked list, then a raise by a second fresh one.
    {
      auto runtime = WindowSearchAssembly::makeRuntime(section(true), noInferenceTransport());
      runtime->start();
      auto start = Clock::now();
      runtime->search(query);
      cold.ranked.push_back(msSince(start));
      // The parts: the per-window engine times over the analysis width.
      double sum = 0;
      for (const auto& entry : runtime->indexEntries()) {
        if (entry.metrics) sum += entry.metrics->totalMs();
      }
      const int width = std::max(1, std::min(static_cast<int>(std::thread::hardware_concurrency()) - 1, 20));
      parts.push_back(sum / width);
      // Warm: within five seconds of that.
      start = Clock::now();
      runtime->search(query);
      warm.ranked.push_back(msSince(start));
      start = Clock::now();
      runtime->searchAndAct(query, WindowSearchInput::text, {});
      warm.raised.push_back(msSince(start));
      runtime->stop();
      runtime->waitUntilIdle();
    }
    {
      auto runtime = WindowSearchAssembly::makeRuntime(section(true), noInferenceTransport());
      runtime->start();
      const auto start = Clock::now();
      runtime->searchAndAct(query, WindowSearchInput::text, {});
      cold.raised.push_back(msSince(start));
      runtime->stop();
      runtime->waitUntilIdle();
    }
    // warm() when the hot key goes down, then a second of typing.
    {
      auto runtime = WindowSearchAssembly::makeRuntime(section(true), noInferenceTransport());
      runtime->start();
      runtime->warm();
      std::this_thread::sleep_for(1s);
      const auto start = Clock::now();
      runtime->search(query);
      warmed.ranked.push_back(msSince(start));
      runtime->stop();
      runtime->waitUntilIdle();
    }
    // Metadata only.
    {
      auto runtime = WindowSearchAssembly::makeRuntime(section(false), noInferenceTransport());
      runtime->start();
      auto start = Clock::now();
      runtime->search(query);
      metadata.ranked.push_back(msSince(start));
      start = Clock::now();
      runtime->searchAndAct("shell 2", WindowSearchInput::text, {});
      metadata.raised.push_back(msSince(start));
      runtime->stop();
      runtime->waitUntilIdle();
    }
  }

  std::vector<double> peer;
  for (int i = 0; i < std::max(runs, 5); ++i) {
    const auto start = Clock::now();
    auto xdotool = test::ChildProcess::start({{"xdotool", "search", "--name", "shell 2"},
                                              {{"DISPLAY", desktop->display->name()}},
                                              false,
                                              true});
    if (!xdotool) break;
    xdotool->readAll(10s);
    xdotool->waitForExit(10s);
    peer.push_back(msSince(start));
  }

  const double peerMs = median(peer);
  std::printf("runs: %d, 20 xterms, analysis width %d\n", runs,
              std::max(1, std::min(static_cast<int>(std::thread::hardware_concurrency()) - 1, 20)));
  std::printf("cold:          ranked %8.1f ms   raised %8.1f ms   parts %8.1f ms   ratio to parts %.2f\n",
              median(cold.ranked), median(cold.raised), median(parts), median(cold.ranked) / median(parts));
  std::printf("warm:          ranked %8.1f ms   raised %8.1f ms   ratio to peer %.2f\n", median(warm.ranked),
              median(warm.raised), median(warm.ranked) / peerMs);
  std::printf("metadata-only: ranked %8.1f ms   raised %8.1f ms   ratio to peer %.2f\n", median(metadata.ranked),
              median(metadata.raised), median(metadata.ranked) / peerMs);
  std::printf("warm() at key-down, 1 s of typing: waits %8.1f ms\n", median(warmed.ranked));
  std::printf("peer xdotool search --name: %8.1f ms\n", peerMs);
  return 0;
}
