/*
 * Checks how a described target becomes a desktop point and how plans are made from it, with
 * scripted fakes in place of models. CoarseToFineLocator asks for a tile, crops to it, repeats
 * within its budget, then asks for a point and maps it back through the crops.
 * LocateAnythingLocator makes one detector call and takes the centre of the best box.
 * GroundedPlanner turns a typed intent plus a located point into actions, and DeliberatingPlanner
 * samples a base planner several times and takes a vote. The fakes record their calls, so the
 * tests check order and number of questions as well as results.
 */
#include "OrvaneKit/Agent/DeliberatingPlanner.h"
#include "OrvaneKit/Agent/GroundedPlanner.h"
#include "OrvaneKit/Agent/LocateAnythingGrounding.h"
#include "OrvaneKit/Agent/RegionLocating.h"

#include <gtest/gtest.h>

#include <deque>

#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/FakeAgentSeams.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

const std::vector<std::uint8_t> kImage{1, 2, 3};

// The display starts at the origin with scale 1, so image pixels and desktop points are the same
// numbers in the tests using it.
AgentObservation screenshot(Size pixels = {1920, 1080}) {
  return {kImage, pixels, {{0, 0}, {pixels.width, pixels.height}}, 1, std::nullopt};
}

// A model answering tile questions from a script and the final question with a fixed point.
class ScriptedRegionVLM final : public RegionVLM {
public:
  std::deque<std::int64_t> tiles;
  std::optional<Point> point;
  std::vector<std::string> questions;
  std::vector<std::vector<std::uint8_t>> images;
  // Answers come off the front of the script; once it is empty the answer is tile 1, so a locator
  // that zooms more often than planned shows up in the recorded questions.
  std::int64_t chooseTile(std::span<const std::uint8_t> image, std::int64_t grid, const std::string&,
                          std::stop_token) override {
    questions.push_back("chooseTile " + std::to_string(grid));
    images.emplace_back(image.begin(), image.end());
    if (tiles.empty()) return 1;
    const auto t = tiles.front();
    tiles.pop_front();
    return t;
  }
  std::optional<Point> locatePoint(std::span<const std::uint8_t> image, const std::string&, std::stop_token) override {
    questions.push_back("locatePoint");
    images.emplace_back(image.begin(), image.end());
    return point;
  }
};

// Crops by recording the region; the n-th crop's bytes are {n}; failing crops by index.
class RecordingTiler final : public TileImaging {
public:
  std::vector<Rect> regions;
  std::set<std::size_t> failAt;
  std::optional<CroppedImage> crop(std::span<const std::uint8_t>, Rect region, double targetLongSide,
                                   std::stop_token) override {
    const std::size_t n = regions.size();
    // Recorded before the failure check, so a crop that fails still counts in regions.
    regions.push_back(region);
    if (failAt.contains(n)) return std::nullopt;
    const double upscale = targetLongSide / std::max(region.size.width, region.size.height);
    // The bytes are 100 plus the crop's index, which lets a test tell which crop an image came
    // from: {101} is the second. The transform uses the same factor as the size, so points in the
    // enlarged crop map back exactly.
    return CroppedImage{{static_cast<std::uint8_t>(100 + n)},
                        {region.size.width * upscale, region.size.height * upscale},
                        PixelTransform::crop(region, upscale, "crop")};
  }
};

struct LocatorHarness {
  std::shared_ptr<ScriptedRegionVLM> vlm = std::make_shared<ScriptedRegionVLM>();
  std::shared_ptr<RecordingTiler> tiler = std::make_shared<RecordingTiler>();
  std::vector<LocateStep> steps;
  // The callback holds this, so a harness must stay where it was built and not be copied or moved.
  // The fakes and steps are declared first because members are initialised in that order.
  CoarseToFineLocator locator{vlm, tiler, 2, [this](const LocateStep& s) { steps.push_back(s); }};
};

TEST(CoarseToFineLocator, DefaultBudgetOnAFullDisplay) {
  LocatorHarness h;
  // Tile 4 of a 2 × 2 grid is the bottom right quarter, tile 1 the top left one.
  h.vlm->tiles = {4, 1};
  h.vlm->point = Point{960, 540};
  const auto found = h.locator.locate("Save", screenshot(), LocateBudget::defaultValue(), {});
  EXPECT_EQ(h.vlm->questions, (std::vector<std::string>{"chooseTile 2", "chooseTile 2", "locatePoint"}));
  ASSERT_EQ(h.tiler->regions.size(), 2u);
  EXPECT_EQ(h.tiler->regions[0], (Rect{{960, 540}, {960, 540}}));
  // The second crop is of the enlarged first crop, back at 1920 × 1080.
  EXPECT_EQ(h.tiler->regions[1], (Rect{{0, 0}, {960, 540}}));
  // The final question goes to the second crop, not to the full screenshot.
  EXPECT_EQ(h.vlm->images.back(), std::vector<std::uint8_t>{101});
  // For y, 540 in the last crop is 270 in the first one, enlarged twice, and 540 + 270 / 2 = 675
  // on the screen.
  ASSERT_TRUE(found);
  // 960 in the 1/16 crop: 480 in the first crop, 960 + 240 = 1200 on the screen.
  EXPECT_EQ(found->desktopPoint, (Point{1200, 675}));
  EXPECT_EQ(found->confidence, 1.0);
  ASSERT_EQ(h.steps.size(), 3u);
  // Reported steps carry a level counted from 0, the chosen tile and its region; the last one
  // carries the point already mapped to the desktop.
  EXPECT_EQ(h.steps[0], (LocateStep{LocateStep::Zoomed{0, 4, {{960, 540}, {960, 540}}}}));
  EXPECT_EQ(h.steps[2], (LocateStep{LocateStep::Pinpointed{{1200, 675}}}));
}

// One call is always kept for the final question, so a budget of one call never zooms and two
// calls allow one zoom. Tile 0 means not visible and ends the search, while a tile beyond the grid
// or a failed crop stops zooming and asks for the point in the image reached so far.
TEST(CoarseToFineLocator, BudgetsAndFailures) {
  struct Row {
    std::string name;
    AgentObservation observation;
    LocateBudget budget;
    std::deque<std::int64_t> tiles;
    std::set<std::size_t> failCrops;
    std::optional<Point> point;
    std::vector<std::string> questions;
    std::size_t crops;
    std::optional<Point> result;
    std::optional<LocateStep> lastStep;
  };
  // Without image bytes the locator gives up before asking anything or reporting a step.
  AgentObservation noImage = screenshot();
  noImage.imageData.reset();
  // The same desktop point comes from (100, 100) on the whole screenshot and from (200, 200) in a
  // top left crop enlarged twice.
  const LocateStep pinCentre{LocateStep::Pinpointed{{100, 100}}};
  const Row rows[] = {
      {"no image", noImage, LocateBudget::defaultValue(), {}, {}, Point{1, 1}, {}, 0, std::nullopt, std::nullopt},
      {"depth 0", screenshot(), LocateBudget::make(0, 6, 96), {}, {}, Point{100, 100}, {"locatePoint"}, 0, Point{100, 100},
       pinCentre},
      {"one call", screenshot(), LocateBudget::make(2, 1, 96), {}, {}, Point{100, 100}, {"locatePoint"}, 0, Point{100, 100},
       pinCentre},
      {"two calls", screenshot(), LocateBudget::make(2, 2, 96), {1}, {}, Point{200, 200},
       {"chooseTile 2", "locatePoint"}, 1, Point{100, 100}, pinCentre},
      {"not visible at the first level", screenshot(), LocateBudget::defaultValue(), {0}, {}, Point{1, 1},
       {"chooseTile 2"}, 0, std::nullopt, LocateStep{LocateStep::NotVisible{0}}},
      {"tile beyond the grid", screenshot(), LocateBudget::defaultValue(), {5}, {}, Point{100, 100},
       {"chooseTile 2", "locatePoint"}, 0, Point{100, 100}, pinCentre},
      {"crop fails at level 1", screenshot(), LocateBudget::defaultValue(), {1, 1}, {1}, Point{200, 200},
       {"chooseTile 2", "chooseTile 2", "locatePoint"}, 2, Point{100, 100}, pinCentre},
      {"small screenshot is never zoomed", screenshot({150, 150}), LocateBudget::defaultValue(), {}, {}, Point{150, 150},
       {"locatePoint"}, 0, Point{150, 150}, LocateStep{LocateStep::Pinpointed{{150, 150}}}},
      {"a hair off the edge", screenshot({150, 150}), LocateBudget::defaultValue(), {}, {}, Point{150.001, 150},
       {"locatePoint"}, 0, std::nullopt, LocateStep{LocateStep::NotVisible{-1}}},
      {"final answer missing", screenshot(), LocateBudget::make(0, 6, 96), {}, {}, std::nullopt, {"locatePoint"}, 0,
       std::nullopt, std::nullopt},
  };
  // In the small screenshot a tile would be 150 / 2 = 75 wide, under the minimum of 96, so no tile
  // is asked for. There x = 150 is still on the display and 150.001 is not; that miss is reported
  // at level -1.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LocatorHarness h;
    h.vlm->tiles = row.tiles;
    h.vlm->point = row.point;
    h.tiler->failAt = row.failCrops;
    EXPECT_EQ(h.locator.locate("x", row.observation, row.budget, {}),
              row.result ? std::optional(LocatedPoint{*row.result, 1.0}) : std::nullopt);
    EXPECT_EQ(h.vlm->questions, row.questions);
    EXPECT_EQ(h.tiler->regions.size(), row.crops);
    // An empty lastStep stands for no report at all, which also covers a model that gives no final
    // point.
    if (row.lastStep) {
      ASSERT_FALSE(h.steps.empty());
      EXPECT_EQ(h.steps.back(), *row.lastStep);
    } else {
      EXPECT_TRUE(h.steps.empty());
    }
  }
}

TEST(CoarseToFineLocator, ValuesAndTiling) {
  // The depth is raised to at least 0, the calls and the tile size to at least 1.
  EXPECT_EQ(LocateBudget::make(-3, 0, 0), LocateBudget::make(0, 1, 1));
  // NaN fails ordinary comparisons, so it has its own check; it too ends as 1.
  EXPECT_EQ(LocateBudget::make(1, 1, std::nan("")).minTileSize, 1.0);
  EXPECT_EQ(LocateBudget::defaultValue(), LocateBudget::make(2, 6, 96));
  // Grids below 2 become 2, since a 1 × 1 grid would pick the whole image again and never narrow
  // the search.
  for (auto [given, stored] : {std::pair{0, 2}, {1, 2}, {2, 2}, {3, 3}}) {
    EXPECT_EQ(CoarseToFineLocator(nullptr, nullptr, given).grid(), stored);
  }
  const auto tiles = ImageTiling::tiles({300, 150}, 3);
  ASSERT_EQ(tiles.size(), 9u);
  // Tiles are numbered from 1, row by row: index 4 is tile 5, the middle one, at (300 / 3, 150 /
  // 3).
  EXPECT_EQ(tiles[4], (ImageTiling::Tile{5, {{100, 50}, {100, 50}}}));
  EXPECT_EQ(tiles[8], (ImageTiling::Tile{9, {{200, 100}, {100, 50}}}));
  EXPECT_TRUE(ImageTiling::tiles({300, 150}, 0).empty());
  EXPECT_TRUE(ImageTiling::tiles({0, 150}, 2).empty());
}

// A detector answering from a script, counting its calls.
class ScriptedRunner final : public LocateAnythingRunning {
public:
  LocateAnythingResult reply = std::vector<LocateAnythingDetection>{};
  std::vector<std::string> prompts;
  int sweeps = 0;
  using LocateAnythingRunning::detect;
  // Overriding one detect would hide other overloads of that name in the base class; the
  // using-declaration above keeps them callable.
  LocateAnythingResult detect(std::span<const std::uint8_t>, const LocateAnythingRequest& request,
                              std::stop_token) override {
    prompts.push_back(request.prompt());
    return reply;
  }
  void unloadIdleContext(const ModelLifecyclePolicy&, std::chrono::system_clock::time_point) override { ++sweeps; }
};

// A label matches when it contains the target or is contained in it, ignoring case for accented
// letters too. When no label matches, the first detection is taken, so there is a result whenever
// the list has an entry.
TEST(LocateAnythingLocator, LabelChoice) {
  using D = LocateAnythingDetection;
  const Rect box{{0, 0}, {10, 10}};
  struct Row {
    std::string target;
    std::vector<D> detections;
    std::optional<std::string> chosen;
  };
  const Row rows[] = {
      {"Save", {D{"Cancel", box}, D{"Save button", box}}, "Save button"},
      {"save changes button", {D{"Cancel", box}, D{"save changes", box}}, "save changes"},
      {"Close", {D{"Cancel", box}, D{std::nullopt, box}}, "Cancel"},
      {"OK", {D{"", box}, D{"Other", box}}, ""},
      {"ÉDITER", {D{"x", box}, D{"éditer le texte", box}}, "éditer le texte"},
  };
  for (const Row& row : rows) {
    const auto best = LocateAnythingLocator::bestDetection(row.detections, row.target);
    ASSERT_TRUE(best) << row.target;
    EXPECT_EQ(best->label, row.chosen) << row.target;
  }
  EXPECT_EQ(LocateAnythingLocator::bestDetection({}, "x"), std::nullopt);
}

TEST(LocateAnythingLocator, MappingAndFailures) {
  auto runner = std::make_shared<ScriptedRunner>();
  std::vector<LocateStep> steps;
  LocateAnythingLocator locator(runner, [&](const LocateStep& s) { steps.push_back(s); });
  // The same display as the worked example of the coordinate tests, so the same expected point can
  // be used.
  const AgentObservation retina{kImage, {3024, 1964}, {{1440, 0}, {1512, 982}}, 2, std::nullopt};
  // The box centre is 400 + 200 / 2 = 500 on a 1000 × 1000 grid, which is the middle of the
  // display.
  runner->reply = std::vector<LocateAnythingDetection>{{"OK", {{400, 400}, {200, 200}}}};
  const auto a = locator.locate("OK", retina, LocateBudget::defaultValue(), {});
  const auto b = locator.locate("OK", retina, LocateBudget::make(0, 1, 1), {});
  ASSERT_TRUE(a);
  // One detector call does the whole job, so the default budget and the smallest one give the same
  // answer.
  EXPECT_EQ(a, b);
  EXPECT_NEAR(a->desktopPoint.x, 2196, 1e-9);
  EXPECT_NEAR(a->desktopPoint.y, 491, 1e-9);
  EXPECT_EQ(runner->prompts.front(), "Locate all the instances that match the following description: OK.");
  steps.clear();
  // Off the display.
  runner->reply = std::vector<LocateAnythingDetection>{{"OK", {{1000, 1000}, {200, 200}}}};
  // The centre is 1000 + 100 = 1100, past the grid's end of 1000, and is refused instead of being
  // moved to the edge.
  EXPECT_EQ(locator.locate("OK", retina, {}, {}), std::nullopt);
  EXPECT_EQ(steps, std::vector<LocateStep>{{LocateStep::NotVisible{0}}});
  // Nothing found.
  runner->reply = std::vector<LocateAnythingDetection>{};
  EXPECT_EQ(locator.locate("OK", retina, {}, {}), std::nullopt);
  // A detector failure: one error line.
  runner->reply = std::unexpected(LocateAnythingNativeError::inferenceFailed("boom"));
  test::LogCapture log;
  EXPECT_EQ(locator.locate("OK", retina, {}, {}), std::nullopt);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "LocateAnything detect failed: LocateAnything inference failed: boom");
  EXPECT_EQ(log.records()[0].level, spdlog::level::err);
  // Steps were cleared after the hit, so these are three misses: off the display, nothing found
  // and a detector failure, with one report for each.
  EXPECT_EQ(steps.size(), 3u);
  // No image: no question and no report.
  AgentObservation blind = retina;
  blind.imageData.reset();
  const auto asked = runner->prompts.size();
  EXPECT_EQ(locator.locate("OK", blind, {}, {}), std::nullopt);
  EXPECT_EQ(runner->prompts.size(), asked);
  EXPECT_EQ(steps.size(), 3u);
  // The locator owns no model itself; the sweep is handed on to the runner that does the work.
  locator.idleSweep(ModelLifecyclePolicy::defaultValue(), std::chrono::system_clock::now());
  EXPECT_EQ(runner->sweeps, 1);
}

class ScriptedTyper final : public ActionTyping {
public:
  std::optional<GroundedIntent> intent;
  std::optional<GroundedIntent> decide(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                       std::stop_token) override {
    return intent;
  }
};

class FixedLocator final : public RegionLocating {
public:
  // Left empty, this makes every target not found.
  std::optional<Point> point;
  int calls = 0;
  // Set when a test needs the order of sweeps; the string must outlive the locator's use of it.
  std::vector<std::string>* log = nullptr;
  std::optional<LocatedPoint> locate(const std::string&, const AgentObservation&, const LocateBudget&,
                                     std::stop_token) override {
    ++calls;
    if (!point) return std::nullopt;
    return LocatedPoint{*point, 1};
  }
  void idleSweep(const ModelLifecyclePolicy&, std::chrono::system_clock::time_point) override {
    if (log) log->push_back("locator");
  }
};

GroundedIntent intent(GroundedIntent::Kind kind, std::string target, std::optional<std::string> text = std::nullopt,
                      std::optional<std::string> reason = std::nullopt,
                      std::optional<ScrollDirection> direction = std::nullopt,
                      std::optional<std::int64_t> amount = std::nullopt) {
  return {kind, std::move(target), std::move(text), std::move(reason), direction, amount};
}

// A missing intent gives an empty plan. A missing target gives one done action marked as failed,
// with the target quoted unchanged, spaces included. A scroll without a direction goes down, and
// without an amount goes 3; given amounts are held within 1 to 50, so 0 and -4 become 1 and 80
// becomes 50.
TEST(GroundedPlanner, Table) {
  using K = GroundedIntent::Kind;
  const Point p{400, 300};
  struct Row {
    std::optional<GroundedIntent> intent;
    std::optional<Point> found;
    std::vector<AgentAction> expected;
  };
  const Row rows[] = {
      {std::nullopt, p, {}},
      {intent(K::click, "Save"), p, {AgentAction::click(p)}},
      {intent(K::click, "Save"), std::nullopt, {AgentAction::done("target not found: Save", false)}},
      {intent(K::doubleClick, "file"), p, {AgentAction::doubleClick(p)}},
      {intent(K::doubleClick, "file"), std::nullopt, {AgentAction::done("target not found: file", false)}},
      {intent(K::rightClick, "file"), p, {AgentAction::click(p, MouseButton::right)}},
      {intent(K::type, "field"), p, {AgentAction::click(p), AgentAction::typeText("")}},
      {intent(K::type, "field", "hi"), p, {AgentAction::click(p), AgentAction::typeText("hi")}},
      {intent(K::type, " field "), std::nullopt, {AgentAction::done("type target not found:  field ", false)}},
      {intent(K::scroll, "list"), p, {AgentAction::scroll(p, ScrollDirection::down, 3)}},
      {intent(K::scroll, "list", std::nullopt, std::nullopt, ScrollDirection::up, 0), p, {AgentAction::scroll(p, ScrollDirection::up, 1)}},
      {intent(K::scroll, "list", std::nullopt, std::nullopt, std::nullopt, -4), p, {AgentAction::scroll(p, ScrollDirection::down, 1)}},
      {intent(K::scroll, "list", std::nullopt, std::nullopt, std::nullopt, 80), p, {AgentAction::scroll(p, ScrollDirection::down, 50)}},
      {intent(K::scroll, "list"), std::nullopt, {AgentAction::done("scroll target not found: list", false)}},
      {intent(K::done, "", std::nullopt, "finished"), std::nullopt, {AgentAction::done("finished")}},
      {intent(K::done, ""), p, {AgentAction::done("complete")}},
  };
  for (const Row& row : rows) {
    auto typer = std::make_shared<ScriptedTyper>();
    auto locator = std::make_shared<FixedLocator>();
    typer->intent = row.intent;
    locator->point = row.found;
    GroundedPlanner planner(typer, locator, LocateBudget::defaultValue());
    const OutcomeFeedback outcome{"x", false, "n", std::nullopt, std::nullopt};
    // The outcome of the previous step is passed in every row and the plans come out as the intent
    // alone dictates.
    EXPECT_EQ(*planner.plan("g", screenshot(), {}, outcome, {}), row.expected);
    // An intent that only ends the run needs no point, so the locator must not be asked.
    if (row.intent && row.intent->kind == K::done) {
      EXPECT_EQ(locator->calls, 0);
    }
  }
  EXPECT_EQ(fromString<GroundedIntent::Kind>("rightClick"), K::rightClick);
  // Names are matched with their exact case.
  EXPECT_EQ(fromString<GroundedIntent::Kind>("RightClick"), std::nullopt);
}

TEST(GroundedPlanner, IdleSweepOrder) {
  std::vector<std::string> order;
  auto locator = std::make_shared<FixedLocator>();
  locator->log = &order;
  GroundedPlanner with(std::make_shared<ScriptedTyper>(), locator, {},
                       [&](const ModelLifecyclePolicy&, std::chrono::system_clock::time_point) { order.push_back("extra"); });
  with.idleSweep(ModelLifecyclePolicy::defaultValue(), {});
  GroundedPlanner without(std::make_shared<ScriptedTyper>(), locator, {});
  without.idleSweep(ModelLifecyclePolicy::defaultValue(), {});
  // The first planner runs its extra hook before the locator's sweep; the second has no hook and
  // adds the last entry alone.
  EXPECT_EQ(order, (std::vector<std::string>{"extra", "locator", "locator"}));
}

TEST(GroundedPlanner, NotFoundEndsTheRunAsAFailure) {
  auto typer = std::make_shared<ScriptedTyper>();
  typer->intent = intent(GroundedIntent::Kind::click, "OK");
  auto executor = std::make_shared<RecordingActionExecutor>();
  // The policy lets the planned click through without asking, so the failed result can come from
  // the missing target and not from the gate.
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::never;
  policy.allowedBundleIDs = {"app"};
  ComputerUseAgent agent({std::make_shared<GroundedPlanner>(typer, std::make_shared<FixedLocator>(), LocateBudget{}),
                          executor, std::make_shared<DefaultSafetyGate>(policy),
                          std::make_shared<FixedScreenObserver>(screenshot()), std::make_shared<FixedFrontmostApp>("app"),
                          std::make_shared<FixedConfirmer>(true), std::make_shared<NoActionVerification>(),
                          std::make_shared<NoSettle>(), {}, {}, {}, {}});
  const auto results = agent.run("g", {}, 100, {});
  // The run stops at the first done action, with one result marked as not successful, and nothing
  // reaches the executor.
  EXPECT_EQ(results, std::vector<ActionResult>{(ActionResult{false, false, "done — target not found: OK"})});
  EXPECT_TRUE(executor->recorded().empty());
}

// A base planner answering per call from a script.
class SampledPlanner final : public ActionPlanning {
public:
  std::deque<PlanResult> script;
  int calls = 0;
  std::vector<std::string> lifecycle;
  using ActionPlanning::plan;
  // Takes the next scripted result, failures included; an exhausted script gives an empty plan,
  // and the call count exposes the extra sample.
  PlanResult plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&, std::stop_token) override {
    ++calls;
    if (script.empty()) return std::vector<AgentAction>{};
    PlanResult next = script.front();
    script.pop_front();
    return next;
  }
  void beginGoal(const std::string& g) override { lifecycle.push_back("begin " + g); }
  void endGoal() override { lifecycle.push_back("end"); }
};

// Plans are grouped by their first action, and the earliest plan of the winning group is returned
// whole: for A, then B A, then B, that is B A. A tie goes to the earliest sample. Empty plans lose
// to a non-empty one even when they are more, as two empties and a C give C.
TEST(DeliberatingPlanner, Votes) {
  const AgentAction a = AgentAction::click({1, 1}), b = AgentAction::click({2, 2}), c = AgentAction::click({3, 3});
  // Used both as a sample and as the expected result: when all samples fail, the last failure is
  // the one returned.
  const PlanResult fail = std::unexpected(InferenceFailure(PlanningError::malformedToolOutput("x")));
  using Plan = std::vector<AgentAction>;
  using Steps = std::vector<DeliberationStep>;
  auto proposed = [](std::int64_t i, std::string s) { return DeliberationStep{DeliberationStep::Proposed{i, std::move(s)}}; };
  // The number is the count of samples that succeeded, so one failure out of two gives 1, while
  // empty plans are counted.
  auto decided = [](std::string s, std::int64_t n) { return DeliberationStep{DeliberationStep::Decided{std::move(s), n}}; };
  const std::string A = a.previewDescription(), B = b.previewDescription();
  struct Row {
    std::string name;
    std::int64_t samples;
    std::vector<PlanResult> script;
    PlanResult expected;
    int calls;
    Steps steps;
  };
  const Row rows[] = {
      {"one sample", 1, {Plan{b}}, Plan{b}, 1, {}},
      {"zero samples", 0, {fail}, fail, 1, {}},
      {"A B A", 3, {Plan{a}, Plan{b}, Plan{a, c}}, Plan{a}, 3,
       {proposed(0, A), proposed(1, B), proposed(2, A), decided(A, 3)}},
      {"A B C", 3, {Plan{a}, Plan{b}, Plan{c}}, Plan{a}, 3, {}},
      {"A B B", 3, {Plan{a}, Plan{b, a}, Plan{b}}, Plan{b, a}, 3, {}},
      {"same first action", 2, {Plan{a, b}, Plan{a, c}}, Plan{a, b}, 2, {}},
      {"empty plans count", 3, {Plan{}, Plan{}, Plan{c}}, Plan{c}, 3,
       {proposed(0, "(none)"), proposed(1, "(none)"), proposed(2, c.previewDescription()), decided(c.previewDescription(), 3)}},
      {"all empty", 2, {Plan{}, Plan{}}, Plan{}, 2, {proposed(0, "(none)"), proposed(1, "(none)"), decided("(none)", 2)}},
      {"a failed sample", 2, {fail, Plan{b}}, Plan{b}, 2, {proposed(0, "(sample failed)"), proposed(1, B), decided(B, 1)}},
      {"all failed", 2, {std::unexpected(InferenceFailure(PlanningError::modelUnavailable())), fail}, fail, 2, {}},
      {"cancelled", 3, {Plan{a}, std::unexpected(InferenceFailure(Cancelled{})), Plan{a}},
       std::unexpected(InferenceFailure(Cancelled{})), 2, {proposed(0, A)}},
  };
  // Below two samples the planner passes the single base call through and reports nothing.
  // Cancellation ends the sampling at once: the third scripted plan is never requested and no
  // decision is reported.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto base = std::make_shared<SampledPlanner>();
    base->script = {row.script.begin(), row.script.end()};
    Steps steps;
    DeliberatingPlanner planner(base, row.samples, std::make_shared<MajorityVotePlanDecider>(),
                                [&](const DeliberationStep& s) { steps.push_back(s); });
    EXPECT_EQ(planner.plan("g", screenshot(), {}, std::nullopt, {}), row.expected);
    EXPECT_EQ(base->calls, row.calls);
    // With two or more samples an empty steps list means the row leaves the reports unchecked;
    // with fewer it means none may appear.
    if (!row.steps.empty() || row.samples < 2) {
      EXPECT_EQ(steps, row.steps);
    }
  }
  auto base = std::make_shared<SampledPlanner>();
  DeliberatingPlanner planner(base, 3, std::make_shared<MajorityVotePlanDecider>());
  planner.beginGoal("g");
  planner.endGoal();
  // The start and end of a goal reach the base planner once each, however many samples a plan
  // takes.
  EXPECT_EQ(base->lifecycle, (std::vector<std::string>{"begin g", "end"}));
  EXPECT_EQ(MajorityVotePlanDecider().decide({}), std::vector<AgentAction>{});
}

}  // namespace
}  // namespace orvane
