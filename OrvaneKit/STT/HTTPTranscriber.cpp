/*
 * Sends a finished recording to an OpenAI-compatible server and returns the trimmed transcript.
 * Each call reads the file into memory, takes a copy of the language and hands both to the client
 * with the model name. Failures come back as TranscriptionError values: file errors carry an errno
 * code, while client errors are put into words that name the server. The language is the one field
 * guarded by a lock, so it may be changed while a request runs.
 */
#include "OrvaneKit/STT/HTTPTranscriber.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

// "host:port" of an endpoint's address, as a user typed it into Settings.
std::string hostAndPort(const std::string& baseURL) {
  // `rest` only views baseURL and is narrowed step by step: scheme, then path, query and fragment,
  // then user part. Cutting the path before looking for '@' keeps an '@' inside the path from
  // being taken for the end of the user part.
  std::string_view rest(baseURL);
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops a user name and password, so they do not show up in error messages.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // With nothing left, the text as typed is used, so the message still names something.
  return rest.empty() ? baseURL : std::string(rest);
}

// Why an exchange failed below HTTP, in words; `detail` is "<domain> <code>".
std::string transportReason(const std::string& detail, const std::string& where) {
  // Without a space the whole detail becomes the domain and the code stays 0.
  const auto space = detail.find(' ');
  const std::string domain = detail.substr(0, space);
  long code = 0;
  if (space != std::string::npos) code = std::strtol(detail.c_str() + space + 1, nullptr, 10);
  if (domain == OpenAIClientError::curlDomain) {
    // libcurl's result codes that an endpoint on a desktop meets.
    switch (code) {
      case 5: return "could not resolve the proxy for " + where;
      case 6: return "could not find the server " + where + " (the name does not resolve)";
      case 7: return "could not connect to " + where;
      case 28: return where + " did not answer in time";
      // These codes all concern TLS, such as a failed handshake or a certificate problem, and
      // share one message.
      case 35:
      case 58:
      case 59:
      case 60:
      case 77:
      case 83:
      case 90:
      case 91: return "could not set up a secure connection to " + where;
      case 47: return where + " redirected too many times";
      case 52: return where + " closed the connection without answering";
      case 55: return "the connection to " + where + " broke while sending the recording";
      case 56: return "the connection to " + where + " broke while receiving the answer";
      default: return "the connection to " + where + " failed (network error " + std::to_string(code) + ")";
    }
  }
  // For every domain other than curl's, the code is compared with the client's own constants.
  switch (code) {
    case OpenAIClientError::cancelled: return "the request was cancelled";
    case OpenAIClientError::insecureRedirect: return where + " redirected from https to plain http, which was refused";
    case OpenAIClientError::tooManyRedirects: return where + " redirected too many times";
    case OpenAIClientError::badURL: return "the endpoint address \"" + where + "\" is not an http or https address";
    case OpenAIClientError::badRedirect: return where + " redirected without saying where to";
    case OpenAIClientError::noFirstByte: return where + " did not start answering in time";
    case OpenAIClientError::stalled: return where + " stopped sending its answer";
    case OpenAIClientError::tooLong: return where + " took too long to answer";
  }
  return "the connection to " + where + " failed";
}

// The HTTP status doubles as the error code; the other kinds use -1 and differ only in their text.
// The meaning of `detail` depends on the kind: a domain and code for transport, the name of the
// offending part for invalidRequest.
TranscriptionError clientError(const OpenAIClientError& error, const std::string& baseURL) {
  const std::string where = hostAndPort(baseURL);
  switch (error.kind) {
    case OpenAIClientError::Kind::http: {
      std::string reason = where + " answered with HTTP status " + std::to_string(error.status);
      if (error.status == 401 || error.status == 403) reason += " (the API key was refused)";
      if (error.status == 404) reason += " (no transcription service at this address)";
      return TranscriptionError::make("OpenAIClientError", error.status, reason);
    }
    case OpenAIClientError::Kind::transport:
      return TranscriptionError::make("OpenAIClientError", -1, transportReason(error.detail, where));
    case OpenAIClientError::Kind::malformedResponse:
      return TranscriptionError::make("OpenAIClientError", -1, where + " answered with something that is not a transcript");
    case OpenAIClientError::Kind::invalidRequest:
      return TranscriptionError::make("OpenAIClientError", -1,
                                      "the recording could not be sent: its " + error.detail +
                                          " holds characters an upload cannot carry");
  }
  return TranscriptionError::make("OpenAIClientError", -1, "the request to " + where + " failed");
}

}  // namespace

HTTPTranscriber::HTTPTranscriber(SpeechBackend backend, OpenAICompatibleClient client, std::string model)
    : backend_(backend), client_(std::move(client)), model_(std::move(model)) {}

// Nothing is loaded or contacted here, so an unreachable server first shows up in transcribe().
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
    // errno is saved at once, before a later library call can overwrite it.
    const int error = errno;
    return std::unexpected(TranscriptionError::make("file", error, std::strerror(error)));
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(TranscriptionError::make("file", EIO, std::strerror(EIO)));
  std::string language;
  {
    // The lock is held only for the copy, not during the upload. setLanguage() therefore never
    // waits for the network, and a request under way keeps the language it began with.
    std::lock_guard lock(languageLock_);
    language = language_;
  }
  // Only the file's name goes along, not the folder it lies in.
  auto text = client_.transcription(bytes, audio.fileURL.filename().string(), model_, language, stop);
  if (!text) return std::unexpected(clientError(text.error(), client_.baseURL()));
  // An answer of nothing but whitespace becomes an empty string and still counts as success, so
  // callers have to check for it.
  return std::string(trimWhitespaceAndNewlines(*text));
}

}  // namespace orvane
