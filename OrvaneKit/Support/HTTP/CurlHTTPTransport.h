#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Support/HTTP/HTTPTransport.h"

namespace orvane {

// The live HTTP transport over libcurl. All instances share one process-wide
// session, made on first use and kept until the process ends: a pool of kept
// connections, a DNS cache and TLS sessions, all in memory only (no cookies, no
// cache, nothing written to disk).
//
// Redirects are followed hop by hop here rather than by libcurl, so that each
// hop can be checked: the Authorization header is dropped from every hop that
// leaves the scheme, host and port of the exchange's first request; a hop from
// https to http is refused with a transport error, as it would carry the body
// (screenshots, recordings) and headers in the clear; at most 10 hops. 307 and
// 308 keep the method and body; 301, 302 and 303 turn a request into a GET
// without body, as browsers do.
//
// Each request's timeout is an idle limit: the request fails when nothing has
// been sent or received for that long. Its deadlines (HTTPDeadlines) end it
// when no reply begins in time, when the reply stops making progress (a line
// of a line stream, a byte of a whole body) or when the whole exchange runs
// too long, with the orvane.http codes noFirstByte, stalled and tooLong and
// the deadline's seconds. While a deadline watches a wait (the first byte,
// the reply's progress) the idle limit does not end that wait, so a silent or
// stalled reply always ends with the code that names it.
// Nothing here logs, and libcurl's verbose output stays off.
//
// Failures are OpenAIClientError::transport: domain "curl" with libcurl's
// result code, or domain "orvane.http" with one of OpenAIClientError::HTTPCode.
class CurlHTTPTransport final : public HTTPStreamingTransport {
public:
  struct Options {
    // A PEM bundle of the only certificate authorities to trust instead of the
    // system's (tests hand in their own test authority). Verification of peer
    // and host name is always on.
    std::optional<std::string> caBundle;
  };

  CurlHTTPTransport();
  explicit CurlHTTPTransport(Options options);

  // One instance for the whole process.
  static const std::shared_ptr<CurlHTTPTransport>& shared();

  std::expected<HTTPDataResponse, OpenAIClientError> data(const HTTPRequest& request, std::stop_token stop) override;
  std::expected<TextStream, OpenAIClientError> lines(const HTTPRequest& request, std::stop_token stop) override;

private:
  Options options_;
};

}  // namespace orvane
