#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvane::bench {

// Median and 99th percentile of a set of timings (any unit).
struct LatencyFigures {
  double median = 0, p99 = 0;
};

inline LatencyFigures summarize(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2],
          samples[std::min(samples.size() - 1, static_cast<std::size_t>(samples.size() * 0.99))]};
}

}  // namespace orvane::bench
