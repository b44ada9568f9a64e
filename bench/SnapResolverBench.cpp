// The per-move path of a drag: which snap zone, if any, the pointer selects.
#include <benchmark/benchmark.h>

#include <vector>

#include "AllocationCounter.h"
#include "OrvaneKit/Geometry/SnapResolver.h"

namespace orvane {
namespace {

// Pointer positions spread over the whole display, so every rule is exercised
// and the branches cannot be learnt from a single point.
std::vector<Point> pointerTrail(const Rect& display) {
  std::vector<Point> points;
  for (double y = display.minY() - 10; y < display.maxY() + 10; y += 23) {
    for (double x = display.minX() - 10; x < display.maxX() + 10; x += 31) points.push_back({x, y});
  }
  return points;
}

void BM_SnapResolverZone(benchmark::State& state) {
  const Rect display(0, 25, 1440, 875);
  SnapConfiguration config;
  if (state.range(0) == 1) config.zones = {ZoneKind::halves, ZoneKind::maximize};
  const SnapResolver resolver(config);
  const std::vector<Point> trail = pointerTrail(display);
  std::size_t i = 0;
  std::size_t before = bench::allocationCount();
  for (auto _ : state) {
    const Point& p = trail[i];
    if (++i == trail.size()) i = 0;
    auto zone = resolver.zone(p, display);
    benchmark::DoNotOptimize(zone);
  }
  state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
}
// 0: all zone kinds; 1: halves and maximize only.
BENCHMARK(BM_SnapResolverZone)->Arg(0)->Arg(1);

}  // namespace
}  // namespace orvane
