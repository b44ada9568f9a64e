#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/SttTime.h"
#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// Decides from microphone levels alone when an utterance has ended: an energy
// detector with an adaptive noise floor. It waits for the level to pass a
// speech threshold derived from the floor, follows the speech, and ends the
// utterance after a stretch below a lower silence threshold; a hard limit
// ends every recording. A value without clock: each level comes with its time.
// One detector serves one recording.
class VoiceActivityDetector {
public:
  struct Config {
    float onsetRMS = 0;          // lowest level that counts as speech (linear RMS)
    double silenceHangover = 0;  // s of continuous silence that end the utterance
    double maxClip = 0;          // s after the start at which every recording ends
    double minSpeech = 0;        // s from the onset before silence may end it
    float speechFactor = 0;      // multiple of the capped floor in the speech threshold
    float silenceFactor = 0;     // multiple of the floor in the silence threshold

    // Field by field from the settings, the levels narrowed to float.
    static Config from(const VADConfig& vad);

    bool operator==(const Config&) const = default;
  };

  // Why the recording ended, stored by raw name: "silence", "maxClip".
  enum class StopReason { silence, maxClip };

  //   idle             no speech yet
  //   speaking         speech in progress
  //   trailingSilence  speech was followed by silence that began at `since`
  //   finished         terminal, with its reason
  struct State {
    enum class Kind { trailingSilence, finished, idle, speaking };
    Kind kind = Kind::idle;
    SttInstant since{};                       // trailingSilence only
    StopReason reason = StopReason::silence;  // finished only

    static State idle() { return {}; }
    static State speaking() { return {Kind::speaking, {}, StopReason::silence}; }
    static State trailingSilence(SttInstant since) { return {Kind::trailingSilence, since, StopReason::silence}; }
    static State finished(StopReason reason) { return {Kind::finished, {}, reason}; }

    bool operator==(const State& other) const;
  };

  // The answer to one reading: stopped (with why), waiting (no speech yet) or
  // listening (speech or its trailing silence).
  struct Decision {
    enum class Kind { stopped, waiting, listening };
    Kind kind = Kind::waiting;
    StopReason reason = StopReason::silence;  // stopped only

    static Decision stopped(StopReason reason) { return {Kind::stopped, reason}; }
    static Decision waiting() { return {Kind::waiting, StopReason::silence}; }
    static Decision listening() { return {Kind::listening, StopReason::silence}; }

    bool operator==(const Decision& other) const {
      return kind == other.kind && (kind != Kind::stopped || reason == other.reason);
    }
  };

  // The first tenth of a second only trains the noise floor.
  static constexpr SttDuration trainingWindow = std::chrono::milliseconds(100);

  VoiceActivityDetector(Config config, SttInstant startedAt);

  // Feeds one level reading; readings come in time order.
  Decision process(float rms, SttInstant at);

  const State& state() const { return state_; }
  const Config& config() const { return config_; }
  SttInstant startedAt() const { return startedAt_; }

  // The tracked background level; negative until the first reading.
  float noiseFloor() const { return noiseFloor_; }
  // max(onsetRMS, min(floor, 0.025) × speechFactor).
  float speechThreshold() const;
  // min(0.8 × speech threshold, max(0.6 × onsetRMS, silenceFactor × floor)).
  float silenceThreshold() const;

private:
  void updateFloor(float rms);

  Config config_;
  SttInstant startedAt_;
  SttDuration silenceHangover_;
  SttDuration maxClip_;
  SttDuration minSpeech_;
  State state_;
  std::optional<SttInstant> speechStartedAt_;
  float noiseFloor_ = -1;
};

std::string_view toString(VoiceActivityDetector::StopReason reason);
template <>
std::optional<VoiceActivityDetector::StopReason> fromString<VoiceActivityDetector::StopReason>(std::string_view text);
template <>
std::span<const VoiceActivityDetector::StopReason> allCases<VoiceActivityDetector::StopReason>();

// JSON form: the raw value as a string.
nlohmann::json toJSON(VoiceActivityDetector::StopReason reason);
std::expected<VoiceActivityDetector::StopReason, DecodeError> stopReasonFromJSON(const nlohmann::json& json);

}  // namespace orvane
