// The per-event path of the event tap and chord recognition: build a Modifier
// from an event's flags and test it against the move and resize chords.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "AllocationCounter.h"
#include "OrvaneKit/Input/Chord.h"

namespace orvane {
namespace {

// Flag words as a modifier-change stream delivers them, including bits outside
// the recognised set (caps lock, non-coalesced) that must be stripped.
constexpr std::array<std::uint64_t, 8> kFlags{
    0x800100, 0x880120, 0x980108, 0x080120, 0x000100, 0x900108, 0x9A0102 | 0x10000, 0x840100,
};

void BM_ModifierFromFlagsAndChordMatches(benchmark::State& state) {
  const Chord move(Modifier::fn | Modifier::option);
  const Chord resize(Modifier::fn | Modifier::command);
  std::size_t i = 0;
  std::size_t before = bench::allocationCount();
  for (auto _ : state) {
    std::uint64_t flags = kFlags[i++ & (kFlags.size() - 1)];
    benchmark::DoNotOptimize(flags);
    Modifier held = Modifier::fromEventFlags(flags, (flags & 0x800000) != 0);
    bool m = move.matches(held);
    bool r = resize.matches(held);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(bench::allocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModifierFromFlagsAndChordMatches);

void BM_ModifierFromFlags(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint64_t flags = kFlags[i++ & (kFlags.size() - 1)];
    benchmark::DoNotOptimize(flags);
    Modifier held = Modifier::fromEventFlags(flags);
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_ModifierFromFlags);

}  // namespace
}  // namespace orvane
