#include "OrvaneKit/Grounding/GroundingBenchmark.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

using json = nlohmann::json;

template <class T>
using Decoded = std::expected<T, DecodeError>;

Decoded<const json*> field(const json& object, const char* type, const char* key) {
  if (!object.is_object()) return std::unexpected(DecodeError::typeMismatch(std::string(type) + ": expected an object"));
  auto found = object.find(key);
  if (found == object.end()) {
    return std::unexpected(DecodeError::keyNotFound(std::string(type) + ": missing \"" + key + "\""));
  }
  if (found->is_null()) {
    return std::unexpected(DecodeError::valueNotFound(std::string(type) + ": \"" + key + "\" is null"));
  }
  return &*found;
}

DecodeError mismatch(const char* type, const char* key, const char* expected) {
  return DecodeError::typeMismatch(std::string(type) + ": \"" + key + "\": expected " + expected);
}

Decoded<std::string> readString(const json& object, const char* type, const char* key) {
  auto value = field(object, type, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(mismatch(type, key, "a string"));
  return (*value)->get<std::string>();
}

Decoded<double> readDouble(const json& object, const char* type, const char* key) {
  auto value = field(object, type, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_number()) return std::unexpected(mismatch(type, key, "a number"));
  return (*value)->get<double>();
}

Decoded<std::int64_t> readInteger(const json& object, const char* type, const char* key) {
  auto value = field(object, type, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_number_integer()) return std::unexpected(mismatch(type, key, "an integer"));
  if ((*value)->is_number_unsigned() && (*value)->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    return std::unexpected(mismatch(type, key, "a 64-bit integer"));
  }
  return (*value)->get<std::int64_t>();
}

Decoded<bool> readBool(const json& object, const char* type, const char* key) {
  auto value = field(object, type, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(mismatch(type, key, "a Boolean"));
  return (*value)->get<bool>();
}

// [x, y]
json pointJSON(Point p) { return json::array({p.x, p.y}); }
std::optional<Point> pointFrom(const json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  return Point{value[0].get<double>(), value[1].get<double>()};
}

// [[x, y], [width, height]]
json rectJSON(const Rect& r) {
  return json::array({json::array({r.origin.x, r.origin.y}), json::array({r.size.width, r.size.height})});
}
std::optional<Rect> rectFrom(const json& value) {
  if (!value.is_array() || value.size() != 2) return std::nullopt;
  auto origin = pointFrom(value[0]);
  auto size = pointFrom(value[1]);
  if (!origin || !size) return std::nullopt;
  return Rect(origin->x, origin->y, size->x, size->y);
}

}  // namespace

json GroundingCase::toJSON() const { return json{{"id", id}, {"goal", goal}, {"target", rectJSON(target)}}; }

Decoded<GroundingCase> GroundingCase::fromJSON(const json& j) {
  constexpr const char* type = "GroundingCase";
  auto id = readString(j, type, "id");
  if (!id) return std::unexpected(id.error());
  auto goal = readString(j, type, "goal");
  if (!goal) return std::unexpected(goal.error());
  auto target = field(j, type, "target");
  if (!target) return std::unexpected(target.error());
  auto rect = rectFrom(**target);
  if (!rect) return std::unexpected(mismatch(type, "target", "[[x, y], [width, height]]"));
  return GroundingCase{std::move(*id), std::move(*goal), *rect};
}

json GroundingCaseResult::toJSON() const {
  json out{{"caseID", caseID}, {"goal", goal},           {"hit", hit},
           {"distance", distance}, {"latencyMs", latencyMs}, {"action", action}};
  if (predicted) out["predicted"] = pointJSON(*predicted);
  return out;
}

Decoded<GroundingCaseResult> GroundingCaseResult::fromJSON(const json& j) {
  constexpr const char* type = "GroundingCaseResult";
  GroundingCaseResult r;
  auto caseID = readString(j, type, "caseID");
  if (!caseID) return std::unexpected(caseID.error());
  r.caseID = std::move(*caseID);
  auto goal = readString(j, type, "goal");
  if (!goal) return std::unexpected(goal.error());
  r.goal = std::move(*goal);
  if (auto found = j.find("predicted"); found != j.end() && !found->is_null()) {
    auto point = pointFrom(*found);
    if (!point) return std::unexpected(mismatch(type, "predicted", "[x, y]"));
    r.predicted = *point;
  }
  auto hit = readBool(j, type, "hit");
  if (!hit) return std::unexpected(hit.error());
  r.hit = *hit;
  auto distance = readDouble(j, type, "distance");
  if (!distance) return std::unexpected(distance.error());
  r.distance = *distance;
  auto latency = readInteger(j, type, "latencyMs");
  if (!latency) return std::unexpected(latency.error());
  r.latencyMs = *latency;
  auto action = readString(j, type, "action");
  if (!action) return std::unexpected(action.error());
  r.action = std::move(*action);
  return r;
}

GroundingScoreboard::GroundingScoreboard(std::string model, std::vector<GroundingCaseResult> results)
    : model(std::move(model)), total(static_cast<std::int64_t>(results.size())), results(std::move(results)) {
  if (this->results.empty()) return;  // hits 0, accuracy 0, meanDistance 1, meanLatencyMs 0
  double distanceSum = 0;
  std::int64_t latencySum = 0;
  for (const auto& result : this->results) {
    if (result.hit) ++hits;
    distanceSum += result.distance;
    latencySum += result.latencyMs;
  }
  accuracy = double(hits) / double(total);
  meanDistance = distanceSum / double(total);
  meanLatencyMs = latencySum / total;
}

json GroundingScoreboard::toJSON() const {
  json list = json::array();
  for (const auto& result : results) list.push_back(result.toJSON());
  return json{{"model", model},         {"total", total},
              {"hits", hits},           {"accuracy", accuracy},
              {"meanDistance", meanDistance}, {"meanLatencyMs", meanLatencyMs},
              {"results", std::move(list)}};
}

Decoded<GroundingScoreboard> GroundingScoreboard::fromJSON(const json& j) {
  constexpr const char* type = "GroundingScoreboard";
  GroundingScoreboard s;
  auto model = readString(j, type, "model");
  if (!model) return std::unexpected(model.error());
  s.model = std::move(*model);
  auto total = readInteger(j, type, "total");
  if (!total) return std::unexpected(total.error());
  s.total = *total;
  auto hits = readInteger(j, type, "hits");
  if (!hits) return std::unexpected(hits.error());
  s.hits = *hits;
  auto accuracy = readDouble(j, type, "accuracy");
  if (!accuracy) return std::unexpected(accuracy.error());
  s.accuracy = *accuracy;
  auto meanDistance = readDouble(j, type, "meanDistance");
  if (!meanDistance) return std::unexpected(meanDistance.error());
  s.meanDistance = *meanDistance;
  auto meanLatency = readInteger(j, type, "meanLatencyMs");
  if (!meanLatency) return std::unexpected(meanLatency.error());
  s.meanLatencyMs = *meanLatency;
  auto results = field(j, type, "results");
  if (!results) return std::unexpected(results.error());
  if (!(*results)->is_array()) return std::unexpected(mismatch(type, "results", "an array"));
  for (const auto& item : **results) {
    auto result = GroundingCaseResult::fromJSON(item);
    if (!result) return std::unexpected(result.error());
    s.results.push_back(std::move(*result));
  }
  return s;
}

GroundingScorer::Score GroundingScorer::score(std::optional<Point> predicted, const Rect& target) {
  if (!predicted) return {false, 1.0};
  const bool hit = target.contains(*predicted);
  const double distance = std::hypot(predicted->x - target.midX(), predicted->y - target.midY());
  // Not less than 1, or not a number: 1.
  return {hit, distance < 1.0 ? distance : 1.0};
}

std::span<const GroundingCase> GroundingSuites::calibrationGrid() {
  static const std::vector<GroundingCase> grid = [] {
    constexpr std::pair<char, double> rows[] = {{'T', 0.12}, {'M', 0.5}, {'B', 0.88}};
    constexpr std::pair<char, double> columns[] = {{'L', 0.15}, {'C', 0.5}, {'R', 0.85}};
    std::vector<GroundingCase> cases;
    for (const auto& [rowLetter, y] : rows) {
      for (const auto& [columnLetter, x] : columns) {
        cases.push_back({std::string("grid-") + rowLetter + columnLetter,
                         "Click the single rectangular box on the screen.", Rect(x - 0.08, y - 0.06, 0.16, 0.12)});
      }
    }
    return cases;
  }();
  return grid;
}

std::optional<std::vector<GroundingCase>> GroundingSuites::named(std::string_view name) {
  if (name == "calibration" || name == "grid" || name == "calibrationGrid") {
    const auto grid = calibrationGrid();
    return std::vector<GroundingCase>(grid.begin(), grid.end());
  }
  return std::nullopt;
}

}  // namespace orvane
