#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Actions/PlanningError.h"

namespace orvane {

// One action request as a model writes it in JSON, read leniently.
struct ComputerToolInput {
  std::string action;
  std::optional<std::vector<double>> coordinate;
  std::optional<std::vector<double>> startCoordinate;
  std::optional<std::string> text;
  std::optional<std::string> scrollDirection;
  std::optional<std::int64_t> scrollAmount;
  std::optional<double> duration;  // seconds
  std::optional<std::string> zone;
  std::optional<bool> pressEnter;

  // Fails only when "action" is missing or not a string, or the value is not an
  // object. Points may be number arrays or texts such as "(120, 340)"; a scroll
  // amount may be an integral number or an integer text; any other value of
  // the wrong type counts as absent.
  static std::expected<ComputerToolInput, PlanningError> fromJSON(const nlohmann::json& json);

  bool operator==(const ComputerToolInput&) const = default;
};

}  // namespace orvane
