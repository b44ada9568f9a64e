/*
 * Checks FrameProfiler: when it is switched on, how it gathers samples into batches, and the exact
 * summary line it logs. Samples enter through record or measure; a full batch is logged under
 * "engine" and cleared, while summarize gives the same text without clearing. LogCapture collects
 * the log lines, so it is created before the profiler records anything.
 */
#include "OrvaneKit/Diagnostics/FrameProfiler.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// Matching is exact: words such as "true" and a "1" with a space on either side all count as off.
TEST(FrameProfiler, IsOnOnlyForExactlyOne) {
  struct Row {
    std::optional<std::string_view> value;
    bool enabled;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false}, {"0", false}, {"true", false}, {"yes", false},
      {"1 ", false},         {" 1", false}, {"", false},    {"1", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FrameProfiler::isEnabled(row.value), row.enabled) << (row.value ? *row.value : "<unset>");
  }
}

TEST(FrameProfiler, EnvironmentIsReadOnceForTheProcess) {
  // This call must come before the variable is changed, so that the answer is already fixed when
  // the flip happens.
  const bool first = FrameProfiler::isEnabled();
  const char* before = std::getenv("ORVANE_PROFILE");
  EXPECT_EQ(first, before != nullptr && std::string_view(before) == "1");
  ::setenv("ORVANE_PROFILE", first ? "0" : "1", 1);
  // The variable now says the opposite, yet the answer must hold, since it was read once.
  EXPECT_EQ(FrameProfiler::isEnabled(), first);
  if (before) ::setenv("ORVANE_PROFILE", before, 1); else ::unsetenv("ORVANE_PROFILE");
}

TEST(FrameProfiler, ReportsEveryFullBatchAndEmptiesTheList) {
  test::LogCapture logs;
  FrameProfiler profiler(120);
  // One sample short of the batch size: nothing may be logged yet, and all 119 are still held.
  for (int i = 0; i < 119; ++i) profiler.record(1.0);
  EXPECT_TRUE(logs.messages("engine").empty());
  EXPECT_EQ(profiler.sampleCount(), 119u);

  profiler.record(1.0);
  ASSERT_EQ(logs.messages("engine").size(), 1u);
  EXPECT_EQ(profiler.sampleCount(), 0u);
  EXPECT_FALSE(profiler.summarize().has_value());

  // A different value shows that nothing carries over: any leftover 1.0 would pull the mean below
  // 2.000.
  for (int i = 0; i < 120; ++i) profiler.record(2.0);
  const auto lines = logs.messages("engine");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "frame AX-write latency over 120 frames (ms): mean=2.000 p50=2.000 p90=2.000 p99=2.000 "
            "max=2.000 [60Hz budget 16.67ms, 120Hz budget 8.33ms]");
  for (const auto& record : logs.records()) {
    if (record.category == "engine") {
      EXPECT_EQ(record.level, spdlog::level::info);
    }
  }
}

TEST(FrameProfiler, PercentilesTakeTheSortedSampleWithoutInterpolation) {
  std::vector<double> samples(120);
  std::iota(samples.begin(), samples.end(), 1.0);
  // Shuffled input shows that the profiler sorts for itself. The expected figures don't depend on
  // the order the shuffle produces.
  std::shuffle(samples.begin(), samples.end(), std::mt19937(7));
  test::LogCapture logs;
  FrameProfiler profiler(120);
  for (double s : samples) profiler.record(s);
  ASSERT_EQ(logs.messages("engine").size(), 1u);
  // The figures fit a sorted index of count times fraction, rounded down. For p90, 120 × 0.9 =
  // 108, and index 108 holds 109; for p99, 118.8 becomes 118, which holds 119. The mean is 7260 /
  // 120 = 60.5.
  EXPECT_EQ(logs.messages("engine")[0],
            "frame AX-write latency over 120 frames (ms): mean=60.500 p50=61.000 p90=109.000 "
            "p99=119.000 max=120.000 [60Hz budget 16.67ms, 120Hz budget 8.33ms]");
}

TEST(FrameProfiler, SmallSampleCounts) {
  FrameProfiler one(120);
  one.record(3.25);
  EXPECT_EQ(one.summarize(),
            "frame AX-write latency over 1 frames (ms): mean=3.250 p50=3.250 p90=3.250 p99=3.250 "
            "max=3.250 [60Hz budget 16.67ms, 120Hz budget 8.33ms]");

  FrameProfiler two(120);
  two.record(4.0);
  two.record(1.0);
  // With two samples p50 lands on index 1, the larger value, so it reads 4.000 and not the
  // midpoint 2.5.
  EXPECT_EQ(two.summarize(),
            "frame AX-write latency over 2 frames (ms): mean=2.500 p50=4.000 p90=4.000 p99=4.000 "
            "max=4.000 [60Hz budget 16.67ms, 120Hz budget 8.33ms]");
  // Summarising leaves the samples in place.
  EXPECT_EQ(two.summarize(), two.summarize());
  EXPECT_EQ(two.sampleCount(), 2u);
}

TEST(FrameProfiler, EmptyProfilerSummarisesAndLogsNothing) {
  test::LogCapture logs;
  FrameProfiler profiler(120);
  EXPECT_FALSE(profiler.summarize().has_value());
  // Flushing with no samples must not log a line, nor fail on the missing summary.
  profiler.flush();
  EXPECT_TRUE(logs.messages("engine").empty());
}

TEST(FrameProfiler, NonPositiveBatchReportsEverySample) {
  test::LogCapture logs;
  FrameProfiler zero(0);
  zero.record(1.0);
  zero.record(2.0);
  FrameProfiler negative(-5);
  negative.record(1.0);
  // Two samples in the first profiler and one in the second: each is a full batch by itself,
  // giving three lines.
  EXPECT_EQ(logs.messages("engine").size(), 3u);
}

TEST(FrameProfiler, MeasureRecordsTheBodysDurationInMilliseconds) {
  FrameProfiler profiler(120);
  int runs = 0;
  profiler.measure([&] {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(profiler.sampleCount(), 1u);
  const auto text = profiler.summarize().value();
  // With a single sample the maximum is that sample. The text after "max=" starts with the number,
  // and stod stops at the space behind it.
  const double ms = std::stod(text.substr(text.find("max=") + 4));
  // The bounds also pin the unit: a 5 ms sleep would read about 0.005 in seconds and at least 5000
  // in microseconds. The upper one is wide because a sleep may overrun on a busy machine.
  EXPECT_GE(ms, 5.0);
  EXPECT_LT(ms, 1000.0);
}

}  // namespace
}  // namespace orvane
