// The grounded planner with the detection locator over the test-double
// library, through the agent loop and the recording executor.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Agent/GroundedPlanner.h"
#include "OrvaneKit/Agent/LocateAnythingGrounding.h"
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/XvfbScreenshot.h"

namespace orvane {
namespace {

class ClickTyper final : public ActionTyping {
public:
  explicit ClickTyper(std::string target) : target_(std::move(target)) {}
  std::optional<GroundedIntent> decide(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                       std::stop_token) override {
    // Click the target once, then declare the goal done.
    if (turns_++ > 0) return GroundedIntent{GroundedIntent::Kind::done, "", std::nullopt, "clicked", std::nullopt, std::nullopt};
    return GroundedIntent{GroundedIntent::Kind::click, target_, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  }

private:
  std::string target_;
  int turns_ = 0;
};

std::vector<ActionResult> runGrounded(const std::string& target, std::shared_ptr<RecordingActionExecutor> executor) {
  const auto screenshot = test::xvfbRootScreenshotPNG(3024, 1964);
  EXPECT_TRUE(screenshot) << (screenshot ? "" : screenshot.error());
  char folder[] = "/tmp/orvane-grounded-XXXXXX";
  const std::string dir = mkdtemp(folder);
  const std::string model = dir + "/model.json";
  // Prepared 1512 × 982, frame 1512 × 1008; the box's centre is (756, 504) → (500, 500).
  std::ofstream(model) << nlohmann::json{
      {"replies", {{{"match", "Save"}, {"reply", R"({"detections":[{"label":"Save","box":[656,404,856,604]}]})"}}}}}
                              .dump();
  ::chmod(ORVANE_LA_DOUBLE, 0755);
  auto runner = LocateAnythingNativeRunner::open(model, {}, std::filesystem::path(ORVANE_LA_DOUBLE));
  EXPECT_TRUE(runner);
  auto locator = std::make_shared<LocateAnythingLocator>(*runner);
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::never;
  policy.allowedBundleIDs = {"app"};
  const AgentObservation observation{*screenshot, {3024, 1964}, {{1440, 0}, {1512, 982}}, 2, std::nullopt};
  ComputerUseAgent agent({std::make_shared<GroundedPlanner>(std::make_shared<ClickTyper>(target), locator,
                                                            LocateBudget::defaultValue()),
                          executor, std::make_shared<DefaultSafetyGate>(policy),
                          std::make_shared<FixedScreenObserver>(observation), std::make_shared<FixedFrontmostApp>("app"),
                          std::make_shared<FixedConfirmer>(true), std::make_shared<NoActionVerification>(),
                          std::make_shared<NoSettle>(), {}, {}, {}, {}});
  auto results = agent.run("press save", {}, 100, {});
  std::filesystem::remove_all(dir);
  return results;
}

TEST(GroundedRun, ClicksTheDetectedCentre) {
  auto executor = std::make_shared<RecordingActionExecutor>();
  const auto results = runGrounded("Save", executor);
  ASSERT_EQ(executor->recorded().size(), 1u);
  const auto click = std::get<AgentAction::Click>(executor->recorded()[0].value);
  EXPECT_NEAR(click.at.x, 2196, 1e-6);
  EXPECT_NEAR(click.at.y, 491, 1e-6);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results.back(), (ActionResult{true, false, "done — clicked"}));
}

TEST(GroundedRun, TargetNotFoundEndsAsAFailure) {
  auto executor = std::make_shared<RecordingActionExecutor>();
  const auto results = runGrounded("Print", executor);
  EXPECT_TRUE(executor->recorded().empty());
  EXPECT_EQ(results, std::vector<ActionResult>{(ActionResult{false, false, "done — target not found: Print"})});
}

}  // namespace
}  // namespace orvane
