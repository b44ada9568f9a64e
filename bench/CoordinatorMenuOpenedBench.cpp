// send(menuOpened) end to end with the real tray menu: reduce, perform (the
// permission read), feature-host sync, start-at-login read and the render.
// It runs before the menu opens, so it is set against one 60 Hz frame.
// Starts its own Xvfb and openbox.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"

namespace orvane {
namespace {

void BM_SendMenuOpened(benchmark::State& state) {
  // The perf lines of every send would dominate what is measured.
  Log::sinks().set_level(spdlog::level::warn);
  test::CoordinatorHarness harness;
  harness->send(AppStateMachine::Launched{true});
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    harness->send(AppStateMachine::MenuOpened{});
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    harness.pump();
    state.ResumeTiming();
  }
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["median_ms"] = median;
  state.counters["p99_ms"] = p99;
  state.counters["p99_per_60Hz_frame"] = p99 / (1000.0 / 60.0);
}
BENCHMARK(BM_SendMenuOpened)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
