#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Agent/StateSettling.h"
#include "OrvanePlatform/ATSPI/AtspiFocus.h"

namespace orvane {

// Waits after an action until the focused element's text has stopped
// changing: stableMs after the last change seen, or firstChangeMs after the
// start when nothing changed, or once timeoutMs has passed (checked before each
// poll, so a settle may run one poll and one read past it). The text is read
// every pollMs; an element without readable text reads as the empty text.
// Every interval is measured on the steady clock, so a step of the wall clock
// neither stretches nor cuts a settle. A stop ends it at once.
//
// Settles on one settler run one at a time; the sleeps happen on the calling
// thread and only the reads go to the AT-SPI worker, so a settle never holds
// other AT-SPI work.
class AtspiStateSettler final : public StateSettling {
public:
  static constexpr std::int64_t defaultStableMs = 140;
  static constexpr std::int64_t defaultFirstChangeMs = 350;
  static constexpr std::int64_t defaultPollMs = 30;

  struct Intervals {
    std::int64_t timeoutMs = 1000;
    std::int64_t stableMs = defaultStableMs;
    std::int64_t firstChangeMs = defaultFirstChangeMs;
    std::int64_t pollMs = defaultPollMs;
  };

  using Clock = std::chrono::steady_clock;
  // The clock and the sleep of the loop; tests give their own.
  struct Timing {
    std::function<Clock::time_point()> now;
    // Sleeps for the duration; returns early when the stop is requested.
    std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;
    static Timing steady();
  };

  enum class Ending { stableAfterChange, noChange, timeLimit, stopped };
  struct Outcome {
    Ending ending = Ending::noChange;
    int polls = 0;  // reads after the first one
  };

  // `displayName` empty: $DISPLAY.
  AtspiStateSettler(std::int64_t timeoutMs, std::int64_t stableMs = defaultStableMs,
                    std::int64_t firstChangeMs = defaultFirstChangeMs, std::int64_t pollMs = defaultPollMs,
                    std::string displayName = {}, std::shared_ptr<AtspiWorker> worker = {});

  // Blocks the calling thread for the settle. The action is not examined.
  void settle(const AgentAction& after, std::stop_token stop) override;
  // The same, reporting how it ended.
  Outcome settleReporting(std::stop_token stop);

  const Intervals& intervals() const { return intervals_; }

  // The loop over any text reader and timing.
  static Outcome run(const Intervals& intervals, const std::function<std::string()>& read, const Timing& timing,
                     std::stop_token stop);

private:
  Intervals intervals_;
  AtspiFocus focus_;
  std::mutex settling_;  // one settle at a time
};

}  // namespace orvane
