#pragma once

namespace orvane {

// A blocking call gave up because its stop token was triggered.
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};

}  // namespace orvane
