#pragma once

#include <optional>
#include <string>

namespace orvane {

// Names the frontmost application for the safety gate.
class FrontmostAppProviding {
public:
  FrontmostAppProviding() = default;
  virtual ~FrontmostAppProviding() = default;
  FrontmostAppProviding(const FrontmostAppProviding&) = delete;
  FrontmostAppProviding& operator=(const FrontmostAppProviding&) = delete;

  // The application id of the frontmost application; nothing when it cannot
  // be told. Called off the main thread.
  virtual std::optional<std::string> frontmostBundleID() = 0;
};

}  // namespace orvane
