#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The error of every exchange with an OpenAI-compatible endpoint. Equality
// compares the case and its payload. It never carries a key or a body.
struct OpenAIClientError {
  enum class Kind {
    http,               // the status lay outside 200…299; `status` holds it
    transport,          // the request failed below HTTP; `detail` is "<domain> <code>"
    malformedResponse,  // a successful reply could not be read as expected
    invalidRequest,     // a request value cannot be sent safely; `detail` names the field
  };

  // Error domains of `transport`: libcurl's result codes, and this layer's own.
  static constexpr std::string_view curlDomain = "curl";
  static constexpr std::string_view httpDomain = "orvane.http";
  // Codes of `httpDomain`.
  enum HTTPCode : long {
    cancelled = 1,         // the caller stopped the request
    insecureRedirect = 2,  // a redirect from https to http was refused
    tooManyRedirects = 3,  // the redirect chain exceeded its limit
    badURL = 4,            // the URL could not be parsed or has no http(s) scheme
    badRedirect = 5,       // a redirect without a usable Location
    noFirstByte = 6,       // no byte of a reply within the first-byte deadline
    stalled = 7,           // the reply made no progress within the progress deadline
    tooLong = 8,           // the exchange ran past its total deadline
  };

  Kind kind = Kind::malformedResponse;
  int status = 0;
  std::string detail;
  // For an exchange a deadline ended: that deadline, in seconds.
  std::optional<double> deadlineSeconds;

  static OpenAIClientError http(int status) { return {Kind::http, status, {}, std::nullopt}; }
  static OpenAIClientError transport(std::string_view domain, long code) {
    return {Kind::transport, 0, std::string(domain) + " " + std::to_string(code), std::nullopt};
  }
  static OpenAIClientError malformedResponse() { return {Kind::malformedResponse, 0, {}, std::nullopt}; }
  static OpenAIClientError invalidRequest(std::string field) {
    return {Kind::invalidRequest, 0, std::move(field), std::nullopt};
  }
  // The exchange ended at its deadline `code` (noFirstByte, stalled or tooLong)
  // of `seconds`.
  static OpenAIClientError deadline(HTTPCode code, double seconds) {
    OpenAIClientError error = transport(httpDomain, code);
    error.deadlineSeconds = seconds;
    return error;
  }
  // A successful reply of the wrong kind, with what was wrong in words.
  static OpenAIClientError malformedResponse(std::string reason) {
    return {Kind::malformedResponse, 0, std::move(reason), std::nullopt};
  }

  // Which deadline ended the exchange, when one did: noFirstByte, stalled or
  // tooLong; none for any other error.
  std::optional<HTTPCode> missedDeadline() const {
    for (HTTPCode code : {noFirstByte, stalled, tooLong}) {
      const OpenAIClientError plain = transport(httpDomain, code);
      if (kind == plain.kind && detail == plain.detail) return code;
    }
    return std::nullopt;
  }

  bool operator==(const OpenAIClientError&) const = default;
};

}  // namespace orvane
