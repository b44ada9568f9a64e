#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Actions/AgentObservation.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Image/CapturedImage.h"
#include "OrvaneKit/Inference/OutcomeFeedback.h"

namespace orvane {

// What an adapter is asked about: a window image to describe, or the agent's goal
// with its current screen. No equality and no serialised form.
struct InferenceObservation {
  struct Window {
    CapturedImage image;
  };
  struct Agent {
    std::string goal;
    AgentObservation observation;
    std::vector<WindowInfo> context;        // candidate windows on screen
    std::optional<OutcomeFeedback> outcome;  // of the previous action; absent when none
  };

  std::variant<Window, Agent> value;

  static InferenceObservation window(CapturedImage image) { return {Window{std::move(image)}}; }
  static InferenceObservation agent(std::string goal, AgentObservation observation, std::vector<WindowInfo> context,
                                    std::optional<OutcomeFeedback> outcome) {
    return {Agent{std::move(goal), std::move(observation), std::move(context), std::move(outcome)}};
  }
};

}  // namespace orvane
