#pragma once

#include <mutex>
#include <string>

#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"

namespace orvane {

// An OpenAI-compatible transcription endpoint as a speech engine: the
// recording is uploaded whole, with the chosen language, and the reply's text
// returned trimmed. Holds nothing but the language; any number of calls may
// run at once.
class HTTPTranscriber final : public Transcribing {
public:
  HTTPTranscriber(SpeechBackend backend, OpenAICompatibleClient client, std::string model);

  SpeechBackend backend() const override { return backend_; }
  const OpenAICompatibleClient& client() const { return client_; }
  const std::string& model() const { return model_; }
  // True at once; an unreachable endpoint shows at the first transcription.
  bool prepare(std::stop_token stop) override;
  // An unreadable file fails with the domain "file" and the errno, and sends
  // nothing; the client's errors come back with the domain "OpenAIClientError".
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  // The language goes with each upload, unless it is left to the endpoint.
  void setLanguage(std::optional<std::string> language) override;

private:
  SpeechBackend backend_;
  OpenAICompatibleClient client_;
  std::string model_;
  mutable std::mutex languageLock_;
  std::string language_;  // the code sent; empty for none
};

// A placeholder engine that is never ready and recognises nothing.
class NoTranscriber final : public Transcribing {
public:
  explicit NoTranscriber(SpeechBackend backend) : backend_(backend) {}

  SpeechBackend backend() const override { return backend_; }
  bool prepare(std::stop_token) override { return false; }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio&, std::stop_token) override {
    return std::string();
  }

private:
  SpeechBackend backend_;
};

}  // namespace orvane
