// Dictation's own costs: one capture buffer (level and WAV write), and the
// runtime from the release of the hot key to the text handed to the inserter,
// with one engine and with a race of four, all answering at once.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <filesystem>
#include <vector>

#include "OrvaneKit/Dictation/SttRuntime.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "tests/support/FakeEventTap.h"
#include "tests/support/FakeSpeech.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Times one buffer's level and its WAV write together, so the result is their sum. Opening,
// filling and closing stay outside the loop, and each iteration appends to the same file, which
// therefore grows with the iteration count.
void BM_CaptureBufferLevelAndWrite(benchmark::State& state) {
  const fs::path path = fs::temp_directory_path() / "orvane-bench-capture.wav";
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> buffer(PulseAudioCapture::fragmentFrames);
  // A repeating pattern of 200 distinct values from 0 up to 0.0995: i = 1 gives 7919 % 200 = 119,
  // so 0.0595.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.1f * static_cast<float>((i * 7919) % 200) / 200.0f;
  for (auto _ : state) {
    // The level is otherwise unused; DoNotOptimize keeps the compiler from dropping its
    // computation.
    benchmark::DoNotOptimize(PulseAudioCapture::rms(buffer.data(), buffer.size()));
    sf_writef_float(file, buffer.data(), static_cast<sf_count_t>(buffer.size()));
  }
  sf_close(file);
  fs::remove(path);
  // The audio time one buffer spans, to set against the time per iteration: 1600 frames would be
  // 100 ms.
  state.counters["buffer_ms"] = 1000.0 * PulseAudioCapture::fragmentFrames / 16000.0;
}
BENCHMARK(BM_CaptureBufferLevelAndWrite)->Unit(benchmark::kMicrosecond);

// From the release of fn+Space to the text at the inserter.
void runtimeRoad(benchmark::State& state, bool hyper) {
  for (const char* category : {"stt.runtime", "stt.hyper"}) Log::category(category)->set_level(spdlog::level::warn);
  const fs::path folder = fs::temp_directory_path() / "orvane-bench-runtime";
  auto tap = std::make_shared<test::FakeEventTap>();
  auto capture = std::make_shared<test::FakeCapture>(folder);
  auto inserter = std::make_shared<test::RecordingInserter>();
  SpeechToTextConfiguration config;
  config.hotkey = HotKey{KeyCode::space, Modifier::fn};
  config.hotkeyStartDelay = 0;
  // Back-to-back presses would otherwise lock as double taps.
  config.doubleTapLockEnabled = false;
  // The one setting that differs between the two benchmarks below.
  config.hyperMode = hyper;
  SttRuntime::Services services;
  services.tap = tap;
  services.capture = capture;
  services.transcriberFactory = [](SpeechBackend backend, const APIEndpointConfig&) {
    auto engine = std::make_shared<test::FakeTranscriber>(backend);
    engine->replies = {"open the budget report for the meeting"};
    return engine;
  };
  services.inserter = inserter;
  services.modelDownloaded = [](SpeechBackend) { return true; };
  auto runtime = SttRuntime::make(config, services);
  runtime->start();
  runtime->sync([] {});
  // A running total, since the inserter is never reset: the first iteration waits for 1 text, the
  // second for 2.
  std::size_t typed = 0;
  for (auto _ : state) {
    // The press and the start of capture are untimed. Waiting for capture here keeps the release
    // from being sent before recording is under way.
    state.PauseTiming();
    tap->send(InputEvent::keyDown(KeyCode::space, Modifier::fn));
    runtime->sync([] {});
    capture->waitUntilCapturing(true);
    state.ResumeTiming();
    tap->send(InputEvent::keyUp(KeyCode::space, Modifier::fn));
    inserter->waitForTexts(++typed);
    state.PauseTiming();
    runtime->sync([] {});
    // The timer must be running again when the loop comes round, because the next PauseTiming
    // expects it.
    state.ResumeTiming();
  }
  runtime->stop();
  runtime->sync([] {});
  fs::remove_all(folder);
}

void BM_RuntimeReleaseToInsertOneEngine(benchmark::State& state) {
  runtimeRoad(state, false);
}
// Wall-clock time, because an iteration mostly waits for the text, and this thread's CPU time
// would leave that wait out.
BENCHMARK(BM_RuntimeReleaseToInsertOneEngine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RuntimeReleaseToInsertRaceOfFour(benchmark::State& state) {
  runtimeRoad(state, true);
}
BENCHMARK(BM_RuntimeReleaseToInsertRaceOfFour)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace orvane
