#pragma once

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// One progress report while an inventory is being built. The unit counts are
// never negative; a total of 0 means the total is not known.
struct ScreenInventoryProgress {
  std::string title;
  std::string detail;
  int completedUnits = 0;
  int totalUnits = 0;
  std::optional<int> itemCount;

  ScreenInventoryProgress() = default;
  ScreenInventoryProgress(std::string title, std::string detail, int completedUnits, int totalUnits,
                          std::optional<int> itemCount = std::nullopt)
      : title(std::move(title)),
        detail(std::move(detail)),
        completedUnits(std::max(0, completedUnits)),
        totalUnits(std::max(0, totalUnits)),
        itemCount(itemCount) {}

  // completed ÷ total within 0…1; nothing while the total is unknown.
  std::optional<double> fractionCompleted() const {
    if (totalUnits == 0) return std::nullopt;
    return std::clamp(static_cast<double>(completedUnits) / totalUnits, 0.0, 1.0);
  }

  // Keys are the field names; "itemCount" is left out when absent. Reading
  // applies the same clamps as the initialiser.
  nlohmann::json toJSON() const;
  static std::expected<ScreenInventoryProgress, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ScreenInventoryProgress&) const = default;
};

}  // namespace orvane
