// Real-time factors (processing time ÷ audio duration) of the speech engines
// on a 10 s espeak-ng recording:
// - the built-in recogniser's PocketSphinx, whole calls and the decoder
//   creation alone (a 0.1 s clip), since every call makes a fresh decoder;
// - the offline recogniser on the real Moonshine base weights (2 threads);
// - each on-device engine through its adapter with a real model when one is
//   in the models directory (skipped otherwise), and with the tiny random
//   models for the plumbing alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "tests/OrvaneSTT/TinySpeechModels.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
// Serves both as the length of the long clip and as the divisor of the reported factor, so the two
// stay in step when it changes.
constexpr double recordingSeconds = 10.0;

// The folder is created on the first call and not removed at exit, which lets recording() reuse
// its clips in later runs.
const fs::path& workFolder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / "orvane-speech-bench";
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// espeak-ng speech at 16 kHz mono, padded or cut to `seconds`.
fs::path recording(double seconds) {
  const fs::path raw = workFolder() / "raw.wav";
  // The name holds the length in tenths of a second: 10.0 gives speech-100.wav and 0.1 gives
  // speech-1.wav. Lengths that agree to the tenth share one file.
  const fs::path out = workFolder() / ("speech-" + std::to_string(static_cast<int>(seconds * 10)) + ".wav");
  // An existing clip is returned as it is, so a change to the text or the sox options takes effect
  // only once the old file is deleted.
  if (fs::exists(out)) return out;
  const std::string text =
      "The quick brown fox jumps over the lazy dog. Please open the window and close the door. "
      "Dictation turns speech into text in the focused application, one sentence at a time.";
  // Padding by the full length before trimming makes the result exact whatever espeak-ng produces:
  // 8 s of speech padded by 10 s is 18 s, then cut to 10 s.
  const std::string command = "espeak-ng -w '" + raw.string() + "' '" + text + "' && sox -V1 '" + raw.string() +
                              "' -r 16000 -c 1 '" + out.string() + "' pad 0 " + std::to_string(seconds) + " trim 0 " +
                              std::to_string(seconds);
  // An empty path means a tool failed or is not installed; callers turn it into a skipped
  // benchmark.
  if (std::system(command.c_str()) != 0) return {};
  return out;
}

// Raises these categories to warnings so that informational log lines do not add to the timed
// calls.
void quiet() {
  for (const char* category : {"stt.apple", "stt.whisperkit", "stt.fluidaudio", "stt.nemotron"}) {
    Log::category(category)->set_level(spdlog::level::warn);
  }
}

// Times `work` once per iteration and reports it as a fraction of `seconds`.
template <typename Work>
void realTimeFactor(benchmark::State& state, double seconds, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The total covers all iterations and kAvgIterations divides by their number. Three calls of 2 s
  // on a 10 s clip give 6 / 10 = 0.6, reported as 0.2.
  state.counters["rtf"] = benchmark::Counter(total / seconds, benchmark::Counter::kAvgIterations);
}

void BM_PocketSphinx10s(benchmark::State& state) {
  quiet();
  const fs::path wav = recording(recordingSeconds);
  BuiltInTranscriber recognizer(std::nullopt, MoonshineFiles::Locations{});
  // prepare() runs before the timed part, and a skip returns before the loop starts.
  if (wav.empty() || !recognizer.prepare({})) return state.SkipWithError("espeak-ng, sox or the model is missing");
  realTimeFactor(state, recordingSeconds, [&] { benchmark::DoNotOptimize(recognizer.transcribe({wav, 10.0}, {})); });
  state.SetLabel("PocketSphinx en-us, fresh decoder per call, 1 thread");
}
BENCHMARK(BM_PocketSphinx10s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Nearly all of a 0.1 s call is the decoder's creation (model and dictionary load).
void BM_PocketSphinxDecoderCreation(benchmark::State& state) {
  quiet();
  const fs::path wav = recording(0.1);
  BuiltInTranscriber recognizer(std::nullopt, MoonshineFiles::Locations{});
  if (wav.empty() || !recognizer.prepare({})) return state.SkipWithError("espeak-ng, sox or the model is missing");
  // The divisor is the 10 s length and not the clip's 0.1 s, so the result compares directly with
  // BM_PocketSphinx10s: a call of 0.5 s reports 0.05.
  realTimeFactor(state, recordingSeconds, [&] { benchmark::DoNotOptimize(recognizer.transcribe({wav, 0.1}, {})); });
  state.SetLabel("rtf as a share of a 10 s recording");
}
BENCHMARK(BM_PocketSphinxDecoderCreation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reads the samples and loads the recogniser up front, so only decoding is timed. The adapter runs
// differ: they pass a path to each call.
void BM_MoonshineBase10s(benchmark::State& state) {
  const auto& models = test::TinySpeechModels::shared();
  const fs::path wav = recording(recordingSeconds);
  auto mono = sherpa::readMono(wav);
  if (!models.ok() || !mono) return state.SkipWithError("the test models or the recording are missing");
  auto recognizer = sherpa::OfflineRecognizer::load(models.moonshine());
  if (!recognizer) return state.SkipWithError(recognizer.error().message.c_str());
  realTimeFactor(state, recordingSeconds, [&] { benchmark::DoNotOptimize((*recognizer)->transcribe(*mono)); });
  state.SetLabel("Moonshine base (moonshine-cpp 0.1.4 weights), offline recogniser, 2 threads");
}
// Wall time is used because the library's default CPU time covers the main thread alone, and the
// recogniser works with two.
BENCHMARK(BM_MoonshineBase10s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MoonshineBaseLoad(benchmark::State& state) {
  const auto& models = test::TinySpeechModels::shared();
  if (!models.ok()) return state.SkipWithError(models.error().c_str());
  // The loaded recogniser is a temporary destroyed within the iteration, so the time includes
  // releasing it as well as loading it.
  for (auto _ : state) benchmark::DoNotOptimize(sherpa::OfflineRecognizer::load(models.moonshine()));
}
BENCHMARK(BM_MoonshineBaseLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Selects the case in adapter(), modelFolder() and engineName(). A new value also needs a branch
// in BM_TinyModel, whose last alternative takes whatever is not whisper or parakeet.
enum class Engine { whisper, parakeet, nemotron };

std::unique_ptr<Transcribing> adapter(Engine engine, const fs::path& models, const fs::path& dataHome) {
  // No downloads from a benchmark: an empty loopback port as the hub.
  const std::string hub = "http://127.0.0.1:9";
  switch (engine) {
    case Engine::whisper:
      return std::make_unique<SherpaWhisperTranscriber>("base", sherpa::makeWhisperEngine(hub), models);
    case Engine::parakeet:
      return std::make_unique<SherpaParakeetTranscriber>(sherpa::makeParakeetEngine(dataHome, hub), models, dataHome);
    case Engine::nemotron:
      // Nemotron runs on the engine made by makeParakeetEngine too; the adapter class and the 1120
      // argument set it apart.
      return std::make_unique<SherpaNemotronTranscriber>(1120, sherpa::makeParakeetEngine(dataHome, hub), models,
                                                         dataHome);
  }
  return nullptr;
}

// Whisper sits directly under the models directory, the other two one level down in engineFolder.
// BM_TinyModel copies its files here and then hands the adapter the parent, so these paths must
// match where the adapters look.
fs::path modelFolder(Engine engine, const fs::path& models) {
  switch (engine) {
    case Engine::whisper: return models / "models--orvane--whisper";
    case Engine::parakeet: return models / sherpa::engineFolder / "models--orvane--parakeet";
    case Engine::nemotron: return models / sherpa::engineFolder / "models--orvane--nemotron";
  }
  return {};
}

const char* engineName(Engine engine) {
  switch (engine) {
    case Engine::whisper: return "Whisper base int8";
    case Engine::parakeet: return "Parakeet TDT 0.6b v3 int8";
    case Engine::nemotron: return "Nemotron streaming 0.6b 1120 ms int8";
  }
  return "";
}

// Shared by the real and tiny runs, which differ in the models directory and the label. The model
// is prepared before timing starts, and a missing recording skips the run without trying to load
// it.
void runAdapter(benchmark::State& state, Engine engine, const fs::path& models, const std::string& label) {
  quiet();
  const fs::path wav = recording(recordingSeconds);
  auto transcriber = adapter(engine, models, workFolder() / "data");
  if (wav.empty() || !transcriber->prepare({})) return state.SkipWithError("the model does not load");
  realTimeFactor(state, recordingSeconds,
                 [&] { benchmark::DoNotOptimize(transcriber->transcribe({wav, recordingSeconds}, {})); });
  state.SetLabel(label);
}

void BM_RealModel(benchmark::State& state, Engine engine) {
  const fs::path models = ModelStorage::directory();
  const fs::path folder = modelFolder(engine, models);
  // Checks only that the folder exists, to name the absent model in the message; a folder whose
  // model fails to load is skipped later by runAdapter().
  if (!fs::is_directory(folder)) {
    return state.SkipWithError(("no " + std::string(engineName(engine)) + " model in " + folder.string()).c_str());
  }
  runAdapter(state, engine, models, std::string(engineName(engine)) + ", 2 threads");
}
BENCHMARK_CAPTURE(BM_RealModel, whisper, Engine::whisper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_RealModel, parakeet, Engine::parakeet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_RealModel, nemotron, Engine::nemotron)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TinyModel(benchmark::State& state, Engine engine) {
  const auto& tiny = test::TinySpeechModels::shared();
  if (!tiny.ok()) return state.SkipWithError(tiny.error().c_str());
  // A directory of its own keeps the random models apart from the real ones that BM_RealModel
  // finds.
  const fs::path models = workFolder() / "tiny-models";
  const auto kind = engine == Engine::whisper    ? test::TinySpeechModels::Kind::whisper
                    : engine == Engine::parakeet ? test::TinySpeechModels::Kind::parakeet
                                                 : test::TinySpeechModels::Kind::nemotron;
  tiny.copy(kind, modelFolder(engine, models));
  runAdapter(state, engine, models, "tiny random model, 2 threads: WAV read, conversion, features, decode loop");
}
// With no fixed iteration count the library may call the function several times while choosing
// one, repeating the copy and the preparation outside the timed loop.
BENCHMARK_CAPTURE(BM_TinyModel, whisper, Engine::whisper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TinyModel, parakeet, Engine::parakeet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TinyModel, nemotron, Engine::nemotron)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane
