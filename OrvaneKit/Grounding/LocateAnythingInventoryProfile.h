#pragma once

#include <string>

#include "OrvaneKit/Grounding/LocateAnythingRequest.h"

namespace orvane {

// A named detection request: `id` prefixes the item ids and names the
// snapshot's profile, `displayName` is shown to the user.
struct LocateAnythingInventoryProfile {
  std::string id;
  std::string displayName;
  LocateAnythingRequest request;
  bool operator==(const LocateAnythingInventoryProfile&) const = default;
};

}  // namespace orvane
