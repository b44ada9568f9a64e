// The inventory's per-build work that grows with the desktop: mapping the
// window list and de-duplicating detections.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "OrvaneKit/Grounding/LocateAnythingInventoryScanner.h"
#include "OrvaneKit/Grounding/ScreenInventoryWindowMapper.h"

namespace orvane {
namespace {

// Front to back, each window 40 points down and right of the one before and
// mostly behind it, an L-shaped 11 % of each showing: every window is cut by
// all the ones in front of it, and every one is kept.
std::vector<WindowInfo> cascade(int count) {
  std::vector<WindowInfo> windows;
  for (int i = 0; i < count; ++i) {
    WindowInfo window;
    window.windowID = static_cast<std::uint32_t>(i + 1);
    window.pid = 1000 + i;
    window.bundleID = "app." + std::to_string(i);
    window.appName = "App " + std::to_string(i);
    window.title = "Document " + std::to_string(i);
    window.frame = {40.0 * i, 40.0 * i, 800, 600};
    window.isOnScreen = true;
    windows.push_back(std::move(window));
  }
  return windows;
}

void BM_WindowMappingCascade(benchmark::State& state) {
  const auto windows = cascade(static_cast<int>(state.range(0)));
  const Rect bounds{0, 0, 40.0 * static_cast<double>(state.range(0)) + 800, 40.0 * static_cast<double>(state.range(0)) + 600};
  std::size_t mapped = 0;
  for (auto _ : state) {
    auto items = ScreenInventoryWindowMapper::items(windows, bounds, {}, {});
    mapped = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(mapped);
}
BENCHMARK(BM_WindowMappingCascade)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_Deduplication(benchmark::State& state) {
  // 500 boxes over a 0…1000 frame with a handful of labels; about one in five
  // repeats an earlier box, slightly moved.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> position(0, 950), size(10, 80), jitter(-2, 2);
  const std::vector<std::optional<std::string>> labels = {"button", "icon", "text field", "Button ", std::nullopt};
  std::vector<LocateAnythingDetection> detections;
  for (int i = 0; i < 500; ++i) {
    if (i > 10 && i % 5 == 0) {
      auto copy = detections[static_cast<std::size_t>(random() % detections.size())];
      copy.box.origin.x += jitter(random);
      detections.push_back(copy);
      continue;
    }
    detections.push_back({labels[static_cast<std::size_t>(i) % labels.size()],
                          {position(random), position(random), size(random), size(random)}});
  }
  std::size_t kept = 0;
  for (auto _ : state) {
    auto result = LocateAnythingInventoryScanner::deduplicated(detections);
    kept = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_Deduplication)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
