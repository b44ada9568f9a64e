#pragma once

#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/SttTime.h"

namespace orvane {

// The coarse dictation state the indicator shows.
enum class SttActivity { idle, recording, transcribing };

// What the owner of the state machine is asked to do:
//   injectText               deliver this transcript: command recognition, then insertion
//   startCapture             begin the microphone capture of the new recording
//   transcribeCapturedAudio  finish the capture and transcribe it, then report
//                            transcriptReady or transcriptFailed
//   discardCapture           abandon the current capture without transcribing it
//   requestMicPermission     ask the user for microphone access
struct SttEffect {
  enum class Kind { injectText, startCapture, transcribeCapturedAudio, discardCapture, requestMicPermission };
  Kind kind = Kind::startCapture;
  std::string text;  // injectText only

  static SttEffect injectText(std::string text) { return {Kind::injectText, std::move(text)}; }
  static SttEffect startCapture() { return {Kind::startCapture, {}}; }
  static SttEffect transcribeCapturedAudio() { return {Kind::transcribeCapturedAudio, {}}; }
  static SttEffect discardCapture() { return {Kind::discardCapture, {}}; }
  static SttEffect requestMicPermission() { return {Kind::requestMicPermission, {}}; }

  bool operator==(const SttEffect& other) const {
    return kind == other.kind && (kind != Kind::injectText || text == other.text);
  }
};

// The pure core of dictation: the speech settings in force and where dictation
// stands. reduce() applies one event and answers with the effects its owner
// performs, in order. Events that do not fit the current mode are ignored; that
// is how late results are dropped. No clock: times arrive in the events.
class SttStateMachine {
public:
  // Where dictation stands:
  //   recording           a capture was requested at `startedAt` and has not ended
  //   needsMicPermission  microphone access is missing or unknown; nothing records
  //   idle                ready for a new recording
  //   transcribing        the recording ended; its transcript is awaited
  struct Mode {
    enum class Kind { recording, needsMicPermission, idle, transcribing };
    Kind kind = Kind::needsMicPermission;
    SttInstant startedAt{};  // recording only

    static Mode recording(SttInstant startedAt) { return {Kind::recording, startedAt}; }
    static Mode needsMicPermission() { return {Kind::needsMicPermission, {}}; }
    static Mode idle() { return {Kind::idle, {}}; }
    static Mode transcribing() { return {Kind::transcribing, {}}; }

    bool operator==(const Mode& other) const {
      return kind == other.kind && (kind != Kind::recording || startedAt == other.startedAt);
    }
  };

  struct Event {
    // Dictation starts; whether the microphone may be used.
    struct Started {
      bool micGranted = false;
      bool operator==(const Started&) const = default;
    };
    struct MicPermissionChanged {
      bool granted = false;
      bool operator==(const MicPermissionChanged&) const = default;
    };
    struct RecordingStartRequested {
      SttInstant at{};
      bool operator==(const RecordingStartRequested&) const = default;
    };
    struct RecordingStopRequested {
      SttInstant at{};
      bool operator==(const RecordingStopRequested&) const = default;
    };
    // The final text of the recording.
    struct TranscriptReady {
      std::string text;
      bool operator==(const TranscriptReady&) const = default;
    };
    struct ConfigChanged {
      SpeechToTextConfiguration configuration;
      bool operator==(const ConfigChanged&) const = default;
    };
    // The capture did not begin.
    struct RecordingStartFailed {
      bool operator==(const RecordingStartFailed&) const = default;
    };
    // The recording is abandoned: a hot-key cancel or discard, or dictation stopping.
    struct RecordingCancelled {
      bool operator==(const RecordingCancelled&) const = default;
    };
    // No transcript: no audio, an engine failure, or nothing usable.
    struct TranscriptFailed {
      bool operator==(const TranscriptFailed&) const = default;
    };

    using Value = std::variant<Started, MicPermissionChanged, RecordingStartRequested, RecordingStopRequested,
                               TranscriptReady, ConfigChanged, RecordingStartFailed, RecordingCancelled,
                               TranscriptFailed>;
    Value value;

    static Event started(bool micGranted) { return {Started{micGranted}}; }
    static Event micPermissionChanged(bool granted) { return {MicPermissionChanged{granted}}; }
    static Event recordingStartRequested(SttInstant at) { return {RecordingStartRequested{at}}; }
    static Event recordingStopRequested(SttInstant at) { return {RecordingStopRequested{at}}; }
    static Event transcriptReady(std::string text) { return {TranscriptReady{std::move(text)}}; }
    static Event configChanged(SpeechToTextConfiguration configuration) {
      return {ConfigChanged{std::move(configuration)}};
    }
    static Event recordingStartFailed() { return {RecordingStartFailed{}}; }
    static Event recordingCancelled() { return {RecordingCancelled{}}; }
    static Event transcriptFailed() { return {TranscriptFailed{}}; }

    bool operator==(const Event&) const = default;
  };

  // Starts in needsMicPermission: nothing records before the microphone is granted.
  explicit SttStateMachine(SpeechToTextConfiguration configuration);

  // Applies the event; the list holds at most one effect.
  std::vector<SttEffect> reduce(const Event& event);

  const SpeechToTextConfiguration& configuration() const { return configuration_; }
  const Mode& mode() const { return mode_; }
  // Recording or transcribing.
  bool isBusy() const;
  SttActivity activity() const;

private:
  std::vector<SttEffect> stopRequested(SttInstant at);

  SpeechToTextConfiguration configuration_;
  Mode mode_;
};

}  // namespace orvane
