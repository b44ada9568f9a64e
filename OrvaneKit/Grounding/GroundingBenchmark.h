#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Support/DecodeError.h"

// A kit for measuring how well a grounding model points at a described
// target: cases, a scorer for one prediction and a scoreboard for one model's
// run. All geometry is in unit screen space: x and y are fractions of the
// screen's width and height (0 at the left and top, 1 at the right and
// bottom), and distances are measured in it. Plain values.
namespace orvane {

// One target to point at. JSON: {"id", "goal", "target": [[x, y], [w, h]]}.
struct GroundingCase {
  std::string id;  // unique within a suite
  std::string goal;
  Rect target;

  Point center() const { return {target.midX(), target.midY()}; }

  nlohmann::json toJSON() const;
  static std::expected<GroundingCase, DecodeError> fromJSON(const nlohmann::json& json);
  bool operator==(const GroundingCase&) const = default;
};

// What a driver recorded for one case. "predicted" ([x, y]) is left out when
// the model gave no point, and may be missing when read; every other key is
// required.
struct GroundingCaseResult {
  std::string caseID;
  std::string goal;
  std::optional<Point> predicted;
  bool hit = false;
  double distance = 1.0;
  std::int64_t latencyMs = 0;
  std::string action;  // the model's answer as the driver recorded it

  nlohmann::json toJSON() const;
  static std::expected<GroundingCaseResult, DecodeError> fromJSON(const nlohmann::json& json);
  bool operator==(const GroundingCaseResult&) const = default;
};

// One model's run. The constructor computes the aggregates; a decoded
// scoreboard keeps the aggregates it was stored with.
struct GroundingScoreboard {
  std::string model;
  std::int64_t total = 0;
  std::int64_t hits = 0;
  double accuracy = 0.0;
  double meanDistance = 1.0;
  std::int64_t meanLatencyMs = 0;
  std::vector<GroundingCaseResult> results;

  GroundingScoreboard() = default;
  GroundingScoreboard(std::string model, std::vector<GroundingCaseResult> results);

  nlohmann::json toJSON() const;
  static std::expected<GroundingScoreboard, DecodeError> fromJSON(const nlohmann::json& json);
  bool operator==(const GroundingScoreboard&) const = default;
};

struct GroundingScorer {
  GroundingScorer() = delete;

  struct Score {
    bool hit = false;
    double distance = 1.0;
    bool operator==(const Score&) const = default;
  };

  // Without a point: a miss at distance 1. A hit is the target containing the
  // point (left and top edges inside, right and bottom edges outside); the
  // distance is from the point to the target's centre, capped at 1.
  static Score score(std::optional<Point> predicted, const Rect& target);
};

struct GroundingSuites {
  GroundingSuites() = delete;

  // Nine boxes 0.16 wide and 0.12 high centred on a 3 × 3 grid (centres x
  // 0.15, 0.5, 0.85 and y 0.12, 0.5, 0.88), row by row: "grid-TL" … "grid-BR".
  // Built once, on first use.
  static std::span<const GroundingCase> calibrationGrid();

  // "calibration", "grid" and "calibrationGrid" (exactly) name the grid; any
  // other name gives nothing.
  static std::optional<std::vector<GroundingCase>> named(std::string_view name);
};

}  // namespace orvane
