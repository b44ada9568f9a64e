#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane::test {

// Polls `condition` every 10 ms until it holds or `timeout` passes; its last
// answer. For what a live compositor or window manager does in its own time.
inline bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Frames equal within `tolerance` points on each edge.
inline bool near(const Rect& a, const Rect& b, double tolerance = 1) {
  return std::abs(a.origin.x - b.origin.x) <= tolerance && std::abs(a.origin.y - b.origin.y) <= tolerance &&
         std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

// "(x, y, width, height)" for failure messages.
inline std::string describe(const Rect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " + std::to_string(r.size.width) +
         ", " + std::to_string(r.size.height) + ")";
}

}  // namespace orvane::test
