#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// Whether a background description may be written into the index.
struct IndexEnrichRule {
  IndexEnrichRule() = delete;

  // True only when the window's entry still exists and still carries the hash
  // the describe job started from.
  static bool accept(std::optional<std::int64_t> currentHash, std::int64_t expectedBaseHash) {
    return currentHash.has_value() && *currentHash == expectedBaseHash;
  }
};

}  // namespace orvane
