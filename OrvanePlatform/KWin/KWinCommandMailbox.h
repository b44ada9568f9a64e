#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// Where Orvane's commands to the bridge script go. The script reaches Orvane
// only by calling it, so commands travel as replies: to the report of a
// pointer motion held open for a moment (a drag step's frame goes back in the
// reply to the motion that caused it, one round trip a step), else to the
// script's standing poll, else they wait for the next call. A newer frame for
// a window replaces one still waiting. A plain value: the bridge's thread
// feeds it the calls as they come and sends the answers it gives.
class KWinCommandMailbox {
 public:
  // A call of the script's, numbered by the bridge.
  using Call = std::uint64_t;
  struct Answer {
    Call call = 0;
    nlohmann::json commands = nlohmann::json::array();
    bool operator==(const Answer&) const = default;
  };

  // A report came. One that may bring on a command (a pointer motion during
  // a chord) with `hold` is kept open when nothing waits; any other is
  // answered at once. A report kept open before this one is answered.
  std::vector<Answer> report(Call call, bool hold);
  // The script's standing poll came.
  std::vector<Answer> poll(Call call);
  // A command to send; goes out at once when a call is open.
  std::vector<Answer> post(nlohmann::json command);
  // A call held open for as long as it may be (its timer ran out): answered
  // with nothing when it is still open.
  std::vector<Answer> expire(Call call);
  // Every open call answered with nothing and the waiting commands dropped
  // (the script went away).
  std::vector<Answer> drain();

  std::optional<Call> heldReport() const { return heldReport_; }
  std::optional<Call> heldPoll() const { return heldPoll_; }
  std::size_t waiting() const { return queue_.size(); }

 private:
  std::vector<Answer> flush();
  Answer take(Call call);

  std::vector<nlohmann::json> queue_;
  std::optional<Call> heldReport_;
  std::optional<Call> heldPoll_;
};

}  // namespace orvane
