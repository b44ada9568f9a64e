#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// Turns the growth of the models folder into a download fraction.
struct DownloadProgress {
  DownloadProgress() = delete;

  // (current − baseline, or 0 when negative) ÷ expectedDelta, limited to
  // 0…1; none when expectedDelta is 0 or negative. Always finite.
  static std::optional<double> fraction(std::int64_t baselineBytes, std::int64_t currentBytes,
                                        std::int64_t expectedDeltaBytes);
};

}  // namespace orvane
