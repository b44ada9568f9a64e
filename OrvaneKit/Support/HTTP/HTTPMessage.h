#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Header fields in the order they were set or received. Names compare without
// regard to letter case, as HTTP wants.
struct HTTPHeaders {
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value under `name`, if any.
  std::optional<std::string> value(std::string_view name) const;
  // Replaces every field named `name` by one holding `value`, or removes them
  // all when `value` is none.
  void set(std::string_view name, std::optional<std::string> value);

  bool operator==(const HTTPHeaders&) const = default;
};

// Deadlines of one exchange, in seconds; none is no limit of that kind. They
// apply besides the idle `timeout`, and catch a server that answers nothing
// or trickles its reply without end.
//   firstByte  from the end of the upload until the first byte of the reply
//   progress   once the reply began, the longest wait for progress: the next
//              line of a line stream, the next byte of a whole body
//   total      the whole exchange, redirects included
struct HTTPDeadlines {
  std::optional<double> firstByte;
  std::optional<double> progress;
  std::optional<double> total;

  bool operator==(const HTTPDeadlines&) const = default;
};

// One HTTP request as a client builds it.
struct HTTPRequest {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;  // bytes; empty for none
  // Seconds the request may stay idle (connecting, or waiting for the next
  // byte) before it fails; a transfer that keeps moving is never cut.
  double timeout = 60;
  HTTPDeadlines deadlines;
};

// The head of an HTTP response.
struct HTTPResponse {
  int status = 0;
  HTTPHeaders headers;
  std::string url;  // the URL that answered, after any redirects
};

}  // namespace orvane
