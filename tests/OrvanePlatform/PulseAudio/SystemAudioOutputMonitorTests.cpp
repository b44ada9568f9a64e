/*
 * Checks the output probe and the sound-server connection against servers the tests start
 * themselves. A test starts its server, points PULSE_SERVER at it through a scoped guard and only
 * then calls the code under test, which is given no address and finds the server through the
 * environment. Playback comes from a generated tone and a paplay child; the sink changes state in
 * its own time, so those changes are polled for.
 */
#include "OrvanePlatform/PulseAudio/SystemAudioOutputMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "OrvanePlatform/PulseAudio/PulseServerConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseAudioServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Points this process's sound-server clients at `address` for one test.
class ScopedPulseServer {
public:
  explicit ScopedPulseServer(const std::string& address) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the variable.
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    ::setenv("PULSE_SERVER", address.c_str(), 1);
  }
  ~ScopedPulseServer() {
    if (saved_) ::setenv("PULSE_SERVER", saved_->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
  }

private:
  std::optional<std::string> saved_;
};

// A mono 16-bit WAV of a quiet 440 Hz tone.
void writeTone(const std::filesystem::path& file, double seconds) {
  constexpr std::uint32_t rate = 16000;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // A RIFF size leaves out the file's first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
  // the data chunk's header make 36. For 3 seconds, 48000 frames take 96000 bytes, so the size is
  // 96036.
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Going through int16_t keeps negative samples as their two's complement bits; casting a
    // negative double straight to an unsigned type is undefined.
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * i / rate))));
  }
}

// Asks the probe until it gives `expected` or the deadline passes.
bool probeBecomes(bool expected, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  // The deadline is checked between probes only, so the last probe can run past it by its own
  // duration.
  while (Clock::now() < deadline) {
    if (SystemAudioOutputMonitor::isOutputActive() == expected) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(SystemAudioOutputMonitor, FollowsPlaybackIntoTheDefaultSink) {
  auto server = test::PulseAudioServer::start(test::PulseAudioServer::Sink::null);
  ASSERT_TRUE(server) << server.error();
  ScopedPulseServer environment((*server)->address());

  EXPECT_FALSE(SystemAudioOutputMonitor::isOutputActive()) << "an idle sink plays nothing";

  auto wav = (*server)->folder() / "tone.wav";
  writeTone(wav, 3.0);
  auto player = test::ChildProcess::start({"paplay", "--device=vsink", wav.string()},
                                          {{"PULSE_SERVER", (*server)->address()}});
  ASSERT_TRUE(player) << player.error();
  // The tone lasts 3 seconds, so the probe has to catch the sink within that time, although the
  // limit is 10 seconds.
  EXPECT_TRUE(probeBecomes(true)) << "the sink never reported running while paplay played";

  auto status = player->waitForExit(20s);
  ASSERT_TRUE(status) << "paplay did not finish";
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "paplay failed";
  EXPECT_TRUE(probeBecomes(false)) << "the sink stayed running after the stream ended";
}

TEST(SystemAudioOutputMonitor, AServerWithoutSinksHasNoActiveOutput) {
  auto server = test::PulseAudioServer::start(test::PulseAudioServer::Sink::none);
  ASSERT_TRUE(server) << server.error();
  ScopedPulseServer environment((*server)->address());
  // Without a sink of its own, the server offers only its fallback (a dummy
  // "auto_null" sink when module-always-sink is not loaded, none otherwise);
  // either way nothing plays.
  EXPECT_FALSE(SystemAudioOutputMonitor::isOutputActive());
}

TEST(SystemAudioOutputMonitor, NoServerOrASilentOneAnswersFalseWithinTheLimit) {
  auto silent = test::SilentSoundServer::start();
  ASSERT_TRUE(silent) << silent.error();
  // The first address has no socket to connect to; the second leads to a server that does not
  // answer, where only the probe's own limit ends the wait.
  for (const std::string& address : {std::string("unix:/nonexistent/orvane-no-pulse"), (*silent)->address()}) {
    SCOPED_TRACE(address);
    ScopedPulseServer environment(address);
    auto start = Clock::now();
    EXPECT_FALSE(SystemAudioOutputMonitor::isOutputActive());
    // The limit, plus slack for a loaded machine.
    EXPECT_LT(Clock::now() - start, SystemAudioOutputMonitor::timeout + 400ms);
  }
}

TEST(PulseServerConnection, AStopRequestEndsTheWaitForASilentServer) {
  auto silent = test::SilentSoundServer::start();
  ASSERT_TRUE(silent) << silent.error();
  ScopedPulseServer environment((*silent)->address());
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  EXPECT_EQ(PulseServerConnection::open("test", 10s, stop.get_token()), nullptr);
  // Half of the limit given to open, so a null that came from running out of time fails here; the
  // stop is requested after about 50 ms.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(PulseServerConnection, AnswersForNamedAndUnknownSinks) {
  auto server = test::PulseAudioServer::start(test::PulseAudioServer::Sink::null);
  ASSERT_TRUE(server) << server.error();
  ScopedPulseServer environment((*server)->address());
  auto connection = PulseServerConnection::open("test", 5s);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->defaultSinkName(), "vsink");
  auto state = connection->sinkState("vsink");
  ASSERT_TRUE(state.has_value());
  // Idle and suspended both pass, so the result does not depend on whether the server has
  // suspended the unused sink yet.
  EXPECT_NE(*state, PA_SINK_RUNNING);
  EXPECT_EQ(connection->sinkState("no-such-sink"), std::nullopt);
  EXPECT_EQ(connection->sourceCount(), 1);  // the sink's monitor
}

}  // namespace
}  // namespace orvane
