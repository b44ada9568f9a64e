#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <vector>

#include "OrvaneKit/Grounding/LocateAnythingDetection.h"
#include "OrvaneKit/Grounding/LocateAnythingNativeError.h"
#include "OrvaneKit/Grounding/LocateAnythingRequest.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"

namespace orvane {

using LocateAnythingResult = std::expected<std::vector<LocateAnythingDetection>, LocateAnythingNativeError>;

// Anything that answers detection requests.
class LocateAnythingRunning {
public:
  LocateAnythingRunning() = default;
  virtual ~LocateAnythingRunning() = default;
  LocateAnythingRunning(const LocateAnythingRunning&) = delete;
  LocateAnythingRunning& operator=(const LocateAnythingRunning&) = delete;

  // Runs one request on one encoded image; boxes in the 0…1000 frame. A stop
  // request ends the caller's wait, not the work. Called off the main thread.
  virtual LocateAnythingResult detect(std::span<const std::uint8_t> imageData, const LocateAnythingRequest& request,
                                      std::stop_token stop) = 0;

  // Releases the model when the policy says it has been idle long enough;
  // never waits. Any thread. Does nothing by default.
  virtual void unloadIdleContext(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) {
    (void)policy;
    (void)now;
  }

  // Every instance matching the target phrase.
  LocateAnythingResult detect(std::span<const std::uint8_t> imageData, const std::string& target,
                              std::stop_token stop) {
    return detect(imageData, LocateAnythingRequest::phraseAll(target), stop);
  }
};

}  // namespace orvane
