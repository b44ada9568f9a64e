// Resident memory of dictation with the built-in recogniser (Moonshine base):
// after the model loads, after it warms as each recording starts (told so as
// the application tells it), after each dictation (the recording as the
// capture writes it: 16 kHz mono float, 0.2 s of quiet before the speech and
// 0.5 s of the held key after it), after the recogniser is renewed in the
// background, and after the engine unloads. Ours decodes as the application
// does (long recordings in pieces cut at pauses, ONNX Runtime's arena on, the
// application's setting of the allocator);
// beside it the same engine decoding each recording whole with the arena on,
// so the release → text time of the two shows what the pieces cost or gain,
// and the same weights through sherpa-onnx's own C API with its defaults,
// the recogniser kept loaded as a plain user of the library keeps it (the C
// library's freed pages given back too, so only what the library holds
// counts). Each side runs in a process of its own started from a clean one,
// so neither sees the other's pages. The goals: 300 MB at and after the text
// of a dictation, the longest of about 30 s, and 100 MB after the unload.
//
//   DictationMemoryBench [--runs N] [--longest SECONDS] [--also S1,S2,...] [--variants]
// --runs repeats every side N times, one after the other (decode times move
// with the machine's load, so compare the ratios of one run); --longest sets
// our longest piece (the application's by default); --also adds our engine
// with each of these longest pieces; --variants adds the pieces and the
// whole clip with the arena off.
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
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/ProcessHeap.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"

using namespace orvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double goalMegabytes = 300;
constexpr double unloadedGoalMegabytes = 100;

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

double statusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  return -1;
}

double residentMegabytes() { return statusMegabytes("VmRSS:"); }

// The most resident since the last resetPeak().
double peakMegabytes() { return statusMegabytes("VmHWM:"); }
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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

// What one side measured, handed from its process to the parent.
struct Figures {
  double loaded = 0;           // the model loaded, before any dictation
  double worstAtText = 0;      // at or after the text of any dictation
  double atText = 0;           // at the text of the longest dictation
  double renewed = 0;          // after the renewal behind it (the bare peer: after it, the recogniser kept)
  double unloaded = 0;         // after the unload
  double longestDecodeMs = 0;  // release → text of the longest dictation
  double longestPeak = 0;      // the most resident while the longest dictation decoded

  // One dictation's figures; those of the longest so far are kept.
  void note(double seconds, double& longest, double decodeMs, double atTextMB, double afterMB, double peakMB) {
    worstAtText = std::max({worstAtText, atTextMB, afterMB});
    if (seconds <= longest) return;
    longest = seconds;
    atText = atTextMB;
    renewed = afterMB;
    longestDecodeMs = decodeMs;
    longestPeak = peakMB;
  }
};

int send(int out, const Figures& figures) {
  return ::write(out, &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures) ? 0 : 1;
}

int runOurs(const Dictations& dictations, const std::string& label, MoonshineDecoding decoding, int out) {
  // As the app's own process is set up; the bare side keeps the library's defaults.
  ProcessHeap::keepLargeBlocksInHeap();
  Log::category("stt.apple")->set_level(spdlog::level::warn);
  const char* name = label.c_str();
  const double start = residentMegabytes();
  BuiltInTranscriber engine(std::string("en-US"), MoonshineFiles::defaultLocations(),
                            BuiltInTranscriber::defaultModelFolder, decoding);
  const auto loadStarted = Steady::now();
  if (engine.engine() != BuiltInEngine::moonshine || !engine.prepare({})) {
    std::fprintf(stderr, "the Moonshine files are missing: run scripts/setup-deps and build\n");
    return 1;
  }
  Figures figures;
  figures.loaded = residentMegabytes();
  std::printf("%s  start %6.0f MB  loaded %6.0f MB in %5.0f ms\n", name, start, figures.loaded,
              millisecondsSince(loadStarted));
  double longest = 0;
  for (std::size_t i = 0; i < dictations.files.size(); ++i) {
    const auto warmStarted = Steady::now();
    engine.recordingStarted();
    engine.waitUntilRenewed();
    std::printf("%s  recording started: warm in %5.0f ms, %6.0f MB while the person speaks\n", name,
                millisecondsSince(warmStarted), residentMegabytes());
    resetPeak();
    const auto started = Steady::now();
    const auto text = engine.transcribe({dictations.files[i], dictations.seconds[i]}, {});
    const double decodeMs = millisecondsSince(started);
    const double atText = residentMegabytes();
    const double peak = peakMegabytes();
    const auto renewStarted = Steady::now();
    const bool renewed = engine.waitUntilRenewed();
    const double renewMs = millisecondsSince(renewStarted);
    const double after = residentMegabytes();
    figures.note(dictations.seconds[i], longest, decodeMs, atText, after, peak);
    std::printf("%s  %4.1f s dictation: text in %5.0f ms, %6.0f MB at the text (%4.0f MB at most while it decoded); "
                "renewed %s %5.0f ms later: %6.0f MB  \"%s\"\n",
                name, dictations.seconds[i], decodeMs, atText, peak, renewed ? "" : "(failed)", renewMs, after,
                text.value_or("<error>").c_str());
    std::fflush(stdout);
  }
  engine.unload({});
  figures.unloaded = residentMegabytes();
  std::printf("%s  after the unload %6.0f MB\n", name, figures.unloaded);
  return send(out, figures);
}

int runBare(const Dictations& dictations, int out) {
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
  Figures figures;
  figures.loaded = residentMegabytes();
  std::printf("bare   start %6.0f MB  loaded %6.0f MB in %5.0f ms\n", start, figures.loaded,
              millisecondsSince(loadStarted));
  double longest = 0;
  for (std::size_t i = 0; i < dictations.files.size(); ++i) {
    resetPeak();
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
    const double atText = residentMegabytes();
    const double peak = peakMegabytes();
    malloc_trim(0);
    const double after = residentMegabytes();
    figures.note(dictations.seconds[i], longest, decodeMs, atText, after, peak);
    std::printf("bare   %4.1f s dictation: text in %5.0f ms, %6.0f MB at the text, %6.0f MB after the C library's "
                "freed pages went back  \"%s\"\n",
                dictations.seconds[i], decodeMs, atText, after, text.c_str());
    std::fflush(stdout);
  }
  SherpaOnnxDestroyOfflineRecognizer(recognizer);
  malloc_trim(0);
  figures.unloaded = residentMegabytes();
  std::printf("bare   destroyed %6.0f MB\n", figures.unloaded);
  return send(out, figures);
}

// Runs `part` in a child process and waits for it; `part` is given the
// write end of a pipe and what it writes there is returned.
template <typename Part>
std::optional<Figures> inChild(Part&& part) {
  std::fflush(stdout);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipeEnds[0]);
    const int status = part(pipeEnds[1]);
    std::fflush(stdout);
    _exit(status);
  }
  close(pipeEnds[1]);
  Figures figures;
  const bool read = ::read(pipeEnds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return figures;
}

double loadAverage() {
  double load[1] = {-1};
  getloadavg(load, 1);
  return load[0];
}

}  // namespace

std::vector<double> secondsList(const char* text) {
  std::vector<double> out;
  for (const char* at = text; *at;) {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at) break;
    out.push_back(value);
    at = *end == ',' ? end + 1 : end;
  }
  return out;
}

std::string pieceLabel(std::size_t longestPiece) {
  char label[32];
  std::snprintf(label, sizeof label, "%4.1fs", static_cast<double>(longestPiece) / sherpa::modelRate);
  return label;
}

int main(int argc, char** argv) {
  int runs = 1;
  bool variants = false;
  std::size_t longestPiece = MoonshineDecoding{}.longestPiece;
  std::vector<double> also;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--longest") == 0 && i + 1 < argc) {
      longestPiece = static_cast<std::size_t>(std::atof(argv[++i]) * sherpa::modelRate);
    } else if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc) {
      also = secondsList(argv[++i]);
    } else if (std::strcmp(argv[i], "--variants") == 0) {
      variants = true;
    } else {
      std::fprintf(stderr, "usage: DictationMemoryBench [--runs N] [--longest SECONDS] [--also S1,S2,...] "
                           "[--variants]\n");
      return 2;
    }
  }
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
  const double longest = *std::max_element(dictations.seconds.begin(), dictations.seconds.end());
  MoonshineDecoding ours{};
  ours.longestPiece = longestPiece;
  // One decode of the whole recording, however long.
  const std::size_t whole = std::numeric_limits<std::size_t>::max();
  struct Side {
    std::string label;
    MoonshineDecoding decoding;
  };
  std::vector<Side> sides = {{"ours ", ours}, {"whole", {whole, true}}};
  for (const double seconds : also) {
    const auto samples = static_cast<std::size_t>(seconds * sherpa::modelRate);
    sides.push_back({pieceLabel(samples), {samples, true}});
  }
  if (variants) {
    sides.push_back({"piece-arena", {ours.longestPiece, false}});
    sides.push_back({"whole-arena", {whole, false}});
  }
  bool ok = true;
  std::vector<std::vector<Figures>> measured(sides.size());
  std::vector<Figures> bare;
  std::vector<std::pair<double, double>> loads;
  for (int run = 0; run < runs; ++run) {
    const double before = loadAverage();
    // Nothing is loaded in this process before the children are made: each
    // starts from the same few megabytes.
    for (std::size_t v = 0; v < sides.size(); ++v) {
      const auto figures = inChild([&](int out) { return runOurs(dictations, sides[v].label, sides[v].decoding, out); });
      ok = ok && figures.has_value();
      measured[v].push_back(figures.value_or(Figures{}));
    }
    const auto peer = inChild([&](int out) { return runBare(dictations, out); });
    ok = ok && peer.has_value();
    bare.push_back(peer.value_or(Figures{}));
    loads.emplace_back(before, loadAverage());
  }
  fs::remove_all(folder);
  std::printf("\nours: pieces of at most %.1f s, ONNX Runtime's arena %s; the longest dictation %.1f s; goals %.0f MB "
              "at the text, %.0f MB after the unload\n",
              static_cast<double>(ours.longestPiece) / sherpa::modelRate, ours.cpuArena ? "on" : "off", longest,
              goalMegabytes, unloadedGoalMegabytes);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (int run = 0; run < runs; ++run) {
    const Figures& mine = measured[0][run];
    const Figures& peer = bare[run];
    std::printf("run %d (load %.1f at its start, %.1f at its end), the %.1f s dictation:\n", run + 1,
                loads[run].first, loads[run].second, longest);
    std::printf("  ours : %4.0f MB at the text (%.2f of the goal; %4.0f MB at most while it decoded; %4.0f MB at "
                "most at or after any text), %4.0f MB after the renewal, %4.0f MB after the unload (%.2f of the "
                "goal); release -> text %6.0f ms\n",
                mine.atText, mine.atText / goalMegabytes, mine.longestPeak, mine.worstAtText, mine.renewed,
                mine.unloaded, mine.unloaded / unloadedGoalMegabytes, mine.longestDecodeMs);
    std::printf("  bare : %4.0f MB at the text (%4.0f MB at most while it decoded), %4.0f MB after it with the freed "
                "pages back, %4.0f MB destroyed; release -> text %6.0f ms\n",
                peer.atText, peer.longestPeak, peer.renewed, peer.unloaded, peer.longestDecodeMs);
    std::printf("  ours / bare: %.2f of the memory at the text, %.2fx the release -> text time\n",
                ratio(mine.atText, peer.atText), ratio(mine.longestDecodeMs, peer.longestDecodeMs));
    for (std::size_t v = 1; v < sides.size(); ++v) {
      const Figures& other = measured[v][run];
      std::printf("  %-11s: %4.0f MB at the text (%4.0f MB at most while it decoded), %4.0f MB after the renewal, "
                  "%4.0f MB unloaded; release -> text %6.0f ms: ours %.2fx of it, it %.2fx of bare\n",
                  sides[v].label.c_str(), other.atText, other.longestPeak, other.renewed, other.unloaded,
                  other.longestDecodeMs, ratio(mine.longestDecodeMs, other.longestDecodeMs),
                  ratio(other.longestDecodeMs, peer.longestDecodeMs));
    }
  }
  return ok ? 0 : 1;
}
