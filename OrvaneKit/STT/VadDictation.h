#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "OrvaneKit/STT/AudioCapturing.h"
#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneKit/STT/VoiceActivityDetector.h"
#include "OrvaneKit/STT/VoiceStopSignal.h"
#include "OrvaneKit/Support/Clock.h"

namespace orvane {

// The bridge between the capture's level callback and the task waiting for
// the recording to end. Moves once from running to stopped; the first of the
// detector's stop and an external stop wins. Any thread.
class VADMonitor {
public:
  VADMonitor(VoiceActivityDetector::Config config, SttInstant startedAt, const Clock& clock);

  // One level reading, from the audio thread: stamped with the clock and fed
  // to the detector.
  void feed(float rms);
  // A stop from outside (the caller's signal, the watchdog, a cancel);
  // reported as maxClip.
  void stopExternally(bool cancelled);
  // The stop reason once stopped; none when the stop request comes first.
  std::optional<VoiceActivityDetector::StopReason> waitUntilStopped(std::stop_token stop) const;
  bool wasCancelled() const;

private:
  mutable std::mutex lock_;
  VoiceActivityDetector detector_;
  const Clock& clock_;
  bool cancelled_ = false;
  OneShot<VoiceActivityDetector::StopReason> stopReason_;
};

// One spoken phrase to text in one call: records until the speaker falls
// silent (or a stop, a cancel, the watchdog at maxClip + 2 s), transcribes
// with the engine prepared meanwhile, and cleans the text. Every failure
// gives none. The recording file is deleted whenever one came back; the
// capture is free again when the call returns.
class VadDictation {
public:
  static constexpr std::chrono::seconds watchdogMargin{2};

  VadDictation(AudioCapturing& capture, std::shared_ptr<Transcribing> transcriber,
               VoiceActivityDetector::Config config, const Clock& clock, bool vadEnabled,
               std::shared_ptr<VoiceStopSignal> externalStop = nullptr);

  // A stop request on `stop` counts as a cancel. Blocks; never on the main thread.
  std::optional<std::string> dictate(std::stop_token stop = {}) const;

private:
  AudioCapturing& capture_;
  std::shared_ptr<Transcribing> transcriber_;
  VoiceActivityDetector::Config config_;
  const Clock& clock_;
  bool vadEnabled_;
  std::shared_ptr<VoiceStopSignal> externalStop_;
};

// Records for a fixed time, then transcribes and cleans the recording.
class OneShotDictation {
public:
  OneShotDictation(AudioCapturing& capture, std::shared_ptr<Transcribing> transcriber,
                   const Clock& clock = Clock::system());

  // Seconds ≤ 0 skip the wait; a stop request ends the wait early and what was
  // recorded so far is still transcribed. None when nothing usable came out.
  std::optional<std::string> dictate(double seconds, std::stop_token stop = {}) const;

private:
  AudioCapturing& capture_;
  std::shared_ptr<Transcribing> transcriber_;
  const Clock& clock_;
};

}  // namespace orvane
