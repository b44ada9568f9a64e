#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "OrvaneKit/Support/HTTP/HTTPMessage.h"
#include "OrvaneKit/Support/HTTP/OpenAIClientError.h"
#include "OrvaneKit/Support/HTTP/TextStream.h"

namespace orvane {

// A response body in one piece, with the response head.
struct HTTPDataResponse {
  std::string body;
  HTTPResponse response;
};

// Performs HTTP requests. Any thread may call it, several at once; calls block,
// so they run off the main thread, and give up soon after `stop` fires.
class HTTPTransport {
public:
  virtual ~HTTPTransport() = default;
  HTTPTransport() = default;
  HTTPTransport(const HTTPTransport&) = delete;
  HTTPTransport& operator=(const HTTPTransport&) = delete;

  // The whole body and the head of the final response, whatever its status
  // (a 404 or 500 comes back like a 200; the caller decides). Fails with a
  // transport error when no response arrived.
  virtual std::expected<HTTPDataResponse, OpenAIClientError> data(const HTTPRequest& request,
                                                                  std::stop_token stop) = 0;
};

// An HTTP transport that can also hand a response body on line by line.
class HTTPStreamingTransport : public HTTPTransport {
public:
  // Waits for the response head. A status outside 200…299 fails with an http
  // error before any line; otherwise the body arrives as lines without their
  // terminators, in order, as soon as each is read. Dropping the stream stops
  // the download.
  virtual std::expected<TextStream, OpenAIClientError> lines(const HTTPRequest& request, std::stop_token stop) = 0;
};

}  // namespace orvane
