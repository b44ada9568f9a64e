#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "OrvaneKit/STT/VadDictation.h"
#include "OrvanePlatform/PulseAudio/AudioInputDeviceMonitor.h"
#include "OrvanePlatform/PulseAudio/SystemAudioOutputMonitor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ScopedVariable {
public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> saved_;
};

// What the capture's handlers saw, in order.
class Recorder {
public:
  void attach(AudioCapturing& capture) {
    capture.setOnFirstBuffer([this] {
      std::lock_guard lock(mutex_);
      events_.push_back("first");
      changed_.notify_all();
    });
    capture.setLevelHandler([this](float level) {
      std::lock_guard lock(mutex_);
      events_.push_back("level");
      levels_.push_back(level);
      changed_.notify_all();
    });
  }
  // Waits until a level satisfies `accept`.
  template <class Predicate>
  bool waitForLevel(Predicate accept, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (float level : levels_) {
        if (accept(level)) return true;
      }
      return false;
    });
  }
  // Waits until `count` levels, and `firsts` first-buffer calls, have arrived.
  bool waitForCounts(std::size_t count, long firsts = 1, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return levels_.size() >= count && std::count(events_.begin(), events_.end(), "first") >= firsts;
    });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<float> levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<float> levels_;
};

template <class Predicate>
bool eventually(Predicate condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class PulseAudioCaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto started = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    environment_.emplace("PULSE_SERVER", server_->address());
    recordings_ = server_->folder() / "private" / "orvane-tmp";
  }

  PulseAudioCapture makeCapture() {
    return PulseAudioCapture([folder = recordings_] { return std::optional<fs::path>(folder); });
  }

  std::vector<fs::path> recordingFiles() const {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(recordings_, error)) files.push_back(entry.path());
    return files;
  }

  // A WAV made by a tool at test time.
  fs::path make(const std::string& name, std::vector<std::string> argv) {
    const fs::path file = server_->folder() / name;
    for (auto& argument : argv) {
      if (argument == "$OUT") argument = file.string();
    }
    auto tool = test::ChildProcess::start(argv);
    EXPECT_TRUE(tool) << argv.front() << ": " << (tool ? "" : tool.error());
    if (!tool) return file;
    auto status = tool->waitForExit(30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << argv.front() << " failed";
    return file;
  }

  fs::path speech() {
    return make("speech.wav", {"espeak-ng", "-w", "$OUT", "Open the mail and search for the budget report."});
  }

  test::ChildProcess play(const fs::path& file, const std::string& device = "mic") {
    auto player = test::ChildProcess::start({"paplay", "--device=" + device, file.string()},
                                            {{"PULSE_SERVER", server_->address()}});
    EXPECT_TRUE(player) << (player ? "" : player.error());
    return player ? std::move(*player) : test::ChildProcess();
  }

  std::unique_ptr<test::PulseAudioServer> server_;
  std::optional<ScopedVariable> environment_;
  fs::path recordings_;
};

struct WavInfo {
  int rate = 0;
  int channels = 0;
  int format = 0;
  sf_count_t frames = 0;
};

std::optional<WavInfo> readWav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  sf_close(file);
  return WavInfo{info.samplerate, info.channels, info.format, info.frames};
}

TEST_F(PulseAudioCaptureTest, RecordsSpeechIntoAPrivateWavWithLevels) {
  test::LogCapture logs;
  const fs::path wav = speech();
  PulseAudioCapture capture = makeCapture();
  Recorder recorder;
  recorder.attach(capture);

  ASSERT_TRUE(capture.start());
  EXPECT_TRUE(capture.isCapturing());
  const auto files = recordingFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex("orvane-stt-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.wav")))
      << files[0];
  struct stat st {};
  ASSERT_EQ(::lstat(files[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(recordings_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second start is refused and leaves the first capture alone.
  EXPECT_FALSE(capture.start());
  EXPECT_EQ(logs.count("microphone busy: rejecting concurrent capture start"), 1u);
  EXPECT_TRUE(capture.isCapturing());
  EXPECT_EQ(recordingFiles(), files);

  auto player = play(wav);
  EXPECT_TRUE(recorder.waitForLevel([](float level) { return level > 0.01f; })) << "no speech level arrived";
  auto status = player.waitForExit(30s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  auto audio = capture.stopAndFinalize({});
  ASSERT_TRUE(audio.has_value());
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(audio->fileURL, files[0]);
  const auto info = readWav(audio->fileURL);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->rate, 16000);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_DOUBLE_EQ(audio->duration, static_cast<double>(info->frames) / 16000.0);
  EXPECT_GT(audio->duration, 1.0);

  const auto events = recorder.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "first");
  EXPECT_EQ(std::count(events.begin(), events.end(), "first"), 1);

  const auto format = capture.lastFormat();
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->summary(), "16 kHz · mono · 32-bit float · 512 kbps");
  EXPECT_TRUE(format->deviceName.has_value());
  EXPECT_EQ(logs.count("audio capture started"), 1u);
  EXPECT_EQ(logs.count("audio capture finalized"), 1u);
  bool summary = false;
  for (const auto& message : logs.messages("stt.capture")) summary = summary || message.starts_with("stt capture summary: buffers=");
  EXPECT_TRUE(summary);

  // The first-buffer callback fires again for a new capture.
  ASSERT_TRUE(capture.start());
  EXPECT_TRUE(recorder.waitForCounts(1, 2));
  capture.cancel();
  const auto again = recorder.events();
  EXPECT_EQ(std::count(again.begin(), again.end(), "first"), 2);
  fs::remove(audio->fileURL);
}

TEST_F(PulseAudioCaptureTest, StopRightAfterStartAndCancelLeaveNoFile) {
  PulseAudioCapture capture = makeCapture();
  ASSERT_TRUE(capture.start());
  EXPECT_EQ(capture.stopAndFinalize({}), std::nullopt);
  EXPECT_TRUE(recordingFiles().empty());

  Recorder recorder;
  recorder.attach(capture);
  ASSERT_TRUE(capture.start());
  ASSERT_TRUE(recorder.waitForLevel([](float) { return true; }));
  ASSERT_EQ(recordingFiles().size(), 1u);
  capture.cancel();
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_TRUE(recordingFiles().empty());
  // Stop and cancel while idle change nothing.
  EXPECT_EQ(capture.stopAndFinalize({}), std::nullopt);
  capture.cancel();
}

// A source that answers at once can deliver before the caller installs its
// first-buffer handler: one set then is called at once, exactly once, and one
// set while no capture runs is not.
TEST_F(PulseAudioCaptureTest, AFirstBufferHandlerSetAfterTheFirstBufferIsCalledAtOnce) {
  PulseAudioCapture capture = makeCapture();
  std::atomic<int> levels = 0;
  capture.setLevelHandler([&](float) { ++levels; });
  ASSERT_TRUE(capture.start());
  ASSERT_TRUE(eventually([&] { return levels > 0; }));
  std::atomic<int> firsts = 0;
  capture.setOnFirstBuffer([&] { ++firsts; });
  EXPECT_EQ(firsts, 1) << "the handler set after the first buffer was never called";
  const int seen = levels;
  ASSERT_TRUE(eventually([&] { return levels > seen + 2; }));
  EXPECT_EQ(firsts, 1);
  capture.cancel();

  std::atomic<int> idle = 0;
  capture.setOnFirstBuffer([&] { ++idle; });
  EXPECT_EQ(idle, 0) << "a handler set with no capture running was called";
  capture.setOnFirstBuffer(nullptr);
  capture.setLevelHandler(nullptr);
}

TEST_F(PulseAudioCaptureTest, LevelOfASineOfHalfAmplitude) {
  const fs::path sine = make("sine.wav", {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "$OUT", "synth", "3",
                                          "sine", "440", "vol", "0.5"});
  PulseAudioCapture capture = makeCapture();
  Recorder recorder;
  recorder.attach(capture);
  ASSERT_TRUE(capture.start());
  auto player = play(sine);
  // 0.5 / √2 ≈ 0.354 for fragments wholly inside the tone.
  EXPECT_TRUE(recorder.waitForLevel([](float level) { return std::abs(level - 0.3536f) < 0.01f; }))
      << "levels never settled near 0.354";
  player.waitForExit(30s);
  capture.cancel();
}

TEST_F(PulseAudioCaptureTest, AWideStereoSourceStillRecordsSixteenKilohertzMono) {
  ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "sink_name=wide", "rate=48000", "channels=2"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "wide.monitor"}));
  PulseAudioCapture capture = makeCapture();
  Recorder recorder;
  recorder.attach(capture);
  ASSERT_TRUE(capture.start());
  ASSERT_TRUE(recorder.waitForCounts(3));
  auto audio = capture.stopAndFinalize({});
  ASSERT_TRUE(audio.has_value());
  const auto info = readWav(audio->fileURL);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->rate, 16000);
  EXPECT_EQ(info->channels, 1);
  fs::remove(audio->fileURL);
}

TEST(PulseAudioCapture, WithoutAServerStartFailsAndLeavesNoFile) {
  test::LogCapture logs;
  ScopedVariable server("PULSE_SERVER", "unix:/nonexistent/orvane-no-pulse");
  const fs::path folder = fs::temp_directory_path() / ("orvane-capture-" + std::to_string(::getpid()));
  PulseAudioCapture capture([folder] { return std::optional<fs::path>(folder); });
  EXPECT_FALSE(capture.start());
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(logs.count("no audio input available: no sound server answers"), 1u);
  EXPECT_EQ(capture.lastStartFailure(), CaptureStartFailure::noSoundServer);
  std::error_code error;
  EXPECT_TRUE(!fs::exists(folder, error) || fs::is_empty(folder, error));
  fs::remove_all(folder, error);
}

TEST(PulseAudioCapture, RMSOfABuffer) {
  const std::vector<float> ones(100, 1.0f);
  EXPECT_FLOAT_EQ(PulseAudioCapture::rms(ones.data(), ones.size()), 1.0f);
  EXPECT_EQ(PulseAudioCapture::rms(nullptr, 0), 0.0f);
  const std::vector<float> mixed = {0.5f, -0.5f, 0.5f, -0.5f};
  EXPECT_FLOAT_EQ(PulseAudioCapture::rms(mixed.data(), mixed.size()), 0.5f);
}

TEST_F(PulseAudioCaptureTest, ProbesOfInputAndOutput) {
  // Recording the microphone's monitor never makes the speakers run.
  PulseAudioCapture capture = makeCapture();
  ASSERT_TRUE(capture.start());
  EXPECT_FALSE(SystemAudioOutputMonitor::isOutputActive());
  capture.cancel();

  const fs::path tone = make("tone.wav", {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "$OUT", "synth", "4",
                                          "sine", "300", "vol", "0.1"});
  auto player = play(tone, "speakers");
  const auto deadline = Clock::now() + 10s;
  bool active = false;
  while (!active && Clock::now() < deadline) active = SystemAudioOutputMonitor::isOutputActive();
  EXPECT_TRUE(active) << "playing into the default sink never showed";
  player.stop();

  EXPECT_FALSE(AudioInputDeviceMonitor::isDefaultInputBluetooth());
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "source_name=btmic", "master=mic.monitor",
                              "source_properties=device.bus=bluetooth"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "btmic"}));
  EXPECT_TRUE(AudioInputDeviceMonitor::isDefaultInputBluetooth());
  ASSERT_TRUE(server_->pactl({"set-default-source", "mic.monitor"}));
  EXPECT_FALSE(AudioInputDeviceMonitor::isDefaultInputBluetooth());
}

// An engine that answers at once and notes what it was given.
class ScriptedEngine final : public Transcribing {
public:
  explicit ScriptedEngine(std::string reply) : reply_(std::move(reply)) {}
  SpeechBackend backend() const override { return SpeechBackend::localAPI; }
  bool prepare(std::stop_token) override { return true; }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token) override {
    std::lock_guard lock(mutex_);
    heard_ = audio;
    return reply_;
  }
  std::optional<CapturedAudio> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

private:
  std::string reply_;
  std::mutex mutex_;
  std::optional<CapturedAudio> heard_;
};

TEST_F(PulseAudioCaptureTest, VoiceBoundedDictationEndsOnTheSilenceAfterSpeech) {
  const fs::path wav = speech();
  auto capture = std::make_shared<PulseAudioCapture>(
      [folder = recordings_] { return std::optional<fs::path>(folder); });
  auto engine = std::make_shared<ScriptedEngine>("(coughs) open mail");
  auto config = VoiceActivityDetector::Config::from(VADConfig{});
  config.maxClip = 30;  // only the silence rule may end it here
  VadDictation dictation(*capture, engine, config, orvane::Clock::system(), true);
  const auto started = Clock::now();
  auto result = std::async(std::launch::async, [&] { return dictation.dictate(); });
  ASSERT_TRUE(eventually([&] { return capture->isCapturing(); }));
  auto player = play(wav);
  ASSERT_EQ(result.wait_for(25s), std::future_status::ready) << "the silence after the speech never ended it";
  EXPECT_EQ(result.get(), "open mail");
  EXPECT_LT(Clock::now() - started, 25s);
  const auto heard = engine->heard();
  ASSERT_TRUE(heard.has_value());
  EXPECT_GT(heard->duration, 1.0);
  EXPECT_FALSE(fs::exists(heard->fileURL)) << "the recording was not deleted";
  EXPECT_FALSE(capture->isCapturing());
  player.waitForExit(30s);
}

TEST(AudioInputDeviceMonitor, NoServerIsNoBluetooth) {
  ScopedVariable server("PULSE_SERVER", "unix:/nonexistent/orvane-no-pulse");
  EXPECT_FALSE(AudioInputDeviceMonitor::isDefaultInputBluetooth());
}

}  // namespace
}  // namespace orvane
