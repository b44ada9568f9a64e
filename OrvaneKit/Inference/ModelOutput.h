#pragma once

#include <variant>
#include <vector>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Inference/BoundingBox.h"
#include "OrvaneKit/WindowSearch/WindowDescription.h"

namespace orvane {

// What one turn produced. Equal when the same case with equal payloads; lists
// compare element by element in order.
struct ModelOutput {
  struct Text {
    WindowDescription description;
    bool operator==(const Text&) const = default;
  };
  struct Actions {
    std::vector<AgentAction> actions;  // in the order they are to be carried out
    bool operator==(const Actions&) const = default;
  };
  struct Regions {
    std::vector<BoundingBox> regions;
    bool operator==(const Regions&) const = default;
  };
  struct Mixed {
    WindowDescription data;
    std::vector<AgentAction> actions;
    bool operator==(const Mixed&) const = default;
  };

  std::variant<Text, Actions, Regions, Mixed> value;

  static ModelOutput text(WindowDescription description) { return {Text{std::move(description)}}; }
  static ModelOutput actions(std::vector<AgentAction> actions) { return {Actions{std::move(actions)}}; }
  static ModelOutput regions(std::vector<BoundingBox> regions) { return {Regions{std::move(regions)}}; }
  static ModelOutput mixed(WindowDescription data, std::vector<AgentAction> actions) {
    return {Mixed{std::move(data), std::move(actions)}};
  }

  bool operator==(const ModelOutput&) const = default;
};

}  // namespace orvane
