/*
 * Checks the shared loggers, the timing helper, the level of the output and the hiding of private
 * text. The timing tests install a LogCapture, run Log::timed and read back what reached "perf".
 * Loggers and environment variables belong to the whole process, so the tests that change them put
 * them back or clear them.
 */
#include "OrvaneKit/Support/Log.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace orvane {
namespace {

TEST(Log, SharedCategoriesCarryTheirNames) {
  EXPECT_EQ(Log::engine().name(), "engine");
  EXPECT_EQ(Log::input().name(), "input");
  EXPECT_EQ(Log::accessibility().name(), "accessibility");
  EXPECT_EQ(Log::app().name(), "app");
  EXPECT_EQ(Log::voiceCommands().name(), "voice.commands");
  EXPECT_EQ(Log::features().name(), "features");
  EXPECT_EQ(Log::permissions().name(), "permissions");
  EXPECT_EQ(Log::agent().name(), "agent");
  EXPECT_EQ(Log::perf().name(), "perf");
}

TEST(Log, AreaCategoryIsCreatedOnceFromAnyThread) {
  std::shared_ptr<spdlog::logger> a, b;
  // Two threads ask for the same name at once; the join comes before a is read, and equal pointers
  // prove that both got one logger.
  std::thread t([&] { a = Log::category("stt.capture"); });
  b = Log::category("stt.capture");
  t.join();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->name(), "stt.capture");
}

TEST(LogTimed, ReturnsTheBodyResultAndRunsItOnce) {
  test::LogCapture capture;
  int runs = 0;
  const auto value = Log::timed("featureHost.apply", [&] {
    ++runs;
    return std::string("result");
  });
  EXPECT_EQ(value, "result");
  EXPECT_EQ(runs, 1);
  const auto perf = capture.messages("perf");
  ASSERT_EQ(perf.size(), 1u);
  EXPECT_TRUE(std::regex_match(perf[0], std::regex(R"(featureHost\.apply: [0-9]+\.[0-9]ms)"))) << perf[0];
  // Timings are debug lines: the journal or the terminal gets them only when asked.
  EXPECT_EQ(capture.records().back().level, spdlog::level::debug);
}

TEST(LogTimed, FormatsShortSectionsAndEmptyLabels) {
  test::LogCapture capture;
  // A body that returns nothing is accepted too. The exact "0.0ms" holds because an empty body
  // takes less time than one decimal can show.
  Log::timed("quick", [] {});
  Log::timed("", [] {});
  const auto perf = capture.messages("perf");
  ASSERT_EQ(perf.size(), 2u);
  EXPECT_EQ(perf[0], "quick: 0.0ms");
  EXPECT_EQ(perf[1], ": 0.0ms");
}

TEST(LogTimed, LogsNothingWhenPerfDebugIsDisabled) {
  test::LogCapture capture;
  // Every call of Log::perf() reaches the same logger, so the level goes back to debug right after
  // the timed call. The body must still run when its timing isn't logged.
  Log::perf().set_level(spdlog::level::info);
  int runs = 0;
  Log::timed("silent", [&] { ++runs; });
  Log::perf().set_level(spdlog::level::debug);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(capture.messages("perf").empty());
}

TEST(Log, TheOutputHoldsBackDebugLinesUnlessAskedFor) {
  struct Case {
    const char* flag;
    spdlog::level::level_enum level;
  };
  // Only the exact text "1" turns debug lines on; "true" counts as unset.
  for (const Case& c : {Case{nullptr, spdlog::level::info}, Case{"", spdlog::level::info}, Case{"0", spdlog::level::info},
                        Case{"true", spdlog::level::info}, Case{"1", spdlog::level::debug}}) {
    EXPECT_EQ(Log::outputLevel(c.flag), c.level) << (c.flag ? c.flag : "unset");
  }
  // This process runs without the variable: its output sink (the first) is at info.
  ASSERT_EQ(std::getenv("ORVANE_LOG_DEBUG"), nullptr);
  ASSERT_FALSE(Log::sinks().sinks().empty());
  EXPECT_EQ(Log::sinks().sinks().front()->level(), spdlog::level::info);
}

TEST(Log, RedactsPrivateValuesUnlessAskedNotTo) {
  ::unsetenv("ORVANE_LOG_PRIVATE");
  // The variable changes between calls and the result follows, so redacted() must read it each
  // time and not keep the first answer.
  EXPECT_EQ(Log::redacted("open the mail"), "<private>");
  ::setenv("ORVANE_LOG_PRIVATE", "1", 1);
  EXPECT_EQ(Log::redacted("open the mail"), "open the mail");
  ::setenv("ORVANE_LOG_PRIVATE", "true", 1);
  EXPECT_EQ(Log::redacted("open the mail"), "<private>");
  ::unsetenv("ORVANE_LOG_PRIVATE");
}

}  // namespace
}  // namespace orvane
