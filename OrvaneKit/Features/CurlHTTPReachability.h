#pragma once

#include <chrono>

#include "OrvaneKit/Features/HTTPReachability.h"

namespace orvane {

// HTTPReachability over libcurl: one GET with a 2-second limit on the whole
// request, no redirect followed, and the connection dropped as soon as the
// response headers are in (no body is read). Logs nothing.
class CurlHTTPReachability final : public HTTPReachability {
public:
  static constexpr std::chrono::milliseconds defaultTimeout{2000};

  explicit CurlHTTPReachability(std::chrono::milliseconds timeout = defaultTimeout) : timeout_(timeout) {}

  bool reachable(const std::string& url, std::stop_token stop) override;

private:
  std::chrono::milliseconds timeout_;
};

}  // namespace orvane
