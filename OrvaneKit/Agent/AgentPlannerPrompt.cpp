/*
 * Builds the planners' prompts by joining and substituting text. System prompts start from
 * constants written for image pixels and have their coordinate sentence swapped for the convention
 * in use. Both user messages come from one helper and differ only in the closing reminder.
 */
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"

#include <algorithm>

#include "OrvaneKit/Agent/CoordinateWording.h"

namespace orvane {
namespace {

std::string goalAndWindows(const std::string& goal, const std::vector<WindowInfo>& windows,
                           std::string_view reminder) {
  std::string text = "Goal: " + goal + "\n";
  if (!windows.empty()) {
    text += "Candidate windows on screen:\n";
    // The first 12 windows in the caller's order are listed; with 30 windows, the last 18 are
    // dropped without a note.
    const std::size_t shown = std::min<std::size_t>(windows.size(), 12);
    for (std::size_t i = 0; i < shown; ++i) {
      text += "- " + windows[i].appName;
      // A window without a title is listed by its application name alone.
      if (windows[i].title) text += " — " + *windows[i].title;
      text += "\n";
    }
  }
  text += reminder;
  return text;
}

// `text` with its one `sentence` replaced by `replacement`.
std::string replacedSentence(std::string_view text, std::string_view sentence, const std::string& replacement) {
  std::string out(text);
  // When the sentence is not found, the text comes back unchanged and no error is raised. The
  // prompt constants must therefore contain the CoordinateWording sentence character for
  // character, or the model is told the wrong convention.
  if (const auto at = out.find(sentence); at != std::string::npos) out.replace(at, sentence.size(), replacement);
  return out;
}

}  // namespace

std::string AgentPlannerPrompt::systemFor(const ModelCoordinateSpace& space) {
  return replacedSentence(system, CoordinateWording::contractSentence(ModelCoordinateSpace::imagePixels()),
                          CoordinateWording::contractSentence(space));
}

std::string AgentPlannerPrompt::toolFirstSystemFor(const ModelCoordinateSpace& space) {
  return replacedSentence(toolFirstSystem, CoordinateWording::toolCallSentence(ModelCoordinateSpace::imagePixels()),
                          CoordinateWording::toolCallSentence(space));
}

std::string AgentPlannerPrompt::configuredSystemFor(const std::string& prompt, const ModelCoordinateSpace& space) {
  // Must precede the search below: the default states image pixels, so for another space it would
  // otherwise keep that sentence and gain a second, contradicting one.
  if (prompt == system) return systemFor(space);
  // Without this test an empty prompt would become two line feeds and the coordinate sentence.
  if (prompt.empty()) return prompt;
  const std::string sentence = CoordinateWording::contractSentence(space);
  // A prompt already stating this convention is left alone, so passing a result through again with
  // the same space adds nothing.
  if (prompt.find(sentence) != std::string::npos) return prompt;
  return prompt + "\n\n" + sentence;
}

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
  // Compared with true and false explicitly because the verdict may be absent; then neither line
  // is written and the model gets no claim about the effect.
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
