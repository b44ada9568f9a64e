#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"
#include "OrvaneKit/Support/HTTP/HTTPTransport.h"
#include "OrvaneKit/Support/HTTP/OpenAIClientError.h"
#include "OrvaneKit/Support/HTTP/OpenAIWireFormat.h"
#include "OrvaneKit/Support/HTTP/TextStream.h"
#include "OrvaneKit/Support/JSONCodable.h"

namespace orvane {

// Talks to one OpenAI-compatible endpoint: chat completions (plain, with tools,
// streamed) and audio transcription uploads. The key travels only in
// "Authorization: Bearer <key>", and only when the base URL is https or http
// to a loopback host; otherwise the request goes without it. Nothing is
// retried, cached or logged, and the key is never part of an error.
//
// An immutable value: copy it freely and call it from any thread. Calls block
// until the reply is read, so they run off the main thread; each gives up
// soon after its stop token fires.
class OpenAICompatibleClient {
public:
  // `baseURL` includes any version segment the endpoint needs ("…/v1"); the
  // client appends only the operation path. `timeout` is each request's idle
  // limit in seconds.
  OpenAICompatibleClient(std::string baseURL, std::optional<std::string> apiKey, double timeout,
                         std::shared_ptr<HTTPTransport> transport);

  const std::string& baseURL() const { return baseURL_; }
  const std::optional<std::string>& apiKey() const { return apiKey_; }
  double timeout() const { return timeout_; }
  const std::shared_ptr<HTTPTransport>& transport() const { return transport_; }

  // The deadlines every request of this client carries. An endpoint on this
  // machine (a local model server, slow to start answering on a CPU) gets
  // 60 s for its first byte and 60 s between lines, a remote one 30 s each;
  // either ten times that in all. ORVANE_MODEL_FIRST_BYTE_SECONDS, a positive
  // number, sets the first-byte deadline of both.
  static HTTPDeadlines defaultDeadlines(const std::string& baseURL,
                                        const EnvironmentLookup& environment = processEnvironment);
  const HTTPDeadlines& deadlines() const { return deadlines_; }
  // A copy whose requests carry `deadlines` instead.
  OpenAICompatibleClient withDeadlines(HTTPDeadlines deadlines) const;

  // The first choice's message text (also when empty); malformedResponse when
  // there is no choice or the message has no content.
  std::expected<std::string, OpenAIClientError> chatCompletion(const std::string& model,
                                                               const std::vector<ChatMessage>& messages,
                                                               std::int64_t maxTokens, std::stop_token stop = {}) const;

  // The first choice's message as read, content and tool calls each possibly
  // absent. With no tools the request is an ordinary completion; otherwise it
  // carries them with "tool_choice" "auto".
  std::expected<ChatCompletionResponse::Choice::Message, OpenAIClientError> chatCompletionWithTools(
      const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
      const std::vector<JSONCodable>& tools, std::stop_token stop = {}) const;

  // The reply's text deltas as they arrive. The request starts at once, on a
  // thread of the stream's own; reading stops at "data: [DONE]", abandoning
  // the rest of the response, and dropping the stream stops the request. A
  // transport that cannot stream answers with one delta of the whole reply.
  TextStream stream(const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens) const;

  // Every delta of stream() joined; on error the text gathered is dropped.
  std::expected<std::string, OpenAIClientError> streamedText(const std::string& model,
                                                             const std::vector<ChatMessage>& messages,
                                                             std::int64_t maxTokens, std::stop_token stop = {}) const;

  // Uploads WAV bytes for transcription and returns the text exactly as sent.
  // A model name or file name holding CR, LF or a double quote is refused with
  // invalidRequest naming the field, as it could forge parts of the upload.
  // A non-empty `language` (a code such as "fr") goes in the `language` field.
  std::expected<std::string, OpenAIClientError> transcription(std::span<const std::uint8_t> audio,
                                                              const std::string& filename, const std::string& model,
                                                              const std::string& language = {},
                                                              std::stop_token stop = {}) const;

private:
  std::expected<HTTPRequest, OpenAIClientError> makeRequest(const std::string& path, std::string rawBody,
                                                            const std::string& contentType) const;
  std::expected<std::string, OpenAIClientError> send(const std::string& path, std::string rawBody,
                                                     const std::string& contentType, std::stop_token stop) const;
  std::expected<std::string, OpenAIClientError> sendJSON(const std::string& path, const ChatCompletionRequest& body,
                                                         std::stop_token stop) const;
  static std::expected<std::string, OpenAIClientError> multipart(const std::string& boundary,
                                                                 const std::map<std::string, std::string>& fields,
                                                                 const std::string& filename,
                                                                 std::span<const std::uint8_t> file);

  std::string baseURL_;
  std::optional<std::string> apiKey_;
  double timeout_;
  std::shared_ptr<HTTPTransport> transport_;
  HTTPDeadlines deadlines_;
};

}  // namespace orvane
