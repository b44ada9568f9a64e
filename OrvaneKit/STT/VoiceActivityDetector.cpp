/*
 * Classifies timed level readings as waiting, listening or stopped. Each process() call first
 * answers from a finished state, then tests the clip limit, and only then lets the level move the
 * state. The noise floor learned on the way feeds both thresholds, so the same level can mean
 * speech in a quiet room and background in a loud one. Nothing here locks or reads a clock, so the
 * holder must serialise the calls.
 */
#include "OrvaneKit/STT/VoiceActivityDetector.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace orvane {

using Reason = VoiceActivityDetector::StopReason;

VoiceActivityDetector::Config VoiceActivityDetector::Config::from(const VADConfig& vad) {
  return {
      .onsetRMS = static_cast<float>(vad.onsetRMS),
      .silenceHangover = vad.silenceTimeout,
      .maxClip = vad.maxDuration,
      .minSpeech = vad.minSpeech,
      .speechFactor = static_cast<float>(vad.speechSensitivity),
      .silenceFactor = static_cast<float>(vad.silenceSensitivity),
  };
}

bool VoiceActivityDetector::State::operator==(const State& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::trailingSilence) return since == other.since;
  if (kind == Kind::finished) return reason == other.reason;
  return true;
}

VoiceActivityDetector::VoiceActivityDetector(Config config, SttInstant startedAt)
    : config_(config),
      startedAt_(startedAt),
      silenceHangover_(sttDurationFromSeconds(config.silenceHangover)),
      maxClip_(sttDurationFromSeconds(config.maxClip)),
      minSpeech_(sttDurationFromSeconds(config.minSpeech)) {}

// With onsetRMS 0.01 and speechFactor 3, a floor of 0.005 gives 0.015; a floor of 0.05 is capped
// at 0.025 and gives 0.075.
float VoiceActivityDetector::speechThreshold() const {
  const float floor = std::max(noiseFloor_, 0.0f);
  return std::max(config_.onsetRMS, std::min(floor, 0.025f) * config_.speechFactor);
}

// Staying at or below 0.8 of the speech threshold leaves a gap, so a level wavering near the onset
// does not flip the state.
float VoiceActivityDetector::silenceThreshold() const {
  const float floor = std::max(noiseFloor_, 0.0f);
  return std::min(0.8f * speechThreshold(), std::max(0.6f * config_.onsetRMS, config_.silenceFactor * floor));
}

void VoiceActivityDetector::updateFloor(float rms) {
  if (noiseFloor_ < 0) {
    noiseFloor_ = rms;
  } else if (rms < noiseFloor_) {
    // Quiet comes at once; the floor only creeps up, so speech cannot raise it fast.
    noiseFloor_ = rms;
  } else {
    // One twentieth of the distance per reading: a floor of 0.01 and a level of 0.11 give 0.015.
    noiseFloor_ = noiseFloor_ + 0.05f * (rms - noiseFloor_);
  }
  noiseFloor_ = std::max(noiseFloor_, 1e-5f);
}

VoiceActivityDetector::Decision VoiceActivityDetector::process(float rms, SttInstant at) {
  if (state_.kind == State::Kind::finished) return Decision::stopped(state_.reason);

  const SttDuration elapsed = at - startedAt_;
  // Tested before the level, so a recording without speech ends too, but only when a reading
  // arrives.
  if (elapsed >= maxClip_) {
    state_ = State::finished(Reason::maxClip);
    return Decision::stopped(Reason::maxClip);
  }

  switch (state_.kind) {
    case State::Kind::idle:
      updateFloor(rms);
      if (elapsed < trainingWindow) return Decision::waiting();
      if (rms >= speechThreshold()) {
        // Set at the onset only; speech resuming after a pause keeps the first time.
        speechStartedAt_ = at;
        state_ = State::speaking();
        return Decision::listening();
      }
      return Decision::waiting();

    case State::Kind::speaking:
      // The floor is left alone while speech lasts.
      if (rms < silenceThreshold()) state_ = State::trailingSilence(at);
      return Decision::listening();

    case State::Kind::trailingSilence: {
      updateFloor(rms);
      if (rms >= silenceThreshold()) {
        state_ = State::speaking();
        return Decision::listening();
      }
      const SttDuration silence = at - state_.since;
      // Counts from the onset and includes pauses. With minSpeech 0.5 s and a hangover of 0.3 s,
      // an onset at 1.0 s and silence from 1.1 s end at 1.5 s, not 1.4 s.
      const SttDuration spoken = speechStartedAt_ ? at - *speechStartedAt_ : SttDuration::zero();
      if (silence < silenceHangover_) return Decision::listening();
      if (spoken < minSpeech_) return Decision::listening();
      state_ = State::finished(Reason::silence);
      return Decision::stopped(Reason::silence);
    }

    case State::Kind::finished:
      break;
  }
  return Decision::stopped(state_.reason);
}

namespace {
constexpr std::array stopReasons = {Reason::silence, Reason::maxClip};
}  // namespace

std::string_view toString(Reason reason) {
  return reason == Reason::maxClip ? "maxClip" : "silence";
}

template <>
std::optional<Reason> fromString<Reason>(std::string_view text) {
  for (Reason reason : stopReasons) {
    if (toString(reason) == text) return reason;
  }
  return std::nullopt;
}

template <>
std::span<const Reason> allCases<Reason>() {
  return stopReasons;
}

nlohmann::json toJSON(Reason reason) {
  return std::string(toString(reason));
}

std::expected<Reason, DecodeError> stopReasonFromJSON(const nlohmann::json& json) {
  if (!json.is_string()) return std::unexpected(DecodeError::typeMismatch("StopReason: expected a string"));
  const auto reason = fromString<Reason>(json.get<std::string>());
  if (!reason) return std::unexpected(DecodeError::dataCorrupted("unknown StopReason \"" + json.get<std::string>() + "\""));
  return *reason;
}

}  // namespace orvane
