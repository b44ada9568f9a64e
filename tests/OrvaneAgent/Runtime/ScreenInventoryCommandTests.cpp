/*
 * Exercises numbered commands on a screen inventory, from the item number to the pointer action
 * that the executor receives. Each test builds an InventoryRig, makes a runtime over it and calls
 * performScreenInventoryCommand. The short form works on the inventory the runtime remembers, or
 * builds a new one; the long form is handed the displayed inventory and an execution kind that
 * says whether the user has already confirmed. The runtime looks up the item, lets the gate judge
 * the window under its point and then acts. Tests look at the returned ActionResult and at the
 * executor's record, so a refusal is also checked to have moved nothing.
 */
#include <gtest/gtest.h>

#include "tests/OrvaneAgent/Runtime/ScreenInventoryRigs.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::InventoryRig;

// A remembered inventory of `count` items 100 points apart on one row.
ScreenInventorySnapshot rowOf(int count) {
  ScreenInventorySnapshot snapshot;
  snapshot.profileID = "ui";
  // Numbers start at 1, as in the commands, so item n is centred on (100n, 100). Item 3, for
  // instance, has a box from (280, 80) to (320, 120) and the point (300, 100), which is what the
  // tests expect in the recorded action. The boxes are 40 wide with gaps of 60, so no two items
  // share a point.
  for (int n = 1; n <= count; ++n) {
    ScreenInventoryItem item;
    item.id = "ui-" + std::to_string(n);
    item.label = "control " + std::to_string(n);
    item.desktopBox = {{100.0 * n - 20, 80}, {40, 40}};
    item.desktopPoint = {100.0 * n, 100};
    item.sourceTaskID = "ui-inventory";
    snapshot.items.push_back(item);
  }
  return snapshot;
}

AgentConfiguration policy(ExecutionMode mode, ConfirmationPolicy confirmation, std::set<std::string> allowed) {
  // Starts from the default configuration and changes what the gate tests vary. minInterActionMs
  // is 0, so that commands sent one after the other do not depend on the time between them.
  auto config = AgentConfiguration::defaultValue();
  config.policy.mode = mode;
  config.policy.confirmation = confirmation;
  config.policy.allowedBundleIDs = std::move(allowed);
  config.policy.minInterActionMs = 0;
  return config;
}

ScreenInventoryCommand command(int item, ScreenInventoryActionKind kind) { return {item, kind}; }

TEST(ScreenInventoryCommands, ARecentInventoryIsUsedAndAnOldOneReplaced) {
  // The rig's steady clock is moved by hand, so ages are exact: the row is remembered at 0 s, used
  // at 10 s and replaced at 31 s. The capture counter tells the two outcomes apart, since building
  // an inventory has to observe the displays.
  InventoryRig rig;
  rig.displays = {test::displayObservation({{0, 0}, {1440, 900}}, Qt::red)};
  rig.windows = {test::visibleWindow(11, "org.example.editor", {{100, 100}, {600, 400}})};
  rig.owners->fallback = "org.example.editor";
  auto runtime = rig.make(policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.example.editor"}));
  runtime->rememberInventory(rowOf(5));
  rig.steady.advance(10s);

  auto result = runtime->performScreenInventoryCommand(command(3, ScreenInventoryActionKind::click), {});
  EXPECT_TRUE(result.executed) << result.note;
  EXPECT_EQ(rig.captures, 0);
  ASSERT_EQ(rig.executor->recorded().size(), 1u);
  EXPECT_EQ(rig.executor->recorded()[0], AgentAction::click({300, 100}));
  // The gate asked for the window under the item, not only the frontmost one.
  ASSERT_FALSE(rig.owners->asked.empty());
  EXPECT_EQ(rig.owners->asked.back(), (Point{300, 100}));

  // At 31 s a new inventory (the editor's window alone) is built and remembered first.
  rig.steady.advance(21s);
  result = runtime->performScreenInventoryCommand(command(1, ScreenInventoryActionKind::move), {});
  EXPECT_TRUE(result.executed) << result.note;
  EXPECT_EQ(rig.captures, 1);
  ASSERT_TRUE(runtime->recentInventorySnapshot(30));
  // One item tells the new inventory from the remembered row of five.
  EXPECT_EQ(runtime->recentInventorySnapshot(30)->items.size(), 1u);
  // Item 1 of the old row would have put the pointer at (100, 100). The point (400, 300) is the
  // centre of the editor's window, 100 + 600 / 2 across and 100 + 400 / 2 down, so the number was
  // looked up in the new inventory.
  EXPECT_EQ(rig.executor->recorded().back(), AgentAction::moveMouse({400, 300}));
}

TEST(ScreenInventoryCommands, MissingItemsAndMissingInventories) {
  InventoryRig rig;
  // The rig starts with no displays and no windows, so an inventory cannot be built either. The
  // refusal then has a note of its own and does not read like a missing item.
  auto runtime = rig.make(policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.example.editor"}));
  // Nothing captured: no inventory to act on.
  EXPECT_EQ(runtime->performScreenInventoryCommand(command(1, ScreenInventoryActionKind::click), {}),
            ActionResult::blocked("screen inventory unavailable"));
  runtime->rememberInventory(rowOf(5));
  // The row has items 1 to 5, so 0 and 6 lie just outside either end and -1 covers a negative
  // number. None may be clamped to a neighbour. The two call forms give different notes, which
  // shows whether the number was looked up in the remembered inventory or in the one passed in. A
  // command the user has confirmed still needs an item that exists.
  for (const int n : {0, 6, -1}) {
    EXPECT_EQ(runtime->performScreenInventoryCommand(command(n, ScreenInventoryActionKind::click), {}),
              ActionResult::blocked("screen inventory item " + std::to_string(n) + " not found"));
    EXPECT_EQ(runtime->performScreenInventoryCommand(command(n, ScreenInventoryActionKind::click), rowOf(5),
                                                     ScreenInventoryCommandExecution::userConfirmedLive, {}),
              ActionResult::blocked("screen inventory item " + std::to_string(n) + " not found in displayed inventory"));
  }
  EXPECT_TRUE(rig.executor->recorded().empty());
}

TEST(ScreenInventoryCommands, EachKindIsOnePointerActionAtTheItem) {
  const std::vector<std::pair<ScreenInventoryActionKind, AgentAction>> cases{
      {ScreenInventoryActionKind::move, AgentAction::moveMouse({200, 100})},
      {ScreenInventoryActionKind::click, AgentAction::click({200, 100}, MouseButton::left)},
      {ScreenInventoryActionKind::doubleClick, AgentAction::doubleClick({200, 100}, MouseButton::left)},
      {ScreenInventoryActionKind::rightClick, AgentAction::click({200, 100}, MouseButton::right)},
  };
  for (const auto& [kind, action] : cases) {
    // A new rig for each kind keeps the executor's record to this one command, so comparing it
    // with a one-element list also rules out an extra move ahead of a click.
    InventoryRig rig;
    rig.owners->fallback = "org.example.editor";
    auto runtime =
        rig.make(policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.example.editor"}));
    const auto result = runtime->performScreenInventoryCommand(command(2, kind), rowOf(3),
                                                               ScreenInventoryCommandExecution::configuredPolicy, {});
    EXPECT_TRUE(result.executed) << toString(kind) << ": " << result.note;
    EXPECT_EQ(rig.executor->recorded(), std::vector<AgentAction>{action}) << toString(kind);
  }
}

TEST(ScreenInventoryCommands, TheGateDecidesUnderTheConfiguredPolicy) {
  struct Case {
    std::string name;
    AgentConfiguration config;
    std::optional<std::string> ownerUnderItem;
    // The user's answer if asked. It is true where something other than the user has to be the
    // reason for the refusal.
    bool confirms;
    std::string note;
  };
  // The expected notes embed the action's own preview text, so the click is built here from item
  // 1's point and the strings follow from it.
  const auto click = AgentAction::click({100, 100});
  // The cases stop at three different places: the mode, the user's answer and the owner of the
  // window under the item. In the last one the frontmost application is still the allowlisted
  // editor, the rig's default, so a check of the frontmost application alone would let the click
  // through.
  const std::vector<Case> cases{
      {"the default policy previews only", AgentConfiguration::defaultValue(), "org.example.editor", true,
       "dry-run: " + click.previewDescription()},
      {"a declined confirmation", policy(ExecutionMode::confirmEach, ConfirmationPolicy::everyAction, {"org.example.editor"}),
       "org.example.editor", false, "declined: " + click.previewDescription()},
      {"another application's window under the item",
       policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.example.editor"}), "org.other.app",
       true, "app not on allowlist (org.other.app)"},
  };
  for (const auto& c : cases) {
    InventoryRig rig;
    rig.owners->fallback = c.ownerUnderItem;
    rig.confirmer->answer = c.confirms;
    auto runtime = rig.make(c.config);
    const auto result = runtime->performScreenInventoryCommand(command(1, ScreenInventoryActionKind::click), rowOf(2),
                                                               ScreenInventoryCommandExecution::configuredPolicy, {});
    EXPECT_EQ(result, ActionResult::blocked(c.note)) << c.name;
    EXPECT_TRUE(rig.executor->recorded().empty()) << c.name;
  }
}

TEST(ScreenInventoryCommands, AnAbortEndsOnlyWhatRunsAndAStoppedRuntimeRunsNoConfiguredCommand) {
  InventoryRig rig;
  rig.owners->fallback = "org.example.editor";
  auto runtime = rig.make(policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.example.editor"}));
  // No command is running at this moment, so the abort has nothing to end and must leave no mark
  // on later requests. stop() is the call that does.
  runtime->abort();
  // A command after the abort is a new request: the configured gate decides again.
  const auto after = runtime->performScreenInventoryCommand(command(1, ScreenInventoryActionKind::click), rowOf(2),
                                                            ScreenInventoryCommandExecution::configuredPolicy, {});
  EXPECT_TRUE(after.executed) << after.note;
  EXPECT_EQ(rig.executor->recorded().size(), 1u);

  // Once the feature is stopped, the configured gate stays shut.
  runtime->stop();
  EXPECT_EQ(runtime->performScreenInventoryCommand(command(1, ScreenInventoryActionKind::click), rowOf(2),
                                                   ScreenInventoryCommandExecution::configuredPolicy, {}),
            ActionResult::blocked("aborted (kill-switch)"));
  EXPECT_EQ(rig.executor->recorded().size(), 1u);
}

// With userConfirmedLive the user has already agreed to this command, which replaces the question
// and nothing else. The mode and the allowlist still decide.
TEST(ScreenInventoryCommands, AConfirmedCommandFollowsTheConfiguredModeAndAllowlist) {
  struct Case {
    std::string name;
    AgentConfiguration config;
    std::optional<std::string> ownerUnderItem;
    std::string note;  // empty: executed
  };
  const auto click = AgentAction::click({200, 100});
  // Where the window has no owner, the allowlist check has nothing to match and the note says
  // unknown. The frontmost editor does not fill the gap, although it is on the list.
  const std::vector<Case> cases{
      {"a dry run only previews it", policy(ExecutionMode::dryRun, ConfirmationPolicy::everyAction, {"org.example.editor"}),
       "org.example.editor", "dry-run: " + click.previewDescription()},
      {"a background window off the allowlist is refused",
       policy(ExecutionMode::confirmEach, ConfirmationPolicy::everyAction, {"org.example.editor"}), "org.background.mail",
       "app not on allowlist (org.background.mail)"},
      {"a window nobody owns is refused",
       policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never, {"org.example.editor"}), std::nullopt,
       "app not on allowlist (unknown)"},
      {"an allowlisted window under confirmEach runs without a second question",
       policy(ExecutionMode::confirmEach, ConfirmationPolicy::everyAction, {"org.example.editor"}), "org.example.editor",
       ""},
  };
  for (const auto& c : cases) {
    InventoryRig rig;
    rig.owners->fallback = c.ownerUnderItem;
    // Were it asked again, the user would refuse.
    rig.confirmer->answer = false;
    auto runtime = rig.make(c.config);
    const auto result = runtime->performScreenInventoryCommand(
        command(2, ScreenInventoryActionKind::click), rowOf(2), ScreenInventoryCommandExecution::userConfirmedLive, {});
    if (c.note.empty()) {
      EXPECT_TRUE(result.executed) << c.name << ": " << result.note;
      EXPECT_EQ(rig.executor->recorded(), std::vector<AgentAction>{click}) << c.name;
    } else {
      EXPECT_EQ(result, ActionResult::blocked(c.note)) << c.name;
      EXPECT_TRUE(rig.executor->recorded().empty()) << c.name;
    }
    // An answer of false would already turn the executed case into a refusal. The empty prompt
    // list also catches a question put to the user in the refused cases.
    EXPECT_TRUE(rig.confirmer->prompts.empty()) << c.name;
  }
}

}  // namespace
}  // namespace orvane
