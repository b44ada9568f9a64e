#include "OrvaneKit/Features/DownloadProgress.h"

#include <algorithm>

namespace orvane {

std::optional<double> DownloadProgress::fraction(std::int64_t baselineBytes, std::int64_t currentBytes,
                                                 std::int64_t expectedDeltaBytes) {
  if (expectedDeltaBytes <= 0) return std::nullopt;
  // In floating point, so extreme counts cannot overflow the subtraction.
  const double grown = std::max(0.0, static_cast<double>(currentBytes) - static_cast<double>(baselineBytes));
  return std::clamp(grown / static_cast<double>(expectedDeltaBytes), 0.0, 1.0);
}

}  // namespace orvane
