/*
 * Turns chat and transcription calls into POST requests under one base URL and turns the replies
 * into text, messages or errors. Whole-reply calls go through send, which refuses statuses outside
 * 200 to 299, and then through decode; streamed chat reads lines from the transport and feeds them
 * to an event parser. Both routes build their request in makeRequest, so the key rule, the idle
 * timeout and the deadlines apply alike. Methods here are const, and copies of a client share its
 * transport.
 */
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"
#include "OrvaneKit/Support/HTTP/HTTPURL.h"
#include "OrvaneKit/Support/HTTP/OpenAISSEParser.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// Without a leading slash, as appendingPath puts one in: a base path of "/v1" gives
// "/v1/chat/completions", while a slash here would double it.
constexpr const char* kChatPath = "chat/completions";
constexpr const char* kTranscriptionPath = "audio/transcriptions";
constexpr const char* kJSON = "application/json";

// Broken JSON and valid JSON that Reply::fromJSON rejects end in the same malformedResponse
// without a reason, so callers cannot tell them apart. Parsing with exceptions off marks a bad
// body as discarded instead of throwing.
template <class Reply>
std::expected<Reply, OpenAIClientError> decode(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::unexpected(OpenAIClientError::malformedResponse());
  auto reply = Reply::fromJSON(json);
  if (!reply) return std::unexpected(OpenAIClientError::malformedResponse());
  return std::move(*reply);
}

// The common base of the chat calls: chatCompletionWithTools adds tools and toolChoice to its
// copy, and stream sets the stream flag.
ChatCompletionRequest chatRequest(const std::string& model, const std::vector<ChatMessage>& messages,
                                  std::int64_t maxTokens) {
  return ChatCompletionRequest{model, messages, maxTokens, 0, std::nullopt, std::nullopt, std::nullopt};
}

// CR or LF would end a line of the part's head, a quotation mark would end the
// quoted name; either lets a value forge parts of its own.
bool safeInMultipart(std::string_view text) { return text.find_first_of("\r\n\"") == std::string_view::npos; }

// Watches the lines of a streamed reply until its first event ("data:"
// field); keeps the start of the first line that is no part of an event
// stream (comments and the other fields are), to say what came instead.
void noteLine(std::string_view line, bool& sawEvent, std::string& firstText) {
  const std::string_view text = trimWhitespaceAndNewlines(line);
  if (text.starts_with("data:")) {
    sawEvent = true;
    return;
  }
  // Only the first foreign line is kept; once firstText is filled, later lines matter only for
  // finding "data:".
  if (!firstText.empty() || text.empty() || text.starts_with(':')) return;
  for (std::string_view field : {"event:", "id:", "retry:"}) {
    if (text.starts_with(field)) return;
  }
  // At most 40 bytes, cut before a character, not inside one.
  std::size_t shown = std::min<std::size_t>(text.size(), 40);
  while (shown < text.size() && shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
  // If a three-byte character fills bytes 39 to 41, the cut at 40 falls inside it and moves back
  // to 39. Control characters become spaces, which keeps the error detail on one line. The
  // unsigned cast matters: where char is signed, UTF-8 bytes would be negative and turn into
  // spaces too.
  for (char c : text.substr(0, shown)) firstText += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  if (text.size() > shown) firstText += "…";
}

// An empty firstText means that nothing came but blank lines, comments or event fields other than
// data.
std::string notAnEventStream(const std::string& firstText) {
  if (firstText.empty()) return "the reply had no events";
  return "the reply is not an event stream; it begins " + firstText;
}

}  // namespace

// deadlines_ is computed from the member, since the parameter has been moved from by then. Members
// initialise in declaration order, so baseURL_ has to stay declared before deadlines_.
OpenAICompatibleClient::OpenAICompatibleClient(std::string baseURL, std::optional<std::string> apiKey, double timeout,
                                               std::shared_ptr<HTTPTransport> transport)
    : baseURL_(std::move(baseURL)),
      apiKey_(std::move(apiKey)),
      timeout_(timeout),
      transport_(std::move(transport)),
      deadlines_(defaultDeadlines(baseURL_)) {}

// A loopback host gets 60 seconds for the first byte, 60 for progress and 600 in total; other
// hosts, and a base URL that does not parse, get 30, 30 and 300. The environment variable replaces
// the first-byte limit alone: "45" for a remote host gives 45, 30 and 300.
HTTPDeadlines OpenAICompatibleClient::defaultDeadlines(const std::string& baseURL,
                                                       const EnvironmentLookup& environment) {
  const auto url = EndpointURL::parse(baseURL);
  const double wait = url && APIEndpointConfig::isLoopbackHost(*url) ? 60 : 30;
  HTTPDeadlines deadlines{wait, wait, wait * 10};
  if (auto given = environment("ORVANE_MODEL_FIRST_BYTE_SECONDS")) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), seconds);
    // The whole value must be a number: "45s" stops before its end and is ignored. from_chars also
    // accepts "inf" and "nan", which isfinite filters out. A rejected value leaves the default in
    // place without an error.
    if (error == std::errc{} && end == given->data() + given->size() && std::isfinite(seconds) && seconds > 0) {
      deadlines.firstByte = seconds;
    }
  }
  return deadlines;
}

// Replaces all three limits at once, so a field left at none switches that limit off instead of
// keeping the default. The original client is unchanged.
OpenAICompatibleClient OpenAICompatibleClient::withDeadlines(HTTPDeadlines deadlines) const {
  OpenAICompatibleClient copy = *this;
  copy.deadlines_ = std::move(deadlines);
  return copy;
}

// Fails only when the base URL cannot take the path, and reports that as badURL before anything is
// sent.
std::expected<HTTPRequest, OpenAIClientError> OpenAICompatibleClient::makeRequest(const std::string& path,
                                                                                 std::string rawBody,
                                                                                 const std::string& contentType) const {
  auto url = HTTPURL::appendingPath(baseURL_, path);
  if (!url) return std::unexpected(OpenAIClientError::transport(OpenAIClientError::httpDomain, OpenAIClientError::badURL));
  HTTPRequest request;
  request.url = std::move(*url);
  request.method = "POST";
  request.timeout = timeout_;
  request.deadlines = deadlines_;
  request.headers.set("Content-Type", contentType);
  // The key is withheld without a word where it could travel in the clear;
  // redirected hops are guarded by the transport.
  if (apiKey_) {
    const auto endpoint = EndpointURL::parse(baseURL_);
    // A base URL that EndpointURL cannot parse also goes without the key. The request is still
    // sent, so a withheld key shows up only in how the server answers.
    if (endpoint && APIEndpointConfig::schemeAllowsKey(*endpoint)) {
      request.headers.set("Authorization", "Bearer " + *apiKey_);
    }
  }
  request.body = std::move(rawBody);
  return request;
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::send(const std::string& path,
                                                                          std::string rawBody,
                                                                          const std::string& contentType,
                                                                          std::stop_token stop) const {
  auto request = makeRequest(path, std::move(rawBody), contentType);
  if (!request) return std::unexpected(request.error());
  auto reply = transport_->data(*request, std::move(stop));
  if (!reply) return std::unexpected(reply.error());
  // The body of a failed status is dropped unread.
  const int status = reply->response.status;
  // data() reports a 404 or 500 as a success, so this check is what keeps an error page from
  // reaching decode.
  if (status < 200 || status > 299) return std::unexpected(OpenAIClientError::http(status));
  return std::move(reply->body);
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::sendJSON(const std::string& path,
                                                                              const ChatCompletionRequest& body,
                                                                              std::stop_token stop) const {
  auto raw = body.compactJSON();
  // A body that cannot be serialised ends here, before any network traffic.
  if (!raw) return std::unexpected(OpenAIClientError::invalidRequest("request body: " + raw.error().message));
  return send(path, std::move(*raw), kJSON, std::move(stop));
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::chatCompletion(
    const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
    std::stop_token stop) const {
  auto body = sendJSON(kChatPath, chatRequest(model, messages, maxTokens), std::move(stop));
  if (!body) return std::unexpected(body.error());
  auto reply = decode<ChatCompletionResponse>(*body);
  if (!reply) return std::unexpected(reply.error());
  // The emptiness test has to come first, because front() on an empty vector is undefined. A first
  // choice without content counts as malformed here; further choices are ignored.
  if (reply->choices.empty() || !reply->choices.front().message.content) {
    return std::unexpected(OpenAIClientError::malformedResponse());
  }
  return std::move(*reply->choices.front().message.content);
}

std::expected<ChatCompletionResponse::Choice::Message, OpenAIClientError>
OpenAICompatibleClient::chatCompletionWithTools(const std::string& model, const std::vector<ChatMessage>& messages,
                                                std::int64_t maxTokens, const std::vector<JSONCodable>& tools,
                                                std::stop_token stop) const {
  ChatCompletionRequest request = chatRequest(model, messages, maxTokens);
  // With no tools both fields stay unset, and the request equals the one chatCompletion sends.
  if (!tools.empty()) {
    request.tools = tools;
    request.toolChoice = "auto";
  }
  auto body = sendJSON(kChatPath, request, std::move(stop));
  if (!body) return std::unexpected(body.error());
  auto reply = decode<ChatCompletionResponse>(*body);
  if (!reply) return std::unexpected(reply.error());
  if (reply->choices.empty()) return std::unexpected(OpenAIClientError::malformedResponse());
  // The message goes back whole and its content is not checked, so the caller has to handle a
  // message without text.
  return std::move(reply->choices.front().message);
}

TextStream OpenAICompatibleClient::stream(const std::string& model, const std::vector<ChatMessage>& messages,
                                          std::int64_t maxTokens) const {
  // The client and the arguments are captured by value, so the producer does not depend on this
  // object or the caller's variables staying alive.
  return TextStream::start([client = *this, model, messages, maxTokens](
                               TextStream::Sink& sink) -> std::expected<void, OpenAIClientError> {
    auto* streaming = dynamic_cast<HTTPStreamingTransport*>(client.transport_.get());
    if (streaming == nullptr) {
      // Without line streaming the whole reply becomes one delta.
      auto text = client.chatCompletion(model, messages, maxTokens, sink.stopToken());
      if (!text) return std::unexpected(text.error());
      sink.yield(std::move(*text));
      return {};
    }
    ChatCompletionRequest body = chatRequest(model, messages, maxTokens);
    body.stream = true;
    auto raw = body.compactJSON();
    if (!raw) return std::unexpected(OpenAIClientError::invalidRequest("request body: " + raw.error().message));
    auto request = client.makeRequest(kChatPath, std::move(*raw), kJSON);
    if (!request) return std::unexpected(request.error());
    auto lines = streaming->lines(*request, sink.stopToken());
    // No status check is needed on this route: lines() itself fails with an http error for a
    // status outside 200 to 299.
    if (!lines) return std::unexpected(lines.error());
    OpenAISSEParser parser;
    // A reply that never sends an event is not an empty answer: a proxy's or
    // server's error page also comes with status 200.
    bool sawEvent = false;
    std::string firstText;
    for (;;) {
      auto line = lines->next(sink.stopToken());
      if (!line) return std::unexpected(line.error());
      // next() has three outcomes: an error, an empty optional at the end of the body, or a line.
      // A body that ends after at least one event counts as complete even without the end marker.
      if (!*line) {
        if (sawEvent) return {};
        return std::unexpected(OpenAIClientError::malformedResponse(notAnEventStream(firstText)));
      }
      if (!sawEvent) noteLine(**line, sawEvent, firstText);
      // lines() strips the terminators, so the newline is put back. Blank lines are passed on as
      // well, since an empty line is what closes an event in an event stream.
      for (std::string& delta : parser.feed(**line + "\n")) {
        if (!sink.yield(std::move(delta))) return {};
      }
      // The end marker has passed: the rest of the response is abandoned, and
      // dropping the line stream stops the download.
      if (parser.isDone()) return {};
    }
  });
}

// Gathers the deltas of stream into one string. An error midway discards the text gathered so far.
std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::streamedText(
    const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
    std::stop_token stop) const {
  TextStream deltas = stream(model, messages, maxTokens);
  std::string text;
  for (;;) {
    auto delta = deltas.next(stop);
    if (!delta) return std::unexpected(delta.error());
    if (!*delta) return text;
    text += **delta;
  }
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::transcription(std::span<const std::uint8_t> audio,
                                                                                   const std::string& filename,
                                                                                   const std::string& model,
                                                                                   const std::string& language,
                                                                                   std::stop_token stop) const {
  // Depends only on the audio's length; the body is not searched for it.
  const std::string boundary = "orvane-" + std::to_string(audio.size()) + "-boundary";
  std::map<std::string, std::string> fields{{"model", model}};
  // An empty language sends no such field, rather than a field with an empty value.
  if (!language.empty()) fields.emplace("language", language);
  auto body = multipart(boundary, fields, filename, audio);
  if (!body) return std::unexpected(body.error());
  // The header has to name the very boundary the body was built with, or the server cannot find
  // the parts.
  auto reply = send(kTranscriptionPath, std::move(*body), "multipart/form-data; boundary=" + boundary, std::move(stop));
  if (!reply) return std::unexpected(reply.error());
  auto transcript = decode<TranscriptionResponse>(*reply);
  if (!transcript) return std::unexpected(transcript.error());
  return std::move(transcript->text);
}

// Each part is a delimiter line, its head, a blank line and the content. With a language given,
// the order is language, model, file.
std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::multipart(
    const std::string& boundary, const std::map<std::string, std::string>& fields, const std::string& filename,
    std::span<const std::uint8_t> file) {
  std::string body;
  // The extra 256 bytes are room for the part heads; longer fields merely make the string grow
  // again.
  body.reserve(file.size() + 256);
  // The map keeps the fields in ascending order of name.
  for (const auto& [name, value] : fields) {
    // The error names the field and leaves out its value. Values pass the same test as names, so
    // one with a line break or a quotation mark is refused too.
    if (!safeInMultipart(name) || !safeInMultipart(value)) return std::unexpected(OpenAIClientError::invalidRequest(name));
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  if (!safeInMultipart(filename)) return std::unexpected(OpenAIClientError::invalidRequest("filename"));
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\"\r\n";
  // The part is labelled as WAV whatever extension the filename has.
  body += "Content-Type: audio/wav\r\n\r\n";
  body.append(reinterpret_cast<const char*>(file.data()), file.size());
  // The line break before the closing delimiter belongs to the delimiter, not to the file, so the
  // audio arrives without extra bytes. The trailing "--" marks the end of the last part.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

}  // namespace orvane
