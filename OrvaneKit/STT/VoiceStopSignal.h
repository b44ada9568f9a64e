#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace orvane {

// A one-shot stop or cancel for a running voice query, fired by its holder
// and awaited by the dictation. One waiter at a time; any thread.
class VoiceStopSignal {
public:
  enum class Outcome { stop, cancel };

  // A pending outcome at once (it stays pending, so later waits get it too);
  // otherwise the next fire(). None when the stop request comes first.
  std::optional<Outcome> wait(std::stop_token stop);

  // Hands the outcome to a waiting task (nothing becomes pending); without a
  // waiter it becomes pending unless one already is (the first wins).
  void fire(Outcome outcome);

  // Whether a task waits right now.
  bool hasWaiter();

private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Outcome> pending_;
  bool waiting_ = false;
  std::optional<Outcome> delivered_;
};

}  // namespace orvane
