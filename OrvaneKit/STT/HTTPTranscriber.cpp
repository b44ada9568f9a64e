#include "OrvaneKit/STT/HTTPTranscriber.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

TranscriptionError clientError(const OpenAIClientError& error) {
  switch (error.kind) {
    case OpenAIClientError::Kind::http:
      return TranscriptionError::make("OpenAIClientError", error.status, "http(" + std::to_string(error.status) + ")");
    case OpenAIClientError::Kind::transport:
      return TranscriptionError::make("OpenAIClientError", -1, "transport(" + error.detail + ")");
    case OpenAIClientError::Kind::malformedResponse:
      return TranscriptionError::make("OpenAIClientError", -1, "malformedResponse");
    case OpenAIClientError::Kind::invalidRequest:
      return TranscriptionError::make("OpenAIClientError", -1, "invalidRequest(" + error.detail + ")");
  }
  return TranscriptionError::make("OpenAIClientError", -1, "unknown");
}

}  // namespace

HTTPTranscriber::HTTPTranscriber(SpeechBackend backend, OpenAICompatibleClient client, std::string model)
    : backend_(backend), client_(std::move(client)), model_(std::move(model)) {}

bool HTTPTranscriber::prepare(std::stop_token) {
  return true;
}

void HTTPTranscriber::setLanguage(std::optional<std::string> language) {
  std::lock_guard lock(languageLock_);
  language_ = transcriptionLanguageCode(language).value_or("");
}

std::expected<std::string, TranscriptionError> HTTPTranscriber::transcribe(const CapturedAudio& audio,
                                                                           std::stop_token stop) {
  std::ifstream file(audio.fileURL, std::ios::binary);
  if (!file) {
    const int error = errno;
    return std::unexpected(TranscriptionError::make("file", error, std::strerror(error)));
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(TranscriptionError::make("file", EIO, std::strerror(EIO)));
  std::string language;
  {
    std::lock_guard lock(languageLock_);
    language = language_;
  }
  auto text = client_.transcription(bytes, audio.fileURL.filename().string(), model_, language, stop);
  if (!text) return std::unexpected(clientError(text.error()));
  return std::string(trimWhitespaceAndNewlines(*text));
}

}  // namespace orvane
