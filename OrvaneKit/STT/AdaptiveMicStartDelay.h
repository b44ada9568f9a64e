#pragma once

#include <optional>

#include "OrvaneKit/STT/SttTime.h"

namespace orvane {

// The learned stretch of the hot-key start delay used while the default input
// is a Bluetooth device and system audio plays (the headset then switches
// profile and the first words are lost). Starts at 3.0, shrinks by 5% with
// each protected recording that succeeds, never below 1.1, and relaxes back to
// 3.0 over twenty minutes after two idle minutes. Never stored: each launch
// starts again at 3.0.
struct AdaptiveMicStartDelay {
  static constexpr double ceiling = 3.0;
  static constexpr double floor = 1.1;
  static constexpr double shrink = 0.95;
  static constexpr SttDuration relaxAfter = std::chrono::seconds(120);
  static constexpr SttDuration relaxWindow = std::chrono::seconds(1200);

  double learned = ceiling;
  std::optional<SttInstant> lastUse;  // the latest success

  // The multiplier to use now: `learned` up to 120 s after the last success
  // (also when `now` lies before it), 3.0 from 1320 s on, a straight line between.
  double multiplier(SttInstant now) const;
  // Learns from a successful protected start.
  void recordSuccess(SttInstant now);

  bool operator==(const AdaptiveMicStartDelay&) const = default;
};

}  // namespace orvane
