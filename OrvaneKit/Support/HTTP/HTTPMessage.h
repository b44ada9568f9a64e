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

// One HTTP request as a client builds it.
struct HTTPRequest {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;  // bytes; empty for none
  // Seconds the request may stay idle (connecting, or waiting for the next
  // byte) before it fails; a transfer that keeps moving is never cut.
  double timeout = 60;
};

// The head of an HTTP response.
struct HTTPResponse {
  int status = 0;
  HTTPHeaders headers;
  std::string url;  // the URL that answered, after any redirects
};

}  // namespace orvane
