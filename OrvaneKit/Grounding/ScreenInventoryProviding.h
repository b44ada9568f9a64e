#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <variant>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Grounding/LocateAnythingInventoryProfile.h"
#include "OrvaneKit/Grounding/LocateAnythingNativeError.h"
#include "OrvaneKit/Grounding/ScreenInventoryError.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane {

// Why one display's inventory could not be built: the observation had no
// image, or the detector failed.
using ScreenInventoryProviderError = std::variant<ScreenInventoryError, LocateAnythingNativeError>;

std::string description(const ScreenInventoryProviderError& error);

// Builds the inventory of one display's screenshot.
class ScreenInventoryProviding {
public:
  ScreenInventoryProviding() = default;
  virtual ~ScreenInventoryProviding() = default;
  ScreenInventoryProviding(const ScreenInventoryProviding&) = delete;
  ScreenInventoryProviding& operator=(const ScreenInventoryProviding&) = delete;

  // The snapshot of the observation's display with the profile's detections in
  // desktop points. Blocks; called off the main thread.
  virtual std::expected<ScreenInventorySnapshot, ScreenInventoryProviderError> inventory(
      const AgentObservation& observation, const LocateAnythingInventoryProfile& profile, std::stop_token stop) = 0;
};

}  // namespace orvane
