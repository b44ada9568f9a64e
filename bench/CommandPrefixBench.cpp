// How well the built-in recogniser (Moonshine base, decoded as
// BuiltInTranscriber decodes) hears a spoken command's prefix: each candidate prefix said before a set of
// commands by two synthesisers, espeak-ng (formant voices, several voices and
// speeds) and flite (its kal16 diphone voice and the awb, rms and slt voices
// built from recordings of three speakers, at two speeds), transcribed from
// the file, then parsed with the default vocabulary narrowed to that one
// prefix. Two counts: the prefix taken, when the grammar takes the
// transcript's first words for the prefix (whatever became of the command's
// own words), and the whole command, when the transcript parses to the command
// the written words parse to. The commands come in two sets written before any
// tuning: the tuned set, whose transcripts showed which near-misses the parser
// takes for the product's name, and the held-out set, which was never looked
// at to choose them. Prints, per prefix and set, both counts out of the clips
// made, per synthesiser, and what was heard of every clip that was missed.
//
// With a folder of recorded speech (ORVANE_RECORDED_SPEECH, WAV files whose
// names are what they say, words joined by "_", such as the channel clips of
// Debian's alsa-utils in /usr/share/sounds/alsa), it also prints what the
// recogniser makes of each recording, as a check on a human voice.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OrvaneKit/VoiceCommands/VoiceCommandParser.h"
#include "OrvaneKit/STT/BuiltInRecognizer.h"
#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "OrvaneSTT/SpeechBounds.h"
#include "tests/support/WordErrors.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Written before the first run; the held-out set was never used to choose
// what the parser accepts.
const std::vector<std::string> kTunedCommands = {
    "search for the kitchen lights", "snap window to left half", "maximize window", "focus Firefox",
    "find the terminal",
};
const std::vector<std::string> kHeldOutCommands = {
    "minimize window", "switch to Thunderbird", "snap to right half", "show me the calendar", "raise window mail",
};
const std::vector<std::string> kPrefixes = {"orvane", "hey orvane", "command", "computer"};

std::string quoted(const std::string& text);

// One voice at one speed, as the command line that writes its WAV file.
struct Voice {
  std::string synthesiser;
  std::string name;
  std::function<std::string(const std::string& words, const std::string& wav)> command;
};

std::vector<Voice> voices() {
  std::vector<Voice> out;
  for (const char* voice : {"en-us", "en-us+f3", "en-gb", "en-029"}) {
    for (int speed : {150, 190}) {
      out.push_back({"espeak-ng", std::string(voice) + "@" + std::to_string(speed),
                     [voice, speed](const std::string& words, const std::string& wav) {
                       return "espeak-ng -v " + quoted(voice) + " -s " + std::to_string(speed) + " -w " + quoted(wav) +
                              " " + quoted(words);
                     }});
    }
  }
  // flite's duration stretch: 1 is its own pace, 0.8 about as fast as espeak-ng at 190.
  for (const char* voice : {"kal16", "awb", "rms", "slt"}) {
    for (const char* stretch : {"1", "0.8"}) {
      out.push_back({"flite", std::string(voice) + "@" + stretch,
                     [voice, stretch](const std::string& words, const std::string& wav) {
                       return "flite -voice " + std::string(voice) + " --setf duration_stretch=" + stretch + " -t " +
                              quoted(words) + " -o " + quoted(wav);
                     }});
    }
  }
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The words as the voice says them, at 16 kHz mono 16-bit; empty on failure.
fs::path speak(const fs::path& folder, const std::string& words, const Voice& voice, std::size_t index) {
  const fs::path raw = folder / ("raw-" + std::to_string(index) + ".wav");
  const fs::path wav = folder / ("clip-" + std::to_string(index) + ".wav");
  const std::string command = voice.command(words, raw.string()) + " && sox -V1 " + quoted(raw.string()) +
                              " -r 16000 -c 1 -b 16 " + quoted(wav.string());
  if (std::system(command.c_str()) != 0) return {};
  return wav;
}

// The built-in recogniser's decode of a file, as BuiltInTranscriber makes it
// (the speech framed in a little quiet, one retry with more quiet after an
// empty result), on one Moonshine recogniser kept loaded for every clip: the
// transcriber itself drops and reloads its recogniser after each decode,
// which here would cost a load per clip and change no transcript.
class Recognizer {
public:
  bool load() {
    const auto files = MoonshineFiles::locate(MoonshineFiles::defaultLocations());
    if (!files) return false;
    sherpa::OfflineModelFiles model{sherpa::OfflineFamily::moonshine, files->encoder, files->decoder, {}, files->tokens};
    model.memoryPatterns = false;
    auto loaded = sherpa::OfflineRecognizer::load(model);
    if (!loaded) return false;
    recognizer_ = std::move(*loaded);
    return true;
  }

  std::string transcribe(const fs::path& wav) {
    auto mono = sherpa::readMono(wav);
    if (!mono || mono->empty()) return "<unreadable>";
    std::vector<float> speech = SpeechBounds::framed(*mono);
    std::string text = recognizer_->transcribe(speech);
    if (text.find_first_not_of(" \t\n") == std::string::npos && SpeechBounds::find(*mono).end != 0) {
      speech.resize(speech.size() + 6400, 0.0f);
      text = recognizer_->transcribe(speech);
    }
    return text;
  }

private:
  std::shared_ptr<sherpa::OfflineRecognizer> recognizer_;
};

std::string firstWords(const std::string& text, std::size_t count) {
  const auto words = test::transcriptWords(text);
  std::string out;
  for (std::size_t i = 0; i < std::min(count, words.size()); ++i) out += (i ? " " : "") + words[i];
  return out;
}

// Whether the grammar takes the transcript's first words for the prefix: some
// one to three of them, followed by a complete command, parse as that command.
// This leaves out what the recogniser made of the command's own words.
bool prefixAccepted(const std::string& heard, const VoiceCommandConfiguration& configuration) {
  const auto words = test::transcriptWords(heard);
  for (std::size_t count = 1; count <= std::min<std::size_t>(3, words.size()); ++count) {
    if (VoiceCommandParser::parse(firstWords(heard, count) + " maximize", configuration) ==
        VoiceCommand::maximizeWindow()) {
      return true;
    }
  }
  return false;
}

struct Tally {
  int heard = 0;
  int prefixHeard = 0;
  int made = 0;
  std::map<std::string, int> misses;  // what was heard of a missed clip, and how often
};

}  // namespace

// Arguments: the prefixes to measure (all candidates when none is given).
int main(int argc, char** argv) {
  std::vector<std::string> prefixes(argv + 1, argv + argc);
  if (prefixes.empty()) prefixes = kPrefixes;
  Recognizer recognizer;
  if (!recognizer.load()) {
    std::fprintf(stderr, "the Moonshine files are missing: run scripts/setup-deps and build\n");
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("orvane-prefix-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);

  const std::vector<Voice> allVoices = voices();
  std::vector<std::string> synthesisers;
  for (const Voice& voice : allVoices) {
    if (std::find(synthesisers.begin(), synthesisers.end(), voice.synthesiser) == synthesisers.end()) {
      synthesisers.push_back(voice.synthesiser);
    }
  }
  std::size_t index = 0;
  for (const std::string& prefix : prefixes) {
    VoiceCommandConfiguration only = VoiceCommandConfiguration::defaultValue();
    only.prefixes = {prefix};
    for (const auto& [set, commands] : {std::pair{"tuned", &kTunedCommands}, std::pair{"held-out", &kHeldOutCommands}}) {
      for (const std::string& synthesiser : synthesisers) {
        Tally tally;
        for (const std::string& command : *commands) {
          // Said as a person says it: the name, a short pause, the command.
          std::string said = prefix + ", " + command + ".";
          said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
          const auto meant = VoiceCommandParser::parse(said, only);
          if (!meant) {
            std::fprintf(stderr, "\"%s\" is no command of the vocabulary\n", said.c_str());
            return 1;
          }
          for (const Voice& voice : allVoices) {
            if (voice.synthesiser != synthesiser) continue;
            const fs::path wav = speak(folder, said, voice, index++);
            if (wav.empty()) {
              std::fprintf(stderr, "%s or sox failed\n", synthesiser.c_str());
              return 1;
            }
            const std::string heard = recognizer.transcribe(wav);
            ++tally.made;
            const bool prefixHeard = prefixAccepted(heard, only);
            if (prefixHeard) ++tally.prefixHeard;
            if (VoiceCommandParser::parse(heard, only) == meant) {
              ++tally.heard;
            } else {
              ++tally.misses[std::string(prefixHeard ? "command words: \"" : "prefix: \"") +
                             firstWords(heard, 12) + "\""];
            }
          }
        }
        std::printf("%-12s %-9s %-10s prefix taken %3d of %3d (%.0f%%), whole command %3d (%.0f%%)\n",
                    prefix.c_str(), set, synthesiser.c_str(), tally.prefixHeard, tally.made,
                    100.0 * tally.prefixHeard / std::max(1, tally.made), tally.heard,
                    100.0 * tally.heard / std::max(1, tally.made));
        std::fflush(stdout);
        for (const auto& [words, count] : tally.misses) std::printf("    missed %2d× %s\n", count, words.c_str());
      }
    }
  }

  if (const char* recorded = std::getenv("ORVANE_RECORDED_SPEECH"); recorded && *recorded) {
    std::printf("\nrecorded speech in %s:\n", recorded);
    std::vector<fs::path> clips;
    for (const auto& entry : fs::directory_iterator(recorded)) {
      if (entry.path().extension() == ".wav") clips.push_back(entry.path());
    }
    std::sort(clips.begin(), clips.end());
    for (const fs::path& clip : clips) {
      const fs::path wav = folder / ("recorded-" + clip.filename().string());
      const std::string command = "sox -V1 " + quoted(clip.string()) + " -r 16000 -c 1 -b 16 " + quoted(wav.string());
      if (std::system(command.c_str()) != 0) continue;
      std::string said = clip.stem().string();
      std::replace(said.begin(), said.end(), '_', ' ');
      const std::string heard = recognizer.transcribe(wav);
      std::printf("  %-14s heard \"%s\" (%zu word errors)\n", said.c_str(), heard.c_str(),
                  test::wordErrors(said, heard));
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
