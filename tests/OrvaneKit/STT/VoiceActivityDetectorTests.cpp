/*
 * Feeds scripted loudness readings with made-up timestamps to a voice activity detector and checks
 * each answer, so no test waits on a real clock. A detector trains a noise floor, derives its
 * speech and silence thresholds from it, and moves from idle through speaking and trailing silence
 * to finished. It carries state from one reading to the next, so readings must be fed in time
 * order and each script gets a new detector. The last tests cover building the configuration from
 * settings and the JSON form of the stop reasons.
 */
#include "OrvaneKit/STT/VoiceActivityDetector.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvane {
namespace {

using VAD = VoiceActivityDetector;
using Decision = VAD::Decision;
using State = VAD::State;
using Reason = VAD::StopReason;

// Lies 500,000 hours after the clock's epoch, so elapsed time has to be measured from the start
// handed to the detector; measured from the epoch, the very first reading would already be past
// the clip limit.
const SttInstant t0 = SttInstant{} + std::chrono::hours(500'000);
SttInstant at(int ms) {
  return t0 + std::chrono::milliseconds(ms);
}

const VAD::Config defaults = VAD::Config::from(VADConfig{});

// One step of a script: milliseconds after t0, the loudness, and the decision that must come back.
struct Reading {
  int ms;
  float rms;
  Decision expected;
};

// Readings every `step` ms from `from` to `to` inclusive, all with the same answer.
std::vector<Reading> run(int from, int to, int step, float rms, Decision expected) {
  std::vector<Reading> out;
  // Both ends are included, so a following run has to start one step later or the seam is fed
  // twice. The step must be positive, or the loop does not end.
  for (int ms = from; ms <= to; ms += step) out.push_back({ms, rms, expected});
  return out;
}

// Appends in the order written and does not sort by time, so the operands must already be in time
// order.
std::vector<Reading> operator+(std::vector<Reading> a, const std::vector<Reading>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These constants must stay above speechTo1s, which copies them: namespace-scope objects in one
// source file are initialized in order of definition.
const Decision waiting = Decision::waiting();
const Decision listening = Decision::listening();
const Decision bySilence = Decision::stopped(Reason::silence);
const Decision byMaxClip = Decision::stopped(Reason::maxClip);

// Speech at 0.02 over a floor trained at 0.002, from 100 ms to 1000 ms.
const std::vector<Reading> speechTo1s = std::vector<Reading>{{0, 0.002f, waiting}} + run(100, 1000, 100, 0.02f, listening);

// Turns a decision into words so that a failed comparison is readable. The reason is added only
// for a stop, so two stops with different reasons still compare as different.
std::string describe(const Decision& d) {
  switch (d.kind) {
    case Decision::Kind::waiting:
      return "waiting";
    case Decision::Kind::listening:
      return "listening";
    case Decision::Kind::stopped:
      return std::string("stopped(") + std::string(toString(d.reason)) + ")";
  }
  return "?";
}

TEST(VoiceActivityDetector, Scripts) {
  struct Script {
    std::string name;
    VAD::Config config;
    std::vector<Reading> readings;
    State finalState;
  };
  VAD::Config longMinSpeech = defaults;
  // With these values the two limits pull apart. Speech starts at 100 ms and quiet at 200 ms, so
  // the 0.2 s hangover is over at 400 ms, but the stop has to wait for 1.0 s since speech began,
  // at 1100 ms.
  longMinSpeech.minSpeech = 1.0;
  longMinSpeech.silenceHangover = 0.2;

  // Limits are reached at equality: quiet from 1100 ms plus the 0.6 s hangover stops at 1700 ms,
  // not at 1699. A reading of 0.006 is too quiet to start speech over a 0.002 floor, where 0.008
  // is needed, but loud enough to resume it from trailing silence. Once stopped, the first reason
  // stays, even when a later reading is loud or past the clip limit.
  const std::vector<Script> scripts = {
      {"loud readings in the first 0.1 s only train the floor", defaults,
       {{0, 0.002f, waiting}, {50, 0.02f, waiting}, {99, 0.02f, waiting}, {100, 0.02f, listening}},
       State::speaking()},
      {"a quiet reading after training keeps waiting", defaults,
       {{0, 0.002f, waiting}, {100, 0.005f, waiting}, {200, 0.007f, waiting}}, State::idle()},
      {"speech then quiet stops at the first reading 0.6 s after the first quiet one", defaults,
       speechTo1s + run(1100, 1600, 100, 0.003f, listening) +
           std::vector<Reading>{{1699, 0.003f, listening}, {1700, 0.003f, bySilence}},
       State::finished(Reason::silence)},
      {"a 0.006 reading in the silence resumes speech; the silence starts again", defaults,
       speechTo1s + run(1100, 1300, 100, 0.003f, listening) +
           std::vector<Reading>{{1400, 0.006f, listening}, {1500, 0.003f, listening}, {1800, 0.003f, listening},
                                {2099, 0.003f, listening}, {2100, 0.003f, bySilence}},
       State::finished(Reason::silence)},
      {"minSpeech holds the stop back past the hangover", longMinSpeech,
       {{0, 0.002f, waiting}, {100, 0.02f, listening}, {200, 0.003f, listening}, {400, 0.003f, listening},
        {1099, 0.003f, listening}, {1100, 0.003f, bySilence}},
       State::finished(Reason::silence)},
      {"silence never started ends at exactly maxClip", defaults,
       run(0, 9900, 100, 0.002f, waiting) + std::vector<Reading>{{9999, 0.002f, waiting}, {10000, 0.002f, byMaxClip}},
       State::finished(Reason::maxClip)},
      {"maxClip ends speech", defaults,
       speechTo1s + run(1100, 9900, 100, 0.02f, listening) + std::vector<Reading>{{10000, 0.02f, byMaxClip}},
       State::finished(Reason::maxClip)},
      {"maxClip ends a trailing silence that minSpeech holds back", [] {
         VAD::Config c = defaults;
         // 30 s lies beyond the 10 s clip limit, so silence can never end this script; with the
         // default the stop would come at 1700 ms.
         c.minSpeech = 30;
         return c;
       }(),
       speechTo1s + run(1100, 9900, 100, 0.003f, listening) + std::vector<Reading>{{10000, 0.003f, byMaxClip}},
       State::finished(Reason::maxClip)},
      {"a first reading already past maxClip stops", defaults, {{12000, 0.02f, byMaxClip}},
       State::finished(Reason::maxClip)},
      {"stopped sticks", defaults,
       speechTo1s + run(1100, 1600, 100, 0.003f, listening) +
           std::vector<Reading>{{1700, 0.003f, bySilence}, {1800, 0.5f, bySilence}, {20000, 0.5f, bySilence}},
       State::finished(Reason::silence)},
  };

  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    VAD detector(script.config, t0);
    for (const Reading& reading : script.readings) {
      EXPECT_EQ(describe(detector.process(reading.rms, at(reading.ms))), describe(reading.expected))
          << "reading " << reading.rms << " at " << reading.ms << " ms";
    }
    // Checked after the last reading, since a decision of listening does not tell speaking from
    // trailing silence.
    EXPECT_EQ(detector.state(), script.finalState);
  }
}

TEST(VoiceActivityDetector, ThresholdsFollowTheFloor) {
  struct Row {
    float floor;
    float speech;
    float silence;
  };
  // The margin over the floor shrinks as the floor rises: speech needs 4, 3 and then 1.5 times the
  // floor, and silence lies at 2.4, 1.6 and 1.2 times.
  const Row rows[] = {{0.002f, 0.008f, 0.0048f}, {0.01f, 0.03f, 0.016f}, {0.05f, 0.075f, 0.06f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.floor);
    VAD detector(defaults, t0);
    // -1 marks a floor that has had no reading yet; the first reading then becomes the floor as it
    // is.
    EXPECT_EQ(detector.noiseFloor(), -1.0f);
    detector.process(row.floor, t0);
    EXPECT_EQ(detector.noiseFloor(), row.floor);
    EXPECT_FLOAT_EQ(detector.speechThreshold(), row.speech);
    EXPECT_FLOAT_EQ(detector.silenceThreshold(), row.silence);
  }
}

TEST(VoiceActivityDetector, FloorFallsAtOnceRisesSlowlyAndRestsDuringSpeech) {
  VAD detector(defaults, t0);
  detector.process(0.004f, at(0));
  detector.process(0.002f, at(10));
  EXPECT_EQ(detector.noiseFloor(), 0.002f);
  detector.process(0.004f, at(20));
  // A louder reading closes only 5% of the gap: from 0.002 towards 0.004 gives 0.0021. The quieter
  // reading before it was taken over in full.
  EXPECT_FLOAT_EQ(detector.noiseFloor(), 0.002f + 0.05f * 0.002f);
  detector.process(0.0f, at(30));
  // Digital silence is held at 1e-5, so the floor does not reach zero.
  EXPECT_EQ(detector.noiseFloor(), 1e-5f);

  // ASSERT rather than EXPECT, because the floor checks below mean nothing unless the detector is
  // speaking.
  ASSERT_EQ(detector.process(0.05f, at(200)), Decision::listening());
  const float during = detector.noiseFloor();
  detector.process(0.2f, at(300));
  detector.process(0.1f, at(400));
  EXPECT_EQ(detector.noiseFloor(), during);
  ASSERT_EQ(detector.state(), State::speaking());
  // Trailing silence trains the floor again.
  detector.process(0.0f, at(500));
  // The state carries the time of the first quiet reading, the point from which the hangover is
  // counted.
  ASSERT_EQ(detector.state(), State::trailingSilence(at(500)));
  detector.process(0.0f, at(600));
  EXPECT_EQ(detector.noiseFloor(), 1e-5f);
}

TEST(VoiceActivityDetector, ConfigFromSettings) {
  VADConfig vad;
  vad.onsetRMS = 0.01;
  vad.silenceTimeout = 1.5;
  vad.maxDuration = 20;
  vad.minSpeech = 0.5;
  vad.speechSensitivity = 4;
  vad.silenceSensitivity = 2;
  // The six settings all have different values, so two fields swapped in the conversion would show
  // up here.
  EXPECT_EQ(VAD::Config::from(vad), (VAD::Config{0.01f, 1.5, 20, 0.5, 4.0f, 2.0f}));
}

TEST(VoiceActivityDetector, StopReasonJSON) {
  EXPECT_EQ(toJSON(Reason::silence), nlohmann::json("silence"));
  EXPECT_EQ(toJSON(Reason::maxClip), nlohmann::json("maxClip"));
  EXPECT_EQ(stopReasonFromJSON(nlohmann::json("silence")), Reason::silence);
  EXPECT_EQ(stopReasonFromJSON(nlohmann::json("maxClip")), Reason::maxClip);
  // Parsing is case-sensitive, and an unknown name or a non-string value gives an empty result
  // instead of an exception.
  EXPECT_FALSE(stopReasonFromJSON(nlohmann::json("MaxClip")).has_value());
  EXPECT_FALSE(stopReasonFromJSON(nlohmann::json("timeout")).has_value());
  EXPECT_FALSE(stopReasonFromJSON(nlohmann::json(1)).has_value());
}

}  // namespace
}  // namespace orvane
