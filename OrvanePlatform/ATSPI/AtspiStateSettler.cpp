/*
 * Waits until the focused text stops changing, by polling it through AtspiFocus. The settle method
 * drops the outcome that settleReporting returns, and run holds the loop, taking its clock, sleep
 * and reader as arguments.
 */
#include "OrvanePlatform/ATSPI/AtspiStateSettler.h"

#include "OrvaneKit/Support/Clock.h"

namespace orvane {

AtspiStateSettler::Timing AtspiStateSettler::Timing::steady() {
  return Timing{
      [] { return Clock::now(); },
      [](std::chrono::milliseconds duration, std::stop_token stop) {
        orvane::Clock::system().sleepFor(duration, stop);
      },
  };
}

AtspiStateSettler::AtspiStateSettler(std::int64_t timeoutMs, std::int64_t stableMs, std::int64_t firstChangeMs,
                                     std::int64_t pollMs, std::string displayName,
                                     std::shared_ptr<AtspiWorker> worker)
    : intervals_{timeoutMs, stableMs, firstChangeMs, pollMs}, focus_(std::move(displayName), std::move(worker)) {}

void AtspiStateSettler::settle(const AgentAction&, std::stop_token stop) { settleReporting(std::move(stop)); }

AtspiStateSettler::Outcome AtspiStateSettler::settleReporting(std::stop_token stop) {
  // Held for the whole wait, so concurrent calls on one settler run one after another.
  std::lock_guard lock(settling_);
  // Unreadable text counts as empty, so text that becomes readable or unreadable registers as a
  // change unless it is empty.
  return run(intervals_, [this] { return focus_.focusedText().value_or(std::string()); }, Timing::steady(), stop);
}

AtspiStateSettler::Outcome AtspiStateSettler::run(const Intervals& intervals,
                                                  const std::function<std::string()>& read, const Timing& timing,
                                                  std::stop_token stop) {
  using std::chrono::milliseconds;
  const milliseconds limit(intervals.timeoutMs), stable(intervals.stableMs), firstChange(intervals.firstChangeMs),
      poll(std::max<std::int64_t>(intervals.pollMs, 0));
  Outcome outcome;
  const auto start = timing.now();
  std::string last = read();
  auto lastChange = start;
  bool changed = false;
  // The limit is tested only between rounds, so a slow read can overrun it. With a limit of 0 the
  // loop is skipped after the first read.
  while (timing.now() - start < limit) {
    if (stop.stop_requested()) {
      outcome.ending = Ending::stopped;
      return outcome;
    }
    timing.sleep(poll, stop);
    // Checked again after the sleep so that a stop does not start another blocking read.
    if (stop.stop_requested()) {
      outcome.ending = Ending::stopped;
      return outcome;
    }
    const auto t = timing.now();
    std::string current = read();
    ++outcome.polls;
    if (current != last) {
      last = std::move(current);
      lastChange = t;
      changed = true;
      continue;
    }
    // With a poll of 50, stable 150 and a change seen at 100 ms, unchanged reads at 150, 200 and
    // 250 end the wait at 250. Another change restarts the count.
    if (changed && t - lastChange >= stable) {
      outcome.ending = Ending::stableAfterChange;
      return outcome;
    }
    if (!changed && t - start >= firstChange) {
      outcome.ending = Ending::noChange;
      return outcome;
    }
  }
  outcome.ending = Ending::timeLimit;
  return outcome;
}

}  // namespace orvane
