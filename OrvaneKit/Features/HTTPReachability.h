#pragma once

#include <stop_token>
#include <string>

namespace orvane {

// Whether an HTTP endpoint answers at all.
class HTTPReachability {
public:
  virtual ~HTTPReachability() = default;
  HTTPReachability() = default;
  HTTPReachability(const HTTPReachability&) = delete;
  HTTPReachability& operator=(const HTTPReachability&) = delete;

  // True when one GET of `url` itself gets an HTTP response with a status
  // below 500 (2xx, 3xx and 4xx all count); false on failure, time-out or
  // `stop`. Blocks; any thread, several at once.
  virtual bool reachable(const std::string& url, std::stop_token stop) = 0;
};

}  // namespace orvane
