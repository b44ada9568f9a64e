/*
 * Decides what dictation does next by matching each event against the current mode. A normal run
 * goes from idle to recording on a start request, to transcribing on a stop, and back to idle when
 * the transcript arrives or fails. The handlers change `mode_` themselves and return the work as
 * an effect, so the owner must carry that out and report its outcome as a further event. Without
 * such a report the machine stays in transcribing and refuses new recordings.
 */
#include "OrvaneKit/STT/SttStateMachine.h"

#include "OrvaneKit/STT/HotKeyProcessor.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {

namespace {

// Joins the lambdas in reduce() into one callable, so that std::visit picks the handler by the
// event's type. An event type added to the variant without a handler does not compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Blank: nothing left once Unicode white space and line breaks are gone from both ends.
bool isBlank(const std::string& text) {
  return trimWhitespaceAndNewlines(text).empty();
}

}  // namespace

SttStateMachine::SttStateMachine(SpeechToTextConfiguration configuration)
    : configuration_(std::move(configuration)), mode_(Mode::needsMicPermission()) {}

bool SttStateMachine::isBusy() const {
  return mode_.kind == Mode::Kind::recording || mode_.kind == Mode::Kind::transcribing;
}

SttActivity SttStateMachine::activity() const {
  switch (mode_.kind) {
    case Mode::Kind::recording:
      return SttActivity::recording;
    case Mode::Kind::transcribing:
      return SttActivity::transcribing;
    case Mode::Kind::idle:
    // Missing permission has no activity of its own, so callers that must tell it from idle have
    // to read mode().
    case Mode::Kind::needsMicPermission:
      return SttActivity::idle;
  }
  return SttActivity::idle;
}

std::vector<SttEffect> SttStateMachine::reduce(const Event& event) {
  using Kind = Mode::Kind;
  return std::visit(
      Overloaded{
          [&](const Event::Started& started) -> std::vector<SttEffect> {
            // Resets from any mode; abandoned work is the owner's to clean up.
            if (started.micGranted) {
              mode_ = Mode::idle();
              return {};
            }
            mode_ = Mode::needsMicPermission();
            return {SttEffect::requestMicPermission()};
          },
          [&](const Event::MicPermissionChanged& changed) -> std::vector<SttEffect> {
            if (changed.granted) {
              // Only a machine waiting for permission moves, so a repeated grant does not
              // interrupt a recording or a transcription.
              if (mode_.kind == Kind::needsMicPermission) mode_ = Mode::idle();
              return {};
            }
            // Read before the mode is overwritten, since isBusy() looks at `mode_` and would
            // answer false afterwards.
            const bool busy = isBusy();
            mode_ = Mode::needsMicPermission();
            if (busy) return {SttEffect::discardCapture()};
            return {};
          },
          [&](const Event::RecordingStartRequested& request) -> std::vector<SttEffect> {
            // A request during transcribing is dropped, not queued.
            if (mode_.kind != Kind::idle) return {};
            mode_ = Mode::recording(request.at);
            return {SttEffect::startCapture()};
          },
          [&](const Event::RecordingStopRequested& request) -> std::vector<SttEffect> {
            return stopRequested(request.at);
          },
          [&](const Event::TranscriptReady& ready) -> std::vector<SttEffect> {
            if (mode_.kind != Kind::transcribing) return {};
            // Done before the blank check, so an empty transcript also frees the machine for the
            // next recording.
            mode_ = Mode::idle();
            if (isBlank(ready.text)) return {};
            return {SttEffect::injectText(ready.text)};
          },
          [&](const Event::ConfigChanged& changed) -> std::vector<SttEffect> {
            configuration_ = changed.configuration;
            return {};
          },
          [&](const Event::RecordingStartFailed&) -> std::vector<SttEffect> {
            // The capture never began, so there is nothing to discard.
            if (mode_.kind == Kind::recording) mode_ = Mode::idle();
            return {};
          },
          [&](const Event::RecordingCancelled&) -> std::vector<SttEffect> {
            // Cancelling also works while transcribing. The mode is idle afterwards, so a
            // transcript that still arrives is ignored by the TranscriptReady handler.
            if (!isBusy()) return {};
            mode_ = Mode::idle();
            return {SttEffect::discardCapture()};
          },
          [&](const Event::TranscriptFailed&) -> std::vector<SttEffect> {
            if (mode_.kind == Kind::transcribing) mode_ = Mode::idle();
            return {};
          },
      },
      event.value);
}

std::vector<SttEffect> SttStateMachine::stopRequested(SttInstant at) {
  // A second stop finds the mode already changed and ends here, so one recording is not
  // transcribed twice.
  if (mode_.kind != Mode::Kind::recording) return {};
  // The settings in force when the stop arrives decide, so a change made
  // during the recording counts.
  RecordingDecisionEngine::Context context{
      .hotkey = configuration_.hotkey,
      .minimumKeyTime = configuration_.minimumKeyTime,
      .recordingStartTime = mode_.startedAt,
      .currentTime = at,
  };
  // A discarded recording goes straight to idle, as no transcript will follow to end a
  // transcribing mode.
  if (RecordingDecisionEngine::decide(context) == RecordingDecisionEngine::Decision::discardShortRecording) {
    mode_ = Mode::idle();
    return {SttEffect::discardCapture()};
  }
  mode_ = Mode::transcribing();
  return {SttEffect::transcribeCapturedAudio()};
}

}  // namespace orvane
