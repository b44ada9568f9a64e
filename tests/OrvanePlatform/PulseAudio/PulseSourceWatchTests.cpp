#include "OrvanePlatform/PulseAudio/PulseSourceWatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <thread>
#include <mutex>
#include <optional>
#include <vector>

#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/ScopedVariable.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the watch reported, in order, with the time of each report.
class Reports {
public:
  SoundSourceWatching::Handler handler() {
    return [this](const SoundSources& sources) {
      std::lock_guard lock(mutex_);
      seen_.push_back({sources, std::chrono::steady_clock::now()});
      changed_.notify_all();
    };
  }
  // The first report after `since` equal to `wanted`, waited for up to `timeout`.
  std::optional<std::chrono::steady_clock::time_point> waitFor(const SoundSources& wanted,
                                                               std::chrono::steady_clock::time_point since,
                                                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> at;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& [sources, when] : seen_) {
        if (when >= since && sources == wanted) at = when;
      }
      return at.has_value();
    });
    return at;
  }
  std::vector<SoundSources> all() {
    std::lock_guard lock(mutex_);
    std::vector<SoundSources> out;
    for (const auto& entry : seen_) out.push_back(entry.first);
    return out;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<SoundSources, std::chrono::steady_clock::time_point>> seen_;
};

double milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A microphone that goes and comes back under a running watch: each change is
// told within two seconds, and a recording starts again as soon as it is back.
TEST(PulseSourceWatch, ASourceRemovedAndRestoredIsToldAndRecordingWorksAgain) {
  auto server = test::PulseAudioServer::start(test::PulseAudioServer::Sink::null);
  ASSERT_TRUE(server) << server.error();
  test::ScopedVariable address("PULSE_SERVER", (*server)->address());
  const fs::path recordings = (*server)->folder() / "recordings";
  PulseAudioCapture capture([recordings] { return std::optional<fs::path>(recordings); });

  Reports reports;
  PulseSourceWatch watch;
  auto start = std::chrono::steady_clock::now();
  watch.start(reports.handler());
  ASSERT_TRUE(reports.waitFor({true, 1}, start, 2s)) << "the watch never told the one source";

  // The microphone goes.
  auto removed = std::chrono::steady_clock::now();
  ASSERT_TRUE((*server)->pactl({"unload-module", "module-null-sink"}));
  auto told = reports.waitFor({true, 0}, removed, 2s);
  ASSERT_TRUE(told) << "the removal was not told within 2 s";
  std::cout << "[ removal told after " << milliseconds(*told - removed) << " ms ]\n";
  EXPECT_FALSE(capture.start());
  EXPECT_EQ(capture.lastStartFailure(), CaptureStartFailure::noInput);

  // It comes back.
  auto restored = std::chrono::steady_clock::now();
  ASSERT_TRUE((*server)->pactl({"load-module", "module-null-sink", "sink_name=vsink"}));
  told = reports.waitFor({true, 1}, restored, 2s);
  ASSERT_TRUE(told) << "the return was not told within 2 s";
  std::cout << "[ return told after " << milliseconds(*told - restored) << " ms ]\n";
  ASSERT_TRUE(capture.start()) << "recording does not work again";
  EXPECT_EQ(capture.lastStartFailure(), std::nullopt);
  capture.cancel();

  // The server goes away.
  auto killed = std::chrono::steady_clock::now();
  server->reset();
  told = reports.waitFor({false, 0}, killed, 2s);
  ASSERT_TRUE(told) << "a lost server was not told within 2 s";
  watch.stop();
  const auto before = reports.all().size();
  std::this_thread::sleep_for(PulseSourceWatch::retryInterval * 2);
  EXPECT_EQ(reports.all().size(), before) << "a report after stop()";
}

TEST(PulseSourceWatch, WithoutAServerItSaysSoOnceAndKeepsTrying) {
  test::ScopedVariable address("PULSE_SERVER", "unix:/nonexistent/orvane-no-pulse");
  Reports reports;
  PulseSourceWatch watch;
  const auto start = std::chrono::steady_clock::now();
  watch.start(reports.handler());
  ASSERT_TRUE(reports.waitFor({false, 0}, start, 2s));
  std::this_thread::sleep_for(PulseSourceWatch::retryInterval * 3);
  watch.stop();
  EXPECT_EQ(reports.all(), (std::vector<SoundSources>{SoundSources{false, 0}})) << "retries repeat nothing";
}

}  // namespace
}  // namespace orvane
