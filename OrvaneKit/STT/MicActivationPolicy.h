#pragma once

#include "OrvaneKit/STT/HotKeyProcessor.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"

namespace orvane {

// Turns activation triggers into microphone commands for the two activation
// modes and keeps its own belief of whether a recording runs. That belief
// changes only through handle(): an owner whose recording ended another way
// (a failed start, an error) feeds `cancel`, or the next trigger reads a stale
// state.
struct MicActivationPolicy {
  //   holdToTalk   recording lasts while the hot key is held
  //   tapToToggle  a press starts and the next press (or silence) stops it
  enum class Mode { holdToTalk, tapToToggle };
  // What happened: the hot key went down, came up, was spoiled (discard), voice
  // activity ended, or the recording was cancelled.
  enum class Trigger { keyDown, keyUp, keyDiscard, vadSilence, cancel };
  // What the microphone is to do.
  enum class Command { start, stop, cancel, none };

  Mode mode = Mode::holdToTalk;
  bool vadEnabled = false;
  bool isRecording = false;

  MicActivationPolicy() = default;
  MicActivationPolicy(Mode mode, bool vadEnabled) : mode(mode), vadEnabled(vadEnabled) {}
  explicit MicActivationPolicy(const SpeechToTextConfiguration& configuration);

  static Mode modeFrom(ActivationMode mode);

  // Replace mode and flag and keep isRecording, so a running recording is not forgotten.
  void reconfigure(const SpeechToTextConfiguration& configuration);
  void reconfigure(Mode newMode, bool newVadEnabled);

  Command handle(Trigger trigger);

  // Voice-activity detection runs for a recording only in tap-to-toggle with it switched on.
  bool armsVAD() const { return mode == Mode::tapToToggle && vadEnabled; }

  // Whether the trigger abandons a start still waiting out its delay.
  static bool cancelsPendingStart(Trigger trigger, Mode mode);
  static Trigger trigger(HotKeyProcessor::Output output);

  bool operator==(const MicActivationPolicy&) const = default;
};

}  // namespace orvane
