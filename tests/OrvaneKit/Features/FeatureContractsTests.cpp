/*
 * Pins the contract around feature identifiers and the default behaviour of the agent interface.
 * The FeatureID tests fix the raw names, their order, the permission set of each feature and the
 * plain-string JSON form, with unknown names and wrong types refused. The AgentControlling tests
 * use two small adopters: one overrides only the required methods and shows what the defaults
 * answer, the other overrides the plain command method and shows that the longer overloads end up
 * there. No test does real agent work, so the results come from the interface's own code.
 */
#include "OrvaneKit/Features/AgentControlling.h"
#include "OrvaneKit/Features/FeatureID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace orvane {
namespace {

TEST(FeatureID, RawNamesAreExactAndListedInDeclarationOrder) {
  const auto cases = allCases<FeatureID>();
  // ASSERT stops the test here on a wrong count, because the next lines index up to 3 and would
  // read past the end of a shorter list.
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases[0], FeatureID::windowManager);
  EXPECT_EQ(cases[1], FeatureID::speechToText);
  EXPECT_EQ(cases[2], FeatureID::windowSearch);
  EXPECT_EQ(cases[3], FeatureID::agent);
  EXPECT_EQ(fromString<FeatureID>("agent"), FeatureID::agent);
  // Lookup is exact, including case: "agent" is found, while "Agent" and the snake case
  // "window_search" give no value rather than a nearest match.
  EXPECT_FALSE(fromString<FeatureID>("Agent").has_value());
  EXPECT_FALSE(fromString<FeatureID>("window_search").has_value());
  for (auto id : cases) EXPECT_EQ(fromString<FeatureID>(toString(id)), id);
}

// Whole sets are compared, so an extra permission fails the test just as a missing one does.
// Window search and the agent need the same pair, and speech to text is the one that needs the
// microphone.
TEST(FeatureID, RequiredPermissions) {
  using P = Permission;
  EXPECT_EQ(requiredPermissions(FeatureID::windowManager), (std::set<P>{P::accessibility}));
  EXPECT_EQ(requiredPermissions(FeatureID::speechToText), (std::set<P>{P::accessibility, P::microphone}));
  EXPECT_EQ(requiredPermissions(FeatureID::windowSearch), (std::set<P>{P::accessibility, P::screenRecording}));
  EXPECT_EQ(requiredPermissions(FeatureID::agent), (std::set<P>{P::accessibility, P::screenRecording}));
}

TEST(FeatureID, JSONIsTheBareRawName) {
  EXPECT_EQ(toJSON(FeatureID::windowSearch), nlohmann::json("windowSearch"));
  EXPECT_EQ(featureIDFromJSON(nlohmann::json("windowSearch")), FeatureID::windowSearch);
  EXPECT_FALSE(featureIDFromJSON(nlohmann::json("WindowSearch")).has_value());
  // A number fails because of its type, before any name can be looked up. The ASSERT below guards
  // the call to error(), which is only valid when the result holds no value.
  const auto wrongType = featureIDFromJSON(nlohmann::json(3));
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_EQ(wrongType.error().code, DecodeError::Code::typeMismatch);
}

// Implements only what an adopter must; everything else comes from the defaults.
class MinimalAgent final : public AgentControlling {
public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  std::vector<ActionResult> runGoal(const std::string&, std::stop_token) override { return {}; }
  void abort() override {}
};

TEST(AgentControlling, DefaultsAnswerWithoutRunningAnything) {
  MinimalAgent agent;
  AgentControlling& controls = agent;
  const LocateAnythingInventoryProfile profile{"ui", "UI Elements", {locate_anything_task::UiInventory{{"button"}}}};
  // Set only from inside the progress callback, so it staying false shows that the default answers
  // without reporting any progress.
  bool progressCalled = false;
  EXPECT_FALSE(controls.screenInventory(profile).has_value());
  EXPECT_FALSE(controls.screenInventory(profile, [&](const ScreenInventoryProgress&) { progressCalled = true; }, {})
                   .has_value());
  EXPECT_FALSE(progressCalled);

  const ActionResult expected{false, false, "screen inventory actions are not available in this build"};
  const ScreenInventoryCommand command{2, ScreenInventoryActionKind::doubleClick};
  EXPECT_EQ(controls.performScreenInventoryCommand(command, {}), expected);
  EXPECT_EQ(controls.performScreenInventoryCommand(command, ScreenInventoryCommandExecution::userConfirmedLive, {}),
            expected);
  EXPECT_EQ(controls.performScreenInventoryCommand(command, ScreenInventorySnapshot{},
                                                   ScreenInventoryCommandExecution::configuredPolicy, {}),
            expected);
}

// The wider forms hand over to the narrower one, so an adopter that overrides
// only the plain command form serves all three.
class CommandOnlyAgent final : public AgentControlling {
public:
  using AgentControlling::performScreenInventoryCommand;
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  std::vector<ActionResult> runGoal(const std::string&, std::stop_token) override { return {}; }
  void abort() override {}
  // Overriding one overload hides the base class's other overloads of the same name. The using
  // declaration above brings them back, so the test can call the longer forms directly on a
  // CommandOnlyAgent.
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command, std::stop_token) override {
    seen.push_back(command);
    return {true, true, "done"};
  }
  std::vector<ScreenInventoryCommand> seen;
};

TEST(AgentControlling, WiderCommandFormsForwardToThePlainOne) {
  CommandOnlyAgent agent;
  const ScreenInventoryCommand command{5, ScreenInventoryActionKind::rightClick};
  EXPECT_TRUE(agent.performScreenInventoryCommand(command, ScreenInventoryCommandExecution::userConfirmedLive, {})
                  .success);
  EXPECT_TRUE(agent
                  .performScreenInventoryCommand(command, ScreenInventorySnapshot{},
                                                 ScreenInventoryCommandExecution::configuredPolicy, {})
                  .executed);
  // One entry for each of the two calls above shows that each longer form reaches the override
  // exactly once and passes the command on unchanged.
  EXPECT_EQ(agent.seen, (std::vector<ScreenInventoryCommand>{command, command}));
}

}  // namespace
}  // namespace orvane
