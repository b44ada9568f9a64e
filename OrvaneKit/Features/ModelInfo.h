#pragma once

#include <cstdint>

#include "OrvaneKit/Features/ModelDescriptor.h"
#include "OrvaneKit/Features/ModelStatus.h"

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
