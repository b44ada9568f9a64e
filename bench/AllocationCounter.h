#pragma once

#include <atomic>
#include <cstddef>

namespace orvane::bench {

// Heap allocations made by this process so far; the benchmarks report the count
// per iteration to show that a per-event path allocates nothing.
std::size_t allocationCount();

}  // namespace orvane::bench
