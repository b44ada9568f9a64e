// Long dictations decoded in pieces cut at pauses, as the built-in recogniser
// decodes them, against one decode of the whole recording: espeak-ng
// paragraphs of 10 to 46 s in several voices, one of them a single sentence
// with no pause at all, recorded as the capture writes them (0.2 s of quiet
// before, 0.5 s of the held key after). Prints, per clip and summed over all,
// the word error rate (word edits ÷ words said) of each against the text said
// and of the pieces against the whole decode, the number of pieces and the
// release → text time of each. The whole decode is the recogniser as it was
// before pieces (ONNX Runtime's arena on); the arena changes no result, only
// memory and time.
//
//   DictationPiecesBench [--longest S1,S2,...]
// --longest sets the longest piece, or several to compare in one run (the
// application's by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "OrvaneSTT/SpeechBounds.h"
#include "tests/support/WordErrors.h"

using namespace orvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const std::vector<std::string> kParagraphs = {
    "Good morning everyone. Here is the summary of this week. The new build went out on Monday and most people "
    "updated within a day. We had two reports of slow start up on older laptops, and both came from the same "
    "driver. On Wednesday we met the design team and looked at the settings window again. They want fewer tabs "
    "and a search field at the top. Next week we will test the new layout with five people from support, and "
    "then we will decide. Please send me your notes before Friday.",
    "Dear Anna, thank you for the photos from the trip. The mountains looked even better than I remembered. I "
    "have printed the one of the lake and put it on the wall in the kitchen. We are planning to visit again in "
    "the spring, maybe for a whole week this time, so that we can walk to the old village and back. Let me know "
    "if you would like to join us. The children ask about you all the time.",
    "To set up the printer, first connect it to the power and wait until the light turns green. Then open the "
    "settings on your computer and choose add a device. The printer should appear in the list after a few "
    "seconds; if it does not, press the small button on its back for three seconds",
    "Remind me to call the garage at nine tomorrow morning. Ask them whether the winter tyres have come in, and "
    "what the new brakes will cost.",
    // Continuous speech: one sentence without a comma, so espeak-ng never
    // pauses and every cut falls between two words.
    "the quickest way to finish the report is to take the numbers from last month and put them into the table on "
    "the second page and then write a short note under each of them that says what changed and why it changed so "
    "that the people who read it on Monday know what to ask about when we meet",
};
// And one longer than a piece: the first and the last one after the other.
const std::string kLongest = kParagraphs[0] + " " + kParagraphs[2] + ".";
const std::vector<std::string> kVoices = {"en-us", "en-us+f3", "en-gb"};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The paragraph as a dictation recording; its length in seconds, 0 on failure.
double recording(const fs::path& folder, const std::string& words, const std::string& voice, std::size_t index,
                 fs::path& wav) {
  const fs::path raw = folder / ("raw-" + std::to_string(index) + ".wav");
  wav = folder / ("dictation-" + std::to_string(index) + ".wav");
  const std::string command = "espeak-ng -v " + quoted(voice) + " -w " + quoted(raw.string()) + " " + quoted(words) +
                              " && sox -V1 " + quoted(raw.string()) + " -r 16000 -c 1 -e floating-point -b 32 " +
                              quoted(wav.string()) + " pad 0.2 0.5";
  if (std::system(command.c_str()) != 0) return 0;
  const auto mono = sherpa::readMono(wav);
  return mono ? static_cast<double>(mono->size()) / sherpa::modelRate : 0;
}

double millisecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

struct Decoded {
  std::string text;
  double milliseconds = 0;
};

Decoded decode(BuiltInTranscriber& engine, const fs::path& wav, double seconds) {
  engine.waitUntilRenewed();
  const auto started = Steady::now();
  const auto text = engine.transcribe({wav, seconds}, {});
  return {text.value_or("<error>"), millisecondsSince(started)};
}

// What the pieces of one longest length scored over all clips.
struct Tally {
  std::size_t pieceErrors = 0, betweenErrors = 0, worstBetween = 0;
  double milliseconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> lengths = {MoonshineDecoding{}.longestPiece};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--longest") == 0 && i + 1 < argc) {
      lengths.clear();
      for (const char* at = argv[++i]; *at;) {
        char* end = nullptr;
        const double seconds = std::strtod(at, &end);
        if (end == at) break;
        lengths.push_back(static_cast<std::size_t>(seconds * sherpa::modelRate));
        at = *end == ',' ? end + 1 : end;
      }
    } else {
      lengths.clear();
    }
    if (lengths.empty()) {
      std::fprintf(stderr, "usage: DictationPiecesBench [--longest S1,S2,...]\n");
      return 2;
    }
  }
  setenv("LANG", "C.UTF-8", 1);
  Log::category("stt.apple")->set_level(spdlog::level::warn);
  const fs::path folder = fs::temp_directory_path() / ("orvane-dictation-pieces-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::vector<std::unique_ptr<BuiltInTranscriber>> piecewise;
  for (const std::size_t length : lengths) {
    MoonshineDecoding pieces{};
    pieces.longestPiece = length;
    piecewise.push_back(std::make_unique<BuiltInTranscriber>(
        std::string("en-US"), MoonshineFiles::defaultLocations(), BuiltInTranscriber::defaultModelFolder, pieces));
  }
  BuiltInTranscriber whole(std::string("en-US"), MoonshineFiles::defaultLocations(),
                           BuiltInTranscriber::defaultModelFolder,
                           {std::numeric_limits<std::size_t>::max(), /*cpuArena=*/true});
  bool ready = whole.engine() == BuiltInEngine::moonshine && whole.prepare({});
  for (auto& engine : piecewise) ready = ready && engine->prepare({});
  if (!ready) {
    std::fprintf(stderr, "the Moonshine files are missing: run scripts/setup-deps and build\n");
    return 1;
  }
  double load[1] = {-1};
  getloadavg(load, 1);
  std::printf("load %.1f at the start\n", load[0]);
  std::size_t said = 0, wholeErrors = 0, wholeWords = 0;
  double wholeMs = 0;
  std::vector<Tally> tallies(lengths.size());
  std::size_t index = 0;
  for (const auto& voice : kVoices) {
    for (std::size_t p = 0; p <= kParagraphs.size(); ++p, ++index) {
      const std::string& text = p < kParagraphs.size() ? kParagraphs[p] : kLongest;
      fs::path wav;
      const double seconds = recording(folder, text, voice, index, wav);
      if (seconds <= 0) {
        std::fprintf(stderr, "espeak-ng or sox failed\n");
        return 1;
      }
      const auto mono = sherpa::readMono(wav);
      const Decoded one = decode(whole, wav, seconds);
      said += test::transcriptWords(text).size();
      wholeWords += test::transcriptWords(one.text).size();
      wholeErrors += test::wordErrors(text, one.text);
      wholeMs += one.milliseconds;
      std::printf("%-9s %4.1f s: wer whole %.3f, text in %6.0f ms\n", voice.c_str(), seconds,
                  test::wordErrorRate(text, one.text), one.milliseconds);
      for (std::size_t l = 0; l < lengths.size(); ++l) {
        const std::size_t count = SpeechBounds::pieceStarts(*mono, lengths[l]).size() + 1;
        const Decoded cut = decode(*piecewise[l], wav, seconds);
        const std::size_t between = test::wordErrors(one.text, cut.text);
        tallies[l].pieceErrors += test::wordErrors(text, cut.text);
        tallies[l].betweenErrors += between;
        tallies[l].worstBetween = std::max(tallies[l].worstBetween, between);
        tallies[l].milliseconds += cut.milliseconds;
        std::printf("    pieces of at most %4.1f s: %zu pieces, wer %.3f, against whole %.3f; text in %6.0f ms: %.2fx\n",
                    static_cast<double>(lengths[l]) / sherpa::modelRate, count, test::wordErrorRate(text, cut.text),
                    test::wordErrorRate(one.text, cut.text), cut.milliseconds, cut.milliseconds / one.milliseconds);
        if (between > 0 && count > 1) {
          std::printf("      whole:  %s\n      pieces: %s\n", one.text.c_str(), cut.text.c_str());
        }
      }
      std::fflush(stdout);
    }
  }
  getloadavg(load, 1);
  std::printf("\nall %zu clips (load %.1f at the end): wer whole %.3f, text in %.0f ms\n", index, load[0],
              static_cast<double>(wholeErrors) / static_cast<double>(said), wholeMs);
  for (std::size_t l = 0; l < lengths.size(); ++l) {
    const Tally& t = tallies[l];
    std::printf("  pieces of at most %4.1f s: wer %.3f, against whole %.3f (at most %zu word edits in a clip); text "
                "in %.0f ms: %.2fx of whole\n",
                static_cast<double>(lengths[l]) / sherpa::modelRate,
                static_cast<double>(t.pieceErrors) / static_cast<double>(said),
                static_cast<double>(t.betweenErrors) / static_cast<double>(std::max<std::size_t>(wholeWords, 1)),
                t.worstBetween, t.milliseconds, t.milliseconds / wholeMs);
  }
  fs::remove_all(folder);
  return 0;
}
