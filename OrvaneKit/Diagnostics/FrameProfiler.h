#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Measures how long the window engine spends on each frame of a drag (the
// reduce of one pointer position and its window writes) and logs the
// distribution to "engine" every `reportEvery` frames. A developer tool: the
// engine holds one only when ORVANE_PROFILE is exactly "1" at launch.
// Not thread-safe; one thread or serial queue uses a profiler at a time.
class FrameProfiler final {
public:
  // Reserves room for a whole report (none when the argument is negative).
  explicit FrameProfiler(int reportEvery);

  // Whether ORVANE_PROFILE is exactly "1". Read on first use and kept for the
  // life of the process. Any thread.
  static bool isEnabled();

  // The rule behind isEnabled() for one value of the variable (absent = unset).
  static bool isEnabled(std::optional<std::string_view> environmentValue);

  // Runs `body` once on the calling thread and records how long it took.
  template <typename Body>
  void measure(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    std::forward<Body>(body)();
    const auto end = std::chrono::steady_clock::now();
    const auto nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    record(static_cast<double>(nanos) / 1'000'000.0);
  }

  // The report line for the samples recorded so far; nothing when there are
  // none. The samples stay.
  std::optional<std::string> summarize() const;

  // Logs the report of the current samples, if any, and empties the list while
  // keeping its storage.
  void flush();

  // Appends one sample in milliseconds and flushes once a report is full.
  // Public so that tests can feed known durations.
  void record(double ms);

  size_t sampleCount() const { return samplesMs_.size(); }

private:
  std::vector<double> samplesMs_;
  int reportEvery_;
};

}  // namespace orvane
