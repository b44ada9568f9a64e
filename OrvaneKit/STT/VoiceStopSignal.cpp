/*
 * Hands an outcome from fire() to wait() under one mutex, directly to a blocked waiter or through
 * pending_ when nobody waits.
 */
#include "OrvaneKit/STT/VoiceStopSignal.h"

namespace orvane {

std::optional<VoiceStopSignal::Outcome> VoiceStopSignal::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (pending_) return pending_;
  waiting_ = true;
  delivered_.reset();
  changed_.wait(lock, stop, [&] { return delivered_.has_value(); });
  waiting_ = false;
  // Read whatever ended the wait, so an outcome delivered just as the stop request came is still
  // returned.
  return std::exchange(delivered_, std::nullopt);
}

bool VoiceStopSignal::hasWaiter() {
  std::lock_guard lock(mutex_);
  return waiting_ && !delivered_;
}

void VoiceStopSignal::fire(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_ && !delivered_) {
      delivered_ = outcome;
    } else if (!pending_) {
      pending_ = outcome;
      return;
    } else {
      return;
    }
  }
  changed_.notify_all();
}

}  // namespace orvane
