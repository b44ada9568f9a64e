#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvaneKit/STT/CaptureAudioFormat.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/SttStateMachine.h"
#include "OrvaneKit/STT/SttTime.h"

namespace orvane {

// A snapshot of what the dictation indicator shows. Snapshots have no
// equality: consumers apply one only when its `seq` is 0 or above the last
// one applied, so producers number theirs increasingly and a snapshot that
// must always show carries 0.
struct SttLiveInfo {
  SttActivity activity = SttActivity::idle;  // idle hides the indicator
  SpeechBackend backend = SpeechBackend::appleSpeechAnalyzer;  // the configured engine
  std::optional<CaptureAudioFormat> format;                    // as the capture reports it
  std::optional<SttInstant> startedAt;  // when the recording began, for the elapsed time
  bool isHyper = false;                 // the engines in `engines` race on this recording
  int engineCount = 1;
  std::vector<SpeechBackend> engines;  // in race order
  bool micLive = false;                // the first buffer of this recording has arrived
  std::uint64_t seq = 0;               // 0: unsequenced
  bool firstRun = false;  // the first transcription since launch: models may still be loading
};

}  // namespace orvane
