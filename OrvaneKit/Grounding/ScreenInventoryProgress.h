#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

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

  bool operator==(const ScreenInventoryProgress&) const = default;
};

}  // namespace orvane
