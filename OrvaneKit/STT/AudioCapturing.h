#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "OrvaneKit/STT/CaptureAudioFormat.h"
#include "OrvaneKit/STT/CapturedAudio.h"

namespace orvane {

// Why a capture could not begin:
//   busy           a capture already runs
//   noSoundServer  no sound server answers (none runs, or it went away)
//   noInput        the sound server has no input to record from
//   noFile         the temporary audio file could not be made
//   refused        the sound server refused the recording stream
enum class CaptureStartFailure { busy, noSoundServer, noInput, noFile, refused };

// The reason in words, for the log.
std::string_view describe(CaptureStartFailure failure);
// What the user is told when a recording cannot start for that reason.
std::string_view startFailureNotice(CaptureStartFailure failure);
// What the user is told when a recording was cut short for that reason.
std::string_view interruptionNotice(CaptureStartFailure failure);

// The microphone, recording the default input into a temporary audio file.
// One capture object is shared (by reference) by every user of the
// microphone, so all of them see the same state; every method is safe to call
// from any thread. The handlers run on the thread the audio system delivers
// buffers on, outside the capture's lock: they must be short, never block, and
// be safe on any thread.
class AudioCapturing {
public:
  // Receives the root mean square of channel 0 of every recorded buffer.
  using LevelHandler = std::function<void(float level)>;
  // Told once per capture when the first recorded buffer arrives.
  using FirstBufferHandler = std::function<void()>;

  virtual ~AudioCapturing() = default;
  AudioCapturing(const AudioCapturing&) = delete;
  AudioCapturing& operator=(const AudioCapturing&) = delete;

  // Begins recording into a new temporary file. False when it could not begin:
  // no input, no file, the audio service refused, or a capture already runs.
  virtual bool start() = 0;

  // Stops, closes the file and hands it out with its duration. None when no
  // capture ran or nothing was recorded (the empty file is then deleted).
  // May block briefly; never call it on the audio thread.
  virtual std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) = 0;

  // Stops and deletes the file; nothing is handed out. Harmless when idle.
  virtual void cancel() = 0;

  // The format of the latest capture that created its file, kept after it
  // ends. Default: none.
  virtual std::optional<CaptureAudioFormat> lastFormat() const { return std::nullopt; }

  // Installs, or with an empty function removes, the level handler.
  // Default: ignored.
  virtual void setLevelHandler(LevelHandler handler) { (void)handler; }

  // Installs, or with an empty function removes, the first-buffer handler.
  // Set while a capture runs whose first buffer has already come, it is
  // called at once: a source that answers quickly may deliver before the
  // caller of start() gets to install it. Default: ignored.
  virtual void setOnFirstBuffer(FirstBufferHandler handler) { (void)handler; }

  // Whether a capture runs. Default: false.
  virtual bool isCapturing() const { return false; }

  // Why the latest start() returned false; none after one that began.
  // Default: none.
  virtual std::optional<CaptureStartFailure> lastStartFailure() const { return std::nullopt; }

  // Why the latest capture ended before it was stopped: noSoundServer when
  // the server went away, noInput when its source did; none when it ran to
  // its stop. Default: none.
  virtual std::optional<CaptureStartFailure> lastInterruption() const { return std::nullopt; }

protected:
  AudioCapturing() = default;
};

}  // namespace orvane
