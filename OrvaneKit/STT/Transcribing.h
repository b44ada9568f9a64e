#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "OrvaneKit/STT/CapturedAudio.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/TranscriptionError.h"

namespace orvane {

// A speech engine: turns a finished recording into text. Engines are shared
// (std::shared_ptr) between the runtime's queue and its transcription tasks;
// one that keeps mutable state serialises its own calls. Every method except
// backend() may block and is called off the main thread; a blocking call gives
// up soon after its stop token is triggered.
class Transcribing {
public:
  virtual ~Transcribing() = default;
  Transcribing(const Transcribing&) = delete;
  Transcribing& operator=(const Transcribing&) = delete;

  // Which engine this is: labels results, keys engine tables, names the model
  // whose status is reported. Any thread; never blocks.
  virtual SpeechBackend backend() const = 0;

  // Makes the engine ready to transcribe (loads its model; an on-device engine
  // fetches its files on first use). True when it can transcribe now. Failures
  // are reported by the result. May be called again at any time.
  virtual bool prepare(std::stop_token stop) = 0;

  // Releases what prepare() loaded; the next prepare() loads again.
  // Default: nothing.
  virtual void unload(std::stop_token stop);

  // A recording this engine will be asked to transcribe has begun; an engine
  // may get ready while the person speaks. Returns at once. Default: nothing.
  virtual void recordingStarted();
  // That recording was thrown away and will not be transcribed. Returns at
  // once. Default: nothing.
  virtual void recordingDiscarded();

  // The dictation language the user chose (a BCP-47 tag or a POSIX locale
  // name); none or empty for the environment's. An engine with a fixed
  // language checks it in prepare(). Default: ignored. Any thread.
  virtual void setLanguage(std::optional<std::string> language);

  // Why the last prepare() returned false, as the words of the notice a
  // person sees ("Whisper could not load its model: …"); none after a
  // prepare() that succeeded, or when the engine gives no reason. Any thread.
  virtual std::optional<std::string> prepareFailure() const;

  // Reads the recording and returns the recognised text, possibly empty and
  // with surrounding white space (callers trim it). Never deletes, moves or
  // rewrites the file.
  virtual std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio,
                                                                     std::stop_token stop) = 0;

protected:
  Transcribing() = default;
};

// The language an engine is asked to hear, as the two- or three-letter code
// transcription models take ("fr" for "fr-CA" or "fr_FR.UTF-8"); none when
// the setting leaves the choice to the engine (empty, "auto", "C", "POSIX").
std::optional<std::string> transcriptionLanguageCode(const std::optional<std::string>& setting);

// A backend and its endpoint in, an engine out. Callable from any thread.
using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(SpeechBackend, const APIEndpointConfig&)>;

}  // namespace orvane
