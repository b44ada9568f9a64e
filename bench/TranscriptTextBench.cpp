// The text and signal logic between a raw transcript and its use: the
// voice-activity detector per level reading, transcript cleaning, arbitration
// of raced engines, the chooser's word diff and the spoken-command parser.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "OrvaneKit/STT/TranscriptArbiter.h"
#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "OrvaneKit/STT/VoiceActivityDetector.h"
#include "OrvaneKit/STT/WordDiff.h"
#include "OrvaneKit/VoiceCommands/VoiceCommandParser.h"

namespace orvane {
namespace {

// Times five pure text or signal workloads on fixed, synthetic input, so runs can be compared with
// each other. Each benchmark builds its input before the timed loop and passes results to
// DoNotOptimize, which keeps the compiler from dropping the calls. The hygiene, arbiter and diff
// benchmarks draw their text from transcript(), which picks words from this read-only table; the
// detector gets computed levels and the parser literal sentences. No benchmark depends on another
// having run.
const char* const vocabulary[] = {"the",   "quick", "brown",  "fox",   "jumps", "over",  "lazy",    "dog",
                                  "and",   "then",  "window", "mail",  "open",  "report", "budget", "meeting",
                                  "today", "we",    "should", "check", "café",  "naïve",  "über",   "plan"};

// `words` words; every 20th word stuttered, every 50th followed by a caption.
std::string transcript(int words, int seed) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    // 7 shares no factor with the 24 entries, so all of them appear before any repeats. Seed 1
    // starts at entry 1, "quick", then goes to entry 8, "and".
    const char* word = vocabulary[(i * 7 + seed) % std::size(vocabulary)];
    if (!out.empty()) out += ' ';
    out += word;
    if (i % 20 == 0) (out += ' ') += word;
    if (i % 50 == 25) out += " [Music]";
    // Runs after the caption step, so at i = 25 the comma lands behind the caption: "and
    // [Music],".
    if (i % 13 == 12) out += ',';
  }
  return out + '.';
}

// Levels of 4096-frame buffers at 48 kHz over 10 s: quiet, speech, quiet.
void BM_VADProcessPerReading(benchmark::State& state) {
  // The LL suffix keeps the product, about 4.1e12, in 64 bits; the result is 85,333,333 ns per
  // buffer.
  const auto buffer = std::chrono::nanoseconds(4096LL * 1'000'000'000 / 48'000);
  std::vector<float> levels;
  // Gives 118 readings, as 117 buffers start at 9.98 s and 118 would pass 10 s. Speech covers
  // readings 13 to 69, with levels between 0.01 and 0.03.
  for (int i = 0; i * buffer < std::chrono::seconds(10); ++i) {
    const bool speech = i > 12 && i < 70;
    levels.push_back(speech ? 0.02f + 0.01f * std::sin(static_cast<float>(i)) : 0.002f);
  }
  const auto config = VoiceActivityDetector::Config::from(VADConfig{});
  const SttInstant start{};
  std::size_t processed = 0;
  for (auto _ : state) {
    // One recording's worth of readings, detector created fresh each time.
    VoiceActivityDetector detector(config, start);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // Time is passed in rather than read from a clock, so ten seconds of audio replay without
      // waiting.
      benchmark::DoNotOptimize(detector.process(levels[i], start + buffer * static_cast<long>(i)));
    }
    processed += levels.size();
  }
  // The inverted rate is seconds per reading, so 5e-8 means 50 ns.
  state.counters["ns/reading"] =
      benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["buffer_ms"] = std::chrono::duration<double, std::milli>(buffer).count();
}
BENCHMARK(BM_VADProcessPerReading)->Unit(benchmark::kMicrosecond);

void BM_HygieneSanitizeAndCollapse200Words(benchmark::State& state) {
  const std::string text = transcript(200, 1);
  for (auto _ : state) {
    auto clean = TranscriptHygiene::sanitized(text, true);
    benchmark::DoNotOptimize(TranscriptHygiene::collapseRepeatedWords(*clean, 3));
  }
}
BENCHMARK(BM_HygieneSanitizeAndCollapse200Words)->Unit(benchmark::kMicrosecond);

void BM_ArbiterResolveFour200WordCandidates(benchmark::State& state) {
  // The first two differ only in the final "!", while seeds 2 and 3 put a different word at every
  // position.
  const std::vector<TranscriptCandidate> candidates = {
      {SpeechBackend::appleSpeechAnalyzer, transcript(200, 1), 0.9},
      {SpeechBackend::whisperKit, transcript(200, 1) + "!", 0.6},
      {SpeechBackend::fluidAudio, transcript(200, 2), 0.4},
      {SpeechBackend::nemotron, transcript(200, 3), 0.7},
  };
  for (auto _ : state) benchmark::DoNotOptimize(TranscriptArbiter::resolve(candidates));
}
BENCHMARK(BM_ArbiterResolveFour200WordCandidates)->Unit(benchmark::kMicrosecond);

void BM_WordDiffTwo300WordTranscripts(benchmark::State& state) {
  const std::string a = transcript(300, 1);
  std::string b = transcript(300, 1);
  // Change every 9th word of the second reading.
  std::string changed;
  int index = 0;
  for (std::size_t start = 0; start < b.size();) {
    std::size_t end = b.find(' ', start);
    if (end == std::string::npos) end = b.size();
    if (!changed.empty()) changed += ' ';
    // Counts space-separated tokens, including stutters and captions: tokens 4, 13, 22 and so on
    // become "other", along with any comma attached to them.
    changed += (index++ % 9 == 4) ? std::string("other") : b.substr(start, end - start);
    // After the last token this is b.size() + 1, which ends the loop.
    start = end + 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(WordDiff::diff(a, changed));
}
BENCHMARK(BM_WordDiffTwo300WordTranscripts)->Unit(benchmark::kMicrosecond);

void BM_ParserDefaultConfiguration12Words(benchmark::State& state) {
  const std::string utterance = "Command, search windows for the budget report from the meeting last Tuesday.";
  const VoiceCommandConfiguration& configuration = VoiceCommandConfiguration::defaultValue();
  for (auto _ : state) benchmark::DoNotOptimize(VoiceCommandParser::parse(utterance, configuration));
}
BENCHMARK(BM_ParserDefaultConfiguration12Words)->Unit(benchmark::kMicrosecond);

void BM_ParserNoCommand12Words(benchmark::State& state) {
  // Not a command: every list is tried and rejected at the prefix.
  const std::string utterance = "please remember to send the budget report before the meeting on Tuesday";
  // A copy, so clearing requirePrefix leaves the default configuration unchanged for the benchmark
  // above.
  VoiceCommandConfiguration configuration = VoiceCommandConfiguration::defaultValue();
  configuration.requirePrefix = false;
  for (auto _ : state) benchmark::DoNotOptimize(VoiceCommandParser::parse(utterance, configuration));
}
BENCHMARK(BM_ParserNoCommand12Words)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
