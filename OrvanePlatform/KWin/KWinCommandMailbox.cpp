/*
 * Pairs waiting commands with the calls the script has open and returns the answers for the caller
 * to send. A posted command enters the queue first, then flush() empties the whole queue into one
 * open call, a held report before a held poll. A call is held only while the queue is empty, so
 * commands wait only while no call is open. Nothing here locks or keeps time: the caller
 * serialises the calls and runs the timers.
 */
#include "OrvanePlatform/KWin/KWinCommandMailbox.h"

#include <algorithm>

namespace orvane {
namespace {

// Frames for the same window replace each other; everything else keeps its place.
bool replaces(const nlohmann::json& newer, const nlohmann::json& older) {
  // A missing field reads as empty, so two frames that both lack an id count as the same window.
  return newer.value("op", "") == "frame" && older.value("op", "") == "frame" &&
         newer.value("id", "") == older.value("id", "");
}

}  // namespace

KWinCommandMailbox::Answer KWinCommandMailbox::take(Call call) {
  Answer answer{call, nlohmann::json::array()};
  for (auto& command : queue_) answer.commands.push_back(std::move(command));
  queue_.clear();
  return answer;
}

std::vector<KWinCommandMailbox::Answer> KWinCommandMailbox::report(Call call, bool hold) {
  std::vector<Answer> answers;
  if (!queue_.empty() || !hold) {
    answers.push_back(take(call));
    return answers;
  }
  if (heldReport_) answers.push_back({*heldReport_, nlohmann::json::array()});
  heldReport_ = call;
  return answers;
}

std::vector<KWinCommandMailbox::Answer> KWinCommandMailbox::poll(Call call) {
  std::vector<Answer> answers;
  if (heldPoll_) answers.push_back({*heldPoll_, nlohmann::json::array()});
  heldPoll_.reset();
  if (!queue_.empty()) {
    answers.push_back(take(call));
  } else {
    heldPoll_ = call;
  }
  return answers;
}

std::vector<KWinCommandMailbox::Answer> KWinCommandMailbox::post(nlohmann::json command) {
  auto older = std::find_if(queue_.begin(), queue_.end(), [&](const nlohmann::json& c) { return replaces(command, c); });
  if (older != queue_.end()) {
    // A move without a size keeps the size a waiting frame asked for.
    if (!command.contains("w") && older->contains("w")) {
      // A waiting 300 by 200 frame followed by a bare move thus leaves as one command, at the new
      // position and still 300 by 200.
      command["w"] = (*older)["w"];
      command["h"] = (*older)["h"];
    }
    *older = std::move(command);
  } else {
    queue_.push_back(std::move(command));
  }
  return flush();
}

std::vector<KWinCommandMailbox::Answer> KWinCommandMailbox::flush() {
  std::vector<Answer> answers;
  if (queue_.empty()) return answers;
  // A reference, so the reset below clears the member itself and the call cannot be answered
  // twice.
  std::optional<Call>& target = heldReport_ ? heldReport_ : heldPoll_;
  if (!target) return answers;
  answers.push_back(take(*target));
  target.reset();
  return answers;
}

std::vector<KWinCommandMailbox::Answer> KWinCommandMailbox::expire(Call call) {
  std::vector<Answer> answers;
  // A timer may run out after its call was answered; then neither slot matches and nothing is
  // returned.
  for (std::optional<Call>* held : {&heldReport_, &heldPoll_}) {
    if (*held == call) {
      answers.push_back({call, nlohmann::json::array()});
      held->reset();
    }
  }
  return answers;
}

std::vector<KWinCommandMailbox::Answer> KWinCommandMailbox::drain() {
  std::vector<Answer> answers;
  for (std::optional<Call>* held : {&heldReport_, &heldPoll_}) {
    if (*held) answers.push_back({**held, nlohmann::json::array()});
    held->reset();
  }
  queue_.clear();
  return answers;
}

}  // namespace orvane
