#pragma once

#include <cstdint>

#include "OrvaneKit/Models/ModelDescriptor.h"
#include "OrvaneKit/Models/ModelStatus.h"

namespace orvane {

// The probed state of one model.
struct ModelInfo {
  ModelDescriptor descriptor;
  ModelStatus status = ModelStatus::unknown();
  // The bytes found on disk; 0 for API models.
  std::int64_t onDiskBytes = 0;

  bool operator==(const ModelInfo&) const = default;
};

}  // namespace orvane
