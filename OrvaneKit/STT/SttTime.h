#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane {

// Dictation works on wall-clock instants handed in by its callers, at the
// clock's nanosecond resolution. Thresholds are integer durations, so a gap
// equal to a window's length compares as equal (and so lies outside it)
// instead of drifting by a rounding error as subtracted doubles would.
using SttInstant = std::chrono::system_clock::time_point;
using SttDuration = std::chrono::nanoseconds;

// A configured number of seconds as a duration, rounded to the nanosecond.
// Not-a-number and negative values give zero; huge values saturate.
inline SttDuration sttDurationFromSeconds(double seconds) {
  if (!(seconds > 0)) return SttDuration::zero();
  constexpr double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  double nanos = seconds * 1e9;
  if (!(nanos < limit)) return SttDuration(static_cast<std::int64_t>(limit));
  return SttDuration(std::llround(nanos));
}

// A duration in seconds, for logs and values that are reported in seconds.
inline double sttSeconds(SttDuration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace orvane
