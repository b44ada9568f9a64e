// The built-in recogniser on espeak-ng speech: word error rate ("wer", word
// edits ÷ words said) and real-time factor ("rtf", processing time ÷ audio
// duration) per clip, ours (BuiltInTranscriber on Moonshine base: reading the
// file, the offline recogniser through our sherpa-onnx layer) against the same
// weights and token list through sherpa-onnx's own C API (its WAV reader, one
// stream per call), both on 2 threads and with the model loaded beforehand.
#include <benchmark/benchmark.h>

#include <sherpa-onnx/c-api/c-api.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/WordErrors.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Clips of about 5, 10 and 20 seconds.
const std::vector<std::string>& sentences() {
  // Both benchmarks index this list with their argument, so its size has to match their
  // DenseRange(0, 2): a fourth sentence is not measured until the range grows, and with fewer the
  // last index would run past the end.
  static const std::vector<std::string> all = {
      "Please open the window and move it to the left side of the screen.",
      "The quick brown fox jumps over the lazy dog. Dictation turns speech into text in the focused application, "
      "one sentence at a time.",
      "Yesterday the team met to plan the next release. We agreed to fix the search results first, then to make "
      "the settings easier to find, and finally to write down every step so that a new person can build the "
      "project on the first day without asking anyone for help.",
  };
  return all;
}

// An empty path marks a clip that could not be made. Its length is then 0, which measure() would
// divide by, so callers check the path first.
struct Clip {
  fs::path wav;
  double seconds = 0;
};

// The sentence as espeak-ng says it, at 16 kHz mono 16-bit.
Clip clip(std::size_t index) {
  const fs::path folder = fs::temp_directory_path() / "orvane-built-in-bench";
  fs::create_directories(folder);
  const fs::path raw = folder / ("raw-" + std::to_string(index) + ".wav");
  const fs::path wav = folder / ("clip-" + std::to_string(index) + ".wav");
  // A clip from an earlier run is reused, and its name holds just the index, so a reworded
  // sentence is spoken only once the old file is deleted.
  if (!fs::exists(wav)) {
    // The sentence stands between single quotes in a shell command, so it must not contain an
    // apostrophe.
    const std::string command = "espeak-ng -w '" + raw.string() + "' '" + sentences()[index] + "' && sox -V1 '" +
                                raw.string() + "' -r 16000 -c 1 -b 16 '" + wav.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  // Read here for the length alone: samples divided by the model's rate, so 80000 samples at 16000
  // per second make 5 seconds.
  auto mono = sherpa::readMono(wav);
  if (!mono) return {};
  return {wav, static_cast<double>(mono->size()) / sherpa::modelRate};
}


// Both benchmarks take their locations from here, so they look for the same weights and tokens.
MoonshineFiles::Locations packageOnly() {
  const auto defaults = MoonshineFiles::defaultLocations();
  return {{}, {}, defaults.packageFolder, defaults.packageTokens};
}

// Scoring falls outside the inner clock, so it counts towards the reported time per iteration but
// not towards rtf.
template <typename Transcribe>
void measure(benchmark::State& state, const Clip& clip, Transcribe&& transcribe) {
  double total = 0, wer = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = transcribe();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Overwritten on each pass, so the counter shows the last transcript's rate.
    wer = test::wordErrorRate(sentences()[static_cast<std::size_t>(state.range(0))], text);
  }
  // kAvgIterations divides by the number of passes: three passes taking 3 s in total on a 10 s
  // clip give 3 / 10 / 3 = 0.1.
  state.counters["rtf"] = benchmark::Counter(total / clip.seconds, benchmark::Counter::kAvgIterations);
  state.counters["wer"] = wer;
  state.counters["seconds"] = clip.seconds;
}

void BM_BuiltInOurs(benchmark::State& state) {
  Log::category("stt.apple")->set_level(spdlog::level::warn);
  const Clip audio = clip(static_cast<std::size_t>(state.range(0)));
  BuiltInTranscriber recognizer(std::string("en-US"), packageOnly());
  if (audio.wav.empty()) return state.SkipWithError("espeak-ng or sox is missing");
  // Preparing here loads the model before the timed loop, and the engine check keeps another
  // engine's figures from appearing under Moonshine's label.
  if (recognizer.engine() != BuiltInEngine::moonshine || !recognizer.prepare({})) {
    return state.SkipWithError("the Moonshine files are missing: run scripts/setup-deps and build");
  }
  // A failed transcription is scored as the text "<error>", so it shows in wer and does not stop
  // the run.
  measure(state, audio, [&] { return recognizer.transcribe({audio.wav, audio.seconds}, {}).value_or("<error>"); });
  state.SetLabel("BuiltInTranscriber, Moonshine base");
}
// Real time is reported because decoding may run on other threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_BuiltInOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BuiltInSherpaOwnAPI(benchmark::State& state) {
  const Clip audio = clip(static_cast<std::size_t>(state.range(0)));
  const auto files = MoonshineFiles::locate(packageOnly());
  if (audio.wav.empty() || !files) return state.SkipWithError("espeak-ng, sox or the Moonshine files are missing");
  // The config holds bare pointers into these strings, so they must live until the recogniser is
  // created.
  const std::string encoder = files->encoder.string(), decoder = files->decoder.string(),
                    tokens = files->tokens.string();
  SherpaOnnxOfflineRecognizerConfig config;
  // The C struct has no initialisers; zeroing leaves every field not set below null or 0 and not
  // indeterminate.
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = 16000;
  config.feat_config.feature_dim = 80;
  config.model_config.moonshine.encoder = encoder.c_str();
  config.model_config.moonshine.merged_decoder = decoder.c_str();
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = sherpa::defaultThreads;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
  if (!recognizer) return state.SkipWithError("sherpa-onnx could not load Moonshine");
  const std::string path = audio.wav.string();
  // Reading the file and making the stream are timed as well, since ours also starts from a path.
  measure(state, audio, [&] {
    const SherpaOnnxWave* wave = SherpaOnnxReadWave(path.c_str());
    if (!wave) return std::string("<error>");
    const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer);
    SherpaOnnxAcceptWaveformOffline(stream, wave->sample_rate, wave->samples, wave->num_samples);
    SherpaOnnxDecodeOfflineStream(recognizer, stream);
    const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
    // Copied before the result that owns the characters is destroyed.
    std::string text = result && result->text ? result->text : "";
    SherpaOnnxDestroyOfflineRecognizerResult(result);
    SherpaOnnxDestroyOfflineStream(stream);
    SherpaOnnxFreeWave(wave);
    return text;
  });
  // Destroyed only after measure() returns, because the lambda uses it on each pass.
  SherpaOnnxDestroyOfflineRecognizer(recognizer);
  state.SetLabel("sherpa-onnx C API, same weights");
}
BENCHMARK(BM_BuiltInSherpaOwnAPI)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace orvane
