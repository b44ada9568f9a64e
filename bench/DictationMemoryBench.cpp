// Resident memory of dictation with the built-in recogniser (Moonshine base):
// after the model loads, after it warms as each recording starts (told so as
// the application tells it), after each dictation (the recording as the
// capture writes it: 16 kHz mono float, 0.2 s of quiet before the speech and
// 0.5 s of the held key after it), after the recogniser is renewed in the
// background, and after the engine unloads. Beside it, the same weights
// through sherpa-onnx's own C API with its defaults, the recogniser kept
// loaded as a plain user of the library keeps it (the C library's freed
// pages given back too, so only what the library holds counts). Each side
// runs in a process of its own started from a clean one, so neither sees the
// other's pages. The goal is 300 MB after a dictation, the longest of about
// 30 s.
#include <malloc.h>
#include <sherpa-onnx/c-api/c-api.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"

using namespace orvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double goalMegabytes = 300;

const std::vector<std::string> kSentences = {
    "Open the window.",
    "Please move this window to the left half of the screen and then open the report.",
    "Yesterday the team met to plan the next release. We agreed to fix the search results first, then to make the "
    "settings easier to find, and finally to write down every step.",
    // About 30 s: a long dictation, in sentences with pauses between them.
    "Good morning everyone. Here is the summary of this week. The new build went out on Monday and most people "
    "updated within a day. We had two reports of slow start up on older laptops, and both came from the same "
    "driver. On Wednesday we met the design team and looked at the settings window again. They want fewer tabs "
    "and a search field at the top. Next week we will test the new layout with five people from support, and "
    "then we will decide. Please send me your notes before Friday.",
};

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double millisecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The sentence as a dictation recording; its length in seconds, 0 when
// espeak-ng or sox failed.
double recording(const fs::path& folder, std::size_t index, fs::path& wav) {
  const fs::path raw = folder / ("raw-" + std::to_string(index) + ".wav");
  wav = folder / ("dictation-" + std::to_string(index) + ".wav");
  const std::string command = "espeak-ng -w '" + raw.string() + "' '" + kSentences[index] + "' && sox -V1 '" +
                              raw.string() + "' -r 16000 -c 1 -e floating-point -b 32 '" + wav.string() +
                              "' pad 0.2 0.5";
  if (std::system(command.c_str()) != 0) return 0;
  const auto mono = sherpa::readMono(wav);
  return mono ? static_cast<double>(mono->size()) / sherpa::modelRate : 0;
}

struct Dictations {
  std::vector<fs::path> files;
  std::vector<double> seconds;
};

int runOurs(const Dictations& dictations) {
  Log::category("stt.apple")->set_level(spdlog::level::warn);
  const double start = residentMegabytes();
  BuiltInTranscriber engine(std::string("en-US"), MoonshineFiles::defaultLocations());
  const auto loadStarted = Steady::now();
  if (engine.engine() != BuiltInEngine::moonshine || !engine.prepare({})) {
    std::fprintf(stderr, "the Moonshine files are missing: run scripts/setup-deps and build\n");
    return 1;
  }
  std::printf("ours  start %6.0f MB  loaded %6.0f MB in %5.0f ms\n", start, residentMegabytes(),
              millisecondsSince(loadStarted));
  double worst = 0;
  for (std::size_t i = 0; i < dictations.files.size(); ++i) {
    const auto warmStarted = Steady::now();
    engine.recordingStarted();
    engine.waitUntilRenewed();
    std::printf("ours  recording started: warm in %5.0f ms, %6.0f MB while the person speaks\n",
                millisecondsSince(warmStarted), residentMegabytes());
    const auto started = Steady::now();
    const auto text = engine.transcribe({dictations.files[i], dictations.seconds[i]}, {});
    const double decodeMs = millisecondsSince(started);
    const double atText = residentMegabytes();
    const auto renewStarted = Steady::now();
    const bool renewed = engine.waitUntilRenewed();
    const double renewMs = millisecondsSince(renewStarted);
    const double after = residentMegabytes();
    worst = std::max({worst, atText, after});
    std::printf("ours  %4.1f s dictation: text in %5.0f ms, %6.0f MB at the text; renewed %s %5.0f ms later: %6.0f MB"
                "  \"%s\"\n",
                dictations.seconds[i], decodeMs, atText, renewed ? "" : "(failed)", renewMs, after,
                text.value_or("<error>").c_str());
    std::fflush(stdout);
  }
  engine.unload({});
  const double unloaded = residentMegabytes();
  std::printf("ours  after the unload %6.0f MB (goal 100 MB)\n", unloaded);
  std::printf("ours  resident at or after the text of a dictation (worst) %6.0f MB, goal %.0f MB: %.2f of the goal\n", worst,
              goalMegabytes, worst / goalMegabytes);
  return 0;
}

int runBare(const Dictations& dictations) {
  const auto files = MoonshineFiles::locate(MoonshineFiles::defaultLocations());
  if (!files) return 1;
  const std::string encoder = files->encoder.string(), decoder = files->decoder.string(),
                    tokens = files->tokens.string();
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = sherpa::modelRate;
  config.feat_config.feature_dim = 80;
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = sherpa::defaultThreads;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  config.model_config.moonshine.encoder = encoder.c_str();
  config.model_config.moonshine.merged_decoder = decoder.c_str();
  const double start = residentMegabytes();
  const auto loadStarted = Steady::now();
  const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
  if (!recognizer) return 1;
  std::printf("bare  start %6.0f MB  loaded %6.0f MB in %5.0f ms\n", start, residentMegabytes(),
              millisecondsSince(loadStarted));
  double worst = 0;
  for (std::size_t i = 0; i < dictations.files.size(); ++i) {
    const auto started = Steady::now();
    const SherpaOnnxWave* wave = SherpaOnnxReadWave(dictations.files[i].c_str());
    std::string text = "<error>";
    if (wave) {
      const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer);
      SherpaOnnxAcceptWaveformOffline(stream, wave->sample_rate, wave->samples, wave->num_samples);
      SherpaOnnxDecodeOfflineStream(recognizer, stream);
      const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
      text = result && result->text ? result->text : "";
      if (result) SherpaOnnxDestroyOfflineRecognizerResult(result);
      SherpaOnnxDestroyOfflineStream(stream);
      SherpaOnnxFreeWave(wave);
    }
    const double decodeMs = millisecondsSince(started);
    malloc_trim(0);
    const double after = residentMegabytes();
    worst = std::max(worst, after);
    std::printf("bare  %4.1f s dictation: text in %5.0f ms, %6.0f MB after it  \"%s\"\n", dictations.seconds[i],
                decodeMs, after, text.c_str());
    std::fflush(stdout);
  }
  SherpaOnnxDestroyOfflineRecognizer(recognizer);
  malloc_trim(0);
  std::printf("bare  destroyed %6.0f MB\n", residentMegabytes());
  std::printf("bare  resident after a dictation (worst) %6.0f MB\n", worst);
  return 0;
}

// Runs `part` in a child process and waits for it.
template <typename Part>
bool inChild(Part&& part) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int status = part();
    std::fflush(stdout);
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  setenv("LANG", "C.UTF-8", 1);
  const fs::path folder = fs::temp_directory_path() / ("orvane-dictation-memory-" + std::to_string(getpid()));
  fs::create_directories(folder);
  Dictations dictations;
  for (std::size_t i = 0; i < kSentences.size(); ++i) {
    fs::path wav;
    const double seconds = recording(folder, i, wav);
    if (seconds <= 0) {
      std::fprintf(stderr, "espeak-ng or sox failed\n");
      return 1;
    }
    dictations.files.push_back(wav);
    dictations.seconds.push_back(seconds);
  }
  // Nothing is loaded in this process before the children are made: each
  // starts from the same few megabytes.
  const bool ours = inChild([&] { return runOurs(dictations); });
  const bool bare = inChild([&] { return runBare(dictations); });
  fs::remove_all(folder);
  return ours && bare ? 0 : 1;
}
