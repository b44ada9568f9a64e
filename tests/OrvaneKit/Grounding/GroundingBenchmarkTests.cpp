#include "OrvaneKit/Grounding/GroundingBenchmark.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

namespace orvane {
namespace {

using json = nlohmann::json;

// x 0.25 to 0.75, y 0.25 to 0.5 (exact in binary), centre (0.5, 0.375).
const Rect kBox{0.25, 0.25, 0.5, 0.25};

TEST(GroundingScorer, ScoresHitsAndDistancesAtTheEdges) {
  struct Row {
    const char* name;
    std::optional<Point> predicted;
    Rect target;
    GroundingScorer::Score expected;
  };
  const Row rows[] = {
      {"no prediction", std::nullopt, kBox, {false, 1.0}},
      {"the centre", Point{0.5, 0.375}, kBox, {true, 0.0}},
      {"the left edge is inside", Point{0.25, 0.375}, kBox, {true, 0.25}},
      {"the top edge is inside", Point{0.5, 0.25}, kBox, {true, 0.125}},
      {"the right edge is outside", Point{0.75, 0.375}, kBox, {false, 0.25}},
      {"the bottom edge is outside", Point{0.5, 0.5}, kBox, {false, 0.125}},
      {"a negative size is normalised first", Point{0.25, 0.375}, Rect(0.75, 0.5, -0.5, -0.25), {true, 0.25}},
      {"far away: capped at 1", Point{1, 1}, GroundingSuites::calibrationGrid()[0].target, {false, 1.0}},
      {"not a number: 1", Point{std::nan(""), 0.375}, kBox, {false, 1.0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto score = GroundingScorer::score(row.predicted, row.target);
    EXPECT_EQ(score.hit, row.expected.hit);
    EXPECT_NEAR(score.distance, row.expected.distance, 1e-12);
  }
}

GroundingCaseResult result(std::string id, bool hit, double distance, std::int64_t latency,
                           std::optional<Point> predicted = Point{0.5, 0.5}) {
  return {std::move(id), "Click the box.", predicted, hit, distance, latency, "click(0.5, 0.5)"};
}

TEST(GroundingScoreboard, AggregatesItsResults) {
  const GroundingScoreboard empty("m", {});
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.hits, 0);
  EXPECT_EQ(empty.accuracy, 0.0);
  EXPECT_EQ(empty.meanDistance, 1.0);
  EXPECT_EQ(empty.meanLatencyMs, 0);

  const GroundingScoreboard two("m", {result("a", true, 0.25, 10), result("b", false, 0.5, 11)});
  EXPECT_EQ(two.model, "m");
  EXPECT_EQ(two.total, 2);
  EXPECT_EQ(two.hits, 1);
  EXPECT_EQ(two.accuracy, 0.5);
  EXPECT_EQ(two.meanDistance, 0.375);
  EXPECT_EQ(two.meanLatencyMs, 10);  // 21 / 2, truncated
  EXPECT_EQ(two.results[1].caseID, "b");
}

TEST(GroundingBenchmarkJSON, RoundTripsWithItsKeysAndForms) {
  const GroundingCase c = GroundingSuites::calibrationGrid()[4];
  const json caseJSON = c.toJSON();
  EXPECT_EQ(caseJSON.at("id"), "grid-MC");
  ASSERT_EQ(caseJSON.at("target").size(), 2u);
  EXPECT_NEAR(caseJSON.at("target")[0][0].get<double>(), 0.42, 1e-12);
  EXPECT_NEAR(caseJSON.at("target")[1][1].get<double>(), 0.12, 1e-12);
  EXPECT_EQ(GroundingCase::fromJSON(caseJSON), c);

  const GroundingCaseResult pointed = result("a", true, 0.25, 10, Point{0.1, 0.2});
  EXPECT_EQ(pointed.toJSON().at("predicted"), json::array({0.1, 0.2}));
  const GroundingCaseResult silent = result("b", false, 1.0, 7, std::nullopt);
  EXPECT_FALSE(silent.toJSON().contains("predicted"));
  EXPECT_EQ(GroundingCaseResult::fromJSON(silent.toJSON()), silent);

  const GroundingScoreboard board("model-x", {pointed, silent});
  const json boardJSON = board.toJSON();
  for (const char* key : {"model", "total", "hits", "accuracy", "meanDistance", "meanLatencyMs", "results"}) {
    EXPECT_TRUE(boardJSON.contains(key)) << key;
  }
  EXPECT_EQ(GroundingScoreboard::fromJSON(boardJSON), board);
}

TEST(GroundingBenchmarkJSON, DecodingKeepsStoredAggregatesAndRequiresEveryOtherKey) {
  json stored = GroundingScoreboard("m", {result("a", true, 0.25, 10)}).toJSON();
  stored["hits"] = 7;
  stored["accuracy"] = 0.9;
  stored["meanLatencyMs"] = 123;
  const auto decoded = GroundingScoreboard::fromJSON(stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->hits, 7);
  EXPECT_EQ(decoded->accuracy, 0.9);
  EXPECT_EQ(decoded->meanLatencyMs, 123);
  EXPECT_EQ(decoded->results.size(), 1u);

  for (const char* key : {"model", "total", "hits", "accuracy", "meanDistance", "meanLatencyMs", "results"}) {
    json missing = stored;
    missing.erase(key);
    EXPECT_FALSE(GroundingScoreboard::fromJSON(missing)) << key;
  }
  const json resultJSON = result("a", true, 0.25, 10).toJSON();
  for (const char* key : {"caseID", "goal", "hit", "distance", "latencyMs", "action"}) {
    json missing = resultJSON;
    missing.erase(key);
    EXPECT_FALSE(GroundingCaseResult::fromJSON(missing)) << key;
  }
  json wrong = resultJSON;
  wrong["predicted"] = "here";
  EXPECT_FALSE(GroundingCaseResult::fromJSON(wrong));
  EXPECT_FALSE(GroundingCase::fromJSON(json{{"id", "x"}, {"goal", "g"}, {"target", {1, 2, 3, 4}}}));
}

TEST(GroundingSuites, TheCalibrationGridAndItsNames) {
  const auto grid = GroundingSuites::calibrationGrid();
  ASSERT_EQ(grid.size(), 9u);
  const char* ids[] = {"grid-TL", "grid-TC", "grid-TR", "grid-ML", "grid-MC",
                       "grid-MR", "grid-BL", "grid-BC", "grid-BR"};
  const double xs[] = {0.15, 0.5, 0.85}, ys[] = {0.12, 0.5, 0.88};
  for (std::size_t i = 0; i < grid.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(grid[i].id, ids[i]);
    EXPECT_EQ(grid[i].goal, "Click the single rectangular box on the screen.");
    EXPECT_NEAR(grid[i].center().x, xs[i % 3], 1e-12);
    EXPECT_NEAR(grid[i].center().y, ys[i / 3], 1e-12);
    EXPECT_NEAR(grid[i].target.size.width, 0.16, 1e-12);
    EXPECT_NEAR(grid[i].target.size.height, 0.12, 1e-12);
  }
  EXPECT_NEAR(grid[0].target.minX(), 0.07, 1e-12);
  EXPECT_NEAR(grid[0].target.maxY(), 0.18, 1e-12);

  for (const char* name : {"calibration", "grid", "calibrationGrid"}) {
    const auto named = GroundingSuites::named(name);
    ASSERT_TRUE(named) << name;
    EXPECT_EQ(*named, std::vector<GroundingCase>(grid.begin(), grid.end()));
  }
  for (const char* name : {"Calibration", "GRID", "calibration-grid", "calibrationgrid", " grid", ""}) {
    EXPECT_FALSE(GroundingSuites::named(name)) << name;
  }

  // Built once, whoever asks first.
  std::vector<const GroundingCase*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = GroundingSuites::calibrationGrid().data(); });
  for (auto& t : threads) t.join();
  for (const auto* data : seen) EXPECT_EQ(data, grid.data());
}

}  // namespace
}  // namespace orvane
