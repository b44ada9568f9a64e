/*
 * Scales a start delay by idle time: a success feeds the current, already relaxed multiplier back
 * into what is learned.
 */
#include "OrvaneKit/STT/AdaptiveMicStartDelay.h"

#include <algorithm>

namespace orvane {

double AdaptiveMicStartDelay::multiplier(SttInstant now) const {
  if (!lastUse) return ceiling;
  const SttDuration since = now - *lastUse;
  if (since <= relaxAfter) return learned;
  if (since >= relaxAfter + relaxWindow) return ceiling;
  // With 1.1 learned and 720 s idle: 1.1 + 600/1200 × 1.9 = 2.05.
  return learned + sttSeconds(since - relaxAfter) / sttSeconds(relaxWindow) * (ceiling - learned);
}

void AdaptiveMicStartDelay::recordSuccess(SttInstant now) {
  // Must run before lastUse moves, or the idle time would read as zero. The first success gives
  // 3.0 × 0.95 = 2.85.
  learned = std::max(multiplier(now) * shrink, floor);
  lastUse = now;
}

}  // namespace orvane
