#include "OrvaneKit/Diagnostics/FrameProfiler.h"

#include "OrvaneKit/Support/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace orvane {

FrameProfiler::FrameProfiler(int reportEvery) : reportEvery_(reportEvery) {
  if (reportEvery > 0) samplesMs_.reserve(static_cast<size_t>(reportEvery));
}

bool FrameProfiler::isEnabled(std::optional<std::string_view> environmentValue) {
  return environmentValue.has_value() && *environmentValue == "1";
}

bool FrameProfiler::isEnabled() {
  // A function-local static is initialised once, safely from any thread.
  static const bool enabled = [] {
    const char* value = std::getenv("ORVANE_PROFILE");
    return isEnabled(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
  }();
  return enabled;
}

void FrameProfiler::record(double ms) {
  samplesMs_.push_back(ms);
  if (static_cast<long long>(samplesMs_.size()) >= static_cast<long long>(reportEvery_)) flush();
}

std::optional<std::string> FrameProfiler::summarize() const {
  if (samplesMs_.empty()) return std::nullopt;
  std::vector<double> sorted = samplesMs_;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  double sum = 0;
  for (double sample : sorted) sum += sample;
  const double mean = sum / static_cast<double>(n);
  // Nearest-rank without interpolation: index floor(p * n), capped at the last.
  const auto percentile = [&](double p) {
    const auto index = static_cast<size_t>(p * static_cast<double>(n));
    return sorted[std::min(n - 1, index)];
  };
  return fmt::format(
      "frame AX-write latency over {} frames (ms): mean={:.3f} p50={:.3f} p90={:.3f} p99={:.3f} "
      "max={:.3f} [60Hz budget 16.67ms, 120Hz budget 8.33ms]",
      n, mean, percentile(0.5), percentile(0.9), percentile(0.99), sorted.back());
}

void FrameProfiler::flush() {
  auto text = summarize();
  if (!text) return;
  Log::engine().info("{}", *text);
  samplesMs_.clear();  // clear() keeps the capacity for the next report
}

}  // namespace orvane
