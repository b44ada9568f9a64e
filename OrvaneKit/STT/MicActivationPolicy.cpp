/*
 * Judges each trigger against the activation mode and the isRecording flag and answers with one
 * microphone command. A hot-key gesture passes through trigger() first, then handle(), which
 * updates the flag in the same step as it picks the command. cancelsPendingStart() reads no object
 * state, so its caller supplies the mode.
 */
#include "OrvaneKit/STT/MicActivationPolicy.h"

namespace orvane {

MicActivationPolicy::MicActivationPolicy(const SpeechToTextConfiguration& configuration)
    : mode(modeFrom(configuration.activationMode)), vadEnabled(configuration.vad.enabled) {}

MicActivationPolicy::Mode MicActivationPolicy::modeFrom(ActivationMode mode) {
  return mode == ActivationMode::tapToToggle ? Mode::tapToToggle : Mode::holdToTalk;
}

void MicActivationPolicy::reconfigure(const SpeechToTextConfiguration& configuration) {
  reconfigure(modeFrom(configuration.activationMode), configuration.vad.enabled);
}

void MicActivationPolicy::reconfigure(Mode newMode, bool newVadEnabled) {
  mode = newMode;
  vadEnabled = newVadEnabled;
}

MicActivationPolicy::Command MicActivationPolicy::handle(Trigger trigger) {
  // Clears the flag along with every stop or cancel, so a later keyUp yields none, not a second
  // stop.
  auto stopWith = [this](Command command) {
    isRecording = false;
    return command;
  };
  switch (trigger) {
    case Trigger::keyDown:
      if (!isRecording) {
        isRecording = true;
        return Command::start;
      }
      // In tapToToggle, down, up, down gives start, none, stop; in holdToTalk a repeated down is
      // ignored.
      return mode == Mode::tapToToggle ? stopWith(Command::stop) : Command::none;
    case Trigger::keyUp:
      return mode == Mode::holdToTalk && isRecording ? stopWith(Command::stop) : Command::none;
    case Trigger::keyDiscard:
    case Trigger::cancel:
      return isRecording ? stopWith(Command::cancel) : Command::none;
    case Trigger::vadSilence:
      // vadEnabled is not checked here: silence stops a tapToToggle recording even with the flag
      // off.
      return mode == Mode::tapToToggle && isRecording ? stopWith(Command::stop) : Command::none;
  }
  return Command::none;
}

bool MicActivationPolicy::cancelsPendingStart(Trigger trigger, Mode mode) {
  switch (trigger) {
    case Trigger::keyDown:
    case Trigger::vadSilence:
      return false;
    case Trigger::keyUp:
      // In tapToToggle this release merely ends the starting tap, so the start survives it.
      return mode == Mode::holdToTalk;
    case Trigger::keyDiscard:
    case Trigger::cancel:
      return true;
  }
  return false;
}

MicActivationPolicy::Trigger MicActivationPolicy::trigger(HotKeyProcessor::Output output) {
  switch (output) {
    case HotKeyProcessor::Output::startRecording:
      return Trigger::keyDown;
    case HotKeyProcessor::Output::stopRecording:
      // Becomes a release, which handle() ignores in tapToToggle; there the next startRecording
      // stops the recording.
      return Trigger::keyUp;
    case HotKeyProcessor::Output::cancel:
      return Trigger::cancel;
    case HotKeyProcessor::Output::discard:
      return Trigger::keyDiscard;
  }
  return Trigger::cancel;
}

}  // namespace orvane
