/*
 * Extends a confirmation prompt with the window an action will reach, taken from the action itself
 * for a raise, and otherwise looked up by point or by keyboard focus.
 */
#include "OrvaneKit/Agent/ConfirmationTarget.h"

#include "OrvaneKit/Agent/SafetyGate.h"

namespace orvane {
namespace {

// Either part may be empty: title and application are joined by a dash, one alone stands by
// itself, and neither gives "an unnamed window".
std::string windowText(const TargetWindow& window) {
  if (window.title.empty()) return window.application.empty() ? "an unnamed window" : window.application;
  if (window.application.empty()) return "\u201C" + window.title + "\u201D";
  return "\u201C" + window.title + "\u201D \u2014 " + window.application;
}

}  // namespace

std::string promptWithTarget(const std::string& prompt, const AgentAction& action, TargetWindowNaming* windows) {
  if (!action.hasOSEffect()) return prompt;
  // Handled before the null check, since a raise carries its own window and needs no namer.
  if (const auto* raise = std::get_if<AgentAction::RaiseWindow>(&action.value)) {
    return prompt + "\n\nLands in: " + windowText({raise->window.title.value_or(""), raise->window.appName});
  }
  if (windows == nullptr) return prompt;
  std::vector<Point> points = ownerPoints(action);
  // A move is placed by its destination, whatever ownerPoints returns for it.
  if (const auto* move = std::get_if<AgentAction::MoveMouse>(&action.value)) points = {move->to};
  if (!points.empty()) {
    const auto window = windows->windowAt(points.front());
    return prompt + "\n\nLands in: " + (window ? windowText(*window) : std::string("no window (the bare desktop)"));
  }
  const auto window = windows->keyboardWindow();
  return prompt + "\n\nLands in: " + (window ? windowText(*window) : std::string("no window has the keyboard"));
}

}  // namespace orvane
