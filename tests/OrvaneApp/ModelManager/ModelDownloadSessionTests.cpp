/*
 * Runs real download sessions against files in a temporary models directory and checks their
 * progress reports, stall limit, cancellation and failure text. The preparation works on a thread
 * of its own and changes the directory, and the session derives progress from the directory's
 * growth since its start. The completion arrives through mainThread, so nothing finishes until the
 * test pumps it, which run() does. Time is real here, so several checks accept a range of counts
 * or durations.
 */
#include "OrvaneApp/ModelManager/ModelDownloadSession.h"
#include "OrvaneKit/Features/DownloadFailureNote.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Models/ModelStorage.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A models directory of its own under a temporary XDG_DATA_HOME, and the
// "main thread" the test pumps.
class ModelDownloadSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-download-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dataHome = pattern;
    // The optional keeps an unset variable apart from an empty one, so TearDown can restore either
    // exactly.
    if (const char* old = std::getenv("XDG_DATA_HOME")) savedDataHome = old;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // This has to follow setenv, so that the directory is created under the temporary folder and
    // not in the user's own data.
    fs::create_directories(ModelStorage::directory());
  }
  void TearDown() override {
    if (savedDataHome) ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    // The overload with an error code does not throw, so a failed clean-up cannot fail a test.
    std::error_code ignored;
    fs::remove_all(dataHome, ignored);
  }

  static void writeBytes(const std::string& name, std::size_t count) {
    // The temporary stream is closed at the end of the statement, so the full size can be seen on
    // disk when the function returns. An existing file of that name is replaced.
    std::ofstream(ModelStorage::directory() / name, std::ios::binary) << std::string(count, 'x');
  }

  std::string lastFailure;

  struct Report {
    std::optional<double> fraction;
    Clock::time_point at;
  };

  // Starts a run and pumps until its completion; the result and the reports.
  bool run(ModelDownloadSession::Parameters parameters, ModelDownloadSession::Prepare prepare,
           std::chrono::seconds limit = 30s) {
    // Declared before the session, whose completion writes to it by reference, so it is destroyed
    // after the session.
    std::optional<bool> result;
    ModelDownloadSession session(
        mainThread, parameters, std::move(prepare),
        [this](std::optional<double> fraction) { reports.push_back({fraction, Clock::now()}); },
        [&](bool ok, const std::string& failure) {
          result = ok;
          lastFailure = failure;
        });
    // Nothing has been pumped yet, so a report counted here was made directly while the session
    // was being constructed.
    reportsBeforePump = reports.size();
    const auto deadline = Clock::now() + limit;
    while (!result && Clock::now() < deadline) {
      if (mainThread.runPending() == 0) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(result.has_value()) << "no completion";
    EXPECT_TRUE(session.isFinished());
    // A run that never completes also returns false; the expectation above tells it from a failed
    // preparation.
    return result.value_or(false);
  }

  // Waits on the preparation's thread, as a real download would, but stops early.
  static bool wait(std::chrono::milliseconds duration, std::stop_token stop) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      if (stop.stop_requested()) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  fs::path dataHome;
  std::optional<std::string> savedDataHome;
  // Queued work runs only inside runPending(), on the thread that calls it.
  ManualExecutor mainThread;
  // run() appends and does not clear, so a test that runs twice and checks its reports must empty
  // this in between.
  std::vector<Report> reports;
  std::size_t reportsBeforePump = 0;
};

TEST_F(ModelDownloadSessionTest, ReportsNoneFirstThenTheGrowthAboutOnceASecond) {
  bool ok = run({.expectedDeltaBytes = 4000, .dirGrowthObservable = true, .stallTimeout = 180s},
                [](std::stop_token stop) {
                  // Files of 1000 bytes against an expected 4000 allow fractions of 0.25, 0.5 and
                  // 0.75, hence the upper bound below. The preparation lasts about 3.5 s, which
                  // leaves room for some three passes after the first report.
                  for (int i = 1; i <= 3; ++i) {
                    writeBytes("part" + std::to_string(i), 1000);
                    if (!wait(1000ms, stop)) return false;
                  }
                  return wait(500ms, stop);
                });
  EXPECT_TRUE(ok);
  ASSERT_EQ(reportsBeforePump, 1u) << "the first report comes before the run starts its walks";
  EXPECT_EQ(reports[0].fraction, std::nullopt);
  ASSERT_GE(reports.size(), 3u);
  ASSERT_LE(reports.size(), 5u);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    ASSERT_TRUE(reports[i].fraction.has_value());
    EXPECT_GT(*reports[i].fraction, 0.0);
    EXPECT_LE(*reports[i].fraction, 0.75);
    // The gap between the first two reports is left out, because the first one is made at the
    // start and not by a timed pass.
    if (i > 1) {
      EXPECT_GE(reports[i].at - reports[i - 1].at, 900ms);
    }
  }
}

TEST_F(ModelDownloadSessionTest, AShrunkDirectoryReadsZeroAndGrowthPastTheExpectationReadsOne) {
  // This file is part of the starting size of 5000. Removing it gives a growth of -5000, which
  // must read as 0. Writing 10000 bytes then gives 10000 - 5000 = 5000, or 2.5 times the expected
  // 2000, which must read as 1.
  writeBytes("other-model", 5000);
  bool ok = run({.expectedDeltaBytes = 2000, .dirGrowthObservable = true, .stallTimeout = 180s},
                [](std::stop_token stop) {
                  fs::remove(ModelStorage::directory() / "other-model");
                  if (!wait(1500ms, stop)) return false;
                  writeBytes("big", 10000);
                  return wait(1500ms, stop);
                });
  EXPECT_TRUE(ok);
  std::vector<std::optional<double>> fractions;
  for (const auto& report : reports) fractions.push_back(report.fraction);
  // A pass may fall just before the preparation returns: three or four reports.
  ASSERT_GE(fractions.size(), 3u);
  ASSERT_LE(fractions.size(), 4u);
  EXPECT_EQ(fractions[0], std::nullopt);
  EXPECT_EQ(fractions[1], 0.0);
  EXPECT_EQ(fractions[2], 1.0);
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(ModelDownloadSessionTest, WithoutObservableGrowthReportsAreNoneAndNothingStalls) {
  // The preparation lasts more than three times the stall limit and writes nothing, so it can
  // succeed only if the limit is not applied when growth cannot be observed.
  bool ok = run({.expectedDeltaBytes = 4000, .dirGrowthObservable = false, .stallTimeout = 1s},
                [](std::stop_token stop) { return wait(3200ms, stop); });
  EXPECT_TRUE(ok) << "the session stopped a preparation it cannot observe";
  ASSERT_GE(reports.size(), 3u);
  for (const auto& report : reports) EXPECT_EQ(report.fraction, std::nullopt);
}

TEST_F(ModelDownloadSessionTest, APreparationThatWritesNothingIsStoppedAfterTheLimit) {
  // With 0 expected bytes no fraction can be formed, so the reports stay empty; with 5000 they
  // read 0.0. The stall limit must act in both cases.
  for (std::int64_t expected : {std::int64_t{0}, std::int64_t{5000}}) {
    SCOPED_TRACE("expected bytes " + std::to_string(expected));
    reports.clear();
    const auto start = Clock::now();
    Clock::time_point stoppedAt;
    bool ok = run({.expectedDeltaBytes = expected, .dirGrowthObservable = true, .stallTimeout = 2s},
                  [&](std::stop_token stop) {
                    // Left alone, this wait would end after 20 s and return true, so the failure
                    // and the early time below show that the stop request arrived.
                    bool finished = wait(20s, stop);
                    stoppedAt = Clock::now();
                    return finished;
                  });
    EXPECT_FALSE(ok);
    EXPECT_EQ(lastFailure, "no data for 2 s");
    // The first pass after 2 s is the third, at about 3 s.
    EXPECT_GE(stoppedAt - start, 2s);
    EXPECT_LT(stoppedAt - start, 6s);
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].fraction, expected == 0 ? std::nullopt : std::optional<double>(0.0));
    }
  }
}

TEST_F(ModelDownloadSessionTest, CancellingStopsBothThreadsAndTheCompletionWaitsForThePreparation) {
  // Atomic because the preparation's thread sets it while the completion reads it on the test's
  // thread.
  std::atomic<bool> returned{false};
  std::optional<bool> result;
  bool returnedBeforeCompletion = false;
  {
    ModelDownloadSession session(
        mainThread, {.expectedDeltaBytes = 1000, .dirGrowthObservable = true, .stallTimeout = 180s},
        [&](std::stop_token stop) {
          wait(30s, stop);
          // Cancellation is cooperative: this one takes a moment to wind down.
          std::this_thread::sleep_for(200ms);
          returned = true;
          return false;
        },
        [](std::optional<double>) {},
        [&](bool ok, const std::string&) {
          // The flag is copied inside the completion, since reading it after the loop would not
          // show which of the two came first.
          returnedBeforeCompletion = returned;
          result = ok;
        });
    session.cancel();
    // The limit of 10 s is shorter than the 30 s wait in the preparation, so a session that did
    // not pass the cancellation on would be caught here.
    const auto deadline = Clock::now() + 10s;
    while (!result && Clock::now() < deadline) {
      if (mainThread.runPending() == 0) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(session.isFinished());
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_TRUE(returnedBeforeCompletion);
}

TEST_F(ModelDownloadSessionTest, APreparationDoneWithinTheFirstSecondGivesOnlyTheFirstReport) {
  bool ok = run({.expectedDeltaBytes = 1000, .dirGrowthObservable = true, .stallTimeout = 180s},
                [](std::stop_token) {
                  writeBytes("quick", 1000);
                  return true;
                });
  EXPECT_TRUE(ok);
  // Finishing adds no closing report: the 1000 bytes written match the expectation, yet no
  // fraction of 1 appears, because no timed pass came before the end.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].fraction, std::nullopt);
}

TEST_F(ModelDownloadSessionTest, AFailureCarriesTheDownloadersReasonAndAnOldReasonIsNotReused) {
  EXPECT_FALSE(run({.expectedDeltaBytes = 0, .dirGrowthObservable = false}, [](std::stop_token) {
    DownloadFailureNote::set("HTTP 404 from http://127.0.0.1/x");
    return false;
  }));
  EXPECT_EQ(lastFailure, "HTTP 404 from http://127.0.0.1/x");
  // This preparation fails without setting a note, so the reason left by the run above would show
  // up here if it were kept between sessions.
  EXPECT_FALSE(run({.expectedDeltaBytes = 0, .dirGrowthObservable = false}, [](std::stop_token) { return false; }));
  EXPECT_EQ(lastFailure, "");
}

}  // namespace
}  // namespace orvane
