#include "OrvaneKit/Agent/AgentPlannerPrompt.h"

#include <algorithm>

namespace orvane {
namespace {

std::string goalAndWindows(const std::string& goal, const std::vector<WindowInfo>& windows,
                           std::string_view reminder) {
  std::string text = "Goal: " + goal + "\n";
  if (!windows.empty()) {
    text += "Candidate windows on screen:\n";
    const std::size_t shown = std::min<std::size_t>(windows.size(), 12);
    for (std::size_t i = 0; i < shown; ++i) {
      text += "- " + windows[i].appName;
      if (windows[i].title) text += " — " + *windows[i].title;
      text += "\n";
    }
  }
  text += reminder;
  return text;
}

}  // namespace

std::string AgentPlannerPrompt::user(const std::string& goal, const std::vector<WindowInfo>& windows) {
  return goalAndWindows(goal, windows, contractReminder);
}

std::string AgentPlannerPrompt::toolFirstUser(const std::string& goal, const std::vector<WindowInfo>& windows) {
  return goalAndWindows(goal, windows, toolCallReminder);
}

std::string AgentPlannerPrompt::outcomeLine(const std::optional<OutcomeFeedback>& outcome) {
  if (!outcome) return {};
  std::string text = "Previous action: " + outcome->actionPreview + " — " +
                     (outcome->executed ? "executed" : "did not execute") + " (" + outcome->note + ").\n";
  if (outcome->verified == true) {
    text += "VERIFIED: that action's effect is present — do NOT repeat it; do the next step or finish.\n";
  } else if (outcome->verified == false) {
    text += "NOT VERIFIED: the expected effect is not visible yet — wait, do not pile on more input.\n";
  }
  if (outcome->groundTruth && !outcome->groundTruth->empty()) {
    text += "Current target text (ground truth): " + *outcome->groundTruth + "\n";
  }
  return text;
}

}  // namespace orvane
