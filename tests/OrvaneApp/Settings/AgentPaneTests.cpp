/*
 * Drives the Agent settings pane through its own widgets and checks what reaches the
 * configuration. A click or an edit goes from the view to the preview's settings model, and the
 * assertions read it back from there. The tests share a fixture that puts the preview's config
 * file in a temporary folder, so that folder has to be valid before the preview is built.
 */
#include "OrvaneApp/Settings/AgentSettingsView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsPreview.h"
#include "OrvaneApp/Settings/SystemPromptEditor.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

class AgentPane : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    ASSERT_TRUE(folder_.isValid());
    preview_ = std::make_unique<SettingsPreview>(std::filesystem::path(folder_.path().toStdString()) / "config.json");
  }
  // Looked up again for each assertion, so it reflects the latest click and not a copy taken
  // before it.
  const AgentConfiguration& agent() { return preview_->model().config().agent; }

  // Declared before the preview, so it is destroyed after it: the folder outlives the object that
  // was given a path inside it.
  QTemporaryDir folder_;
  std::unique_ptr<SettingsPreview> preview_;
  ModelManagerModel models_;
};

TEST_F(AgentPane, GroundingSectionFollowsGroundedTargeting) {
  AgentSettingsView view(preview_->model(), models_, nullptr);
  // A click toggles, so the test has to start ungrounded for the click further down to turn
  // grounding on.
  ASSERT_FALSE(agent().vlmPlanner.grounded);
  EXPECT_FALSE(view.groundingSection()->isEnabled());
  EXPECT_TRUE(view.plannerSection()->isEnabled());
  EXPECT_EQ(view.groundingSection()->title(), "Grounding model");
  EXPECT_EQ(view.plannerSection()->header(), "Planner backend & model");

  view.groundedSwitch()->click();
  EXPECT_TRUE(agent().vlmPlanner.grounded);
  EXPECT_TRUE(view.groundingSection()->isEnabled());

  // The enable switch writes agent.enabled and leaves everything else operable.
  view.enableSwitch()->click();
  EXPECT_TRUE(agent().enabled);
  // The second click leaves the agent disabled, which is the state the three checks after it need.
  view.enableSwitch()->click();
  EXPECT_FALSE(agent().enabled);
  EXPECT_TRUE(view.groundedSwitch()->isEnabled());
  EXPECT_TRUE(view.promptEditor()->isEnabled());
  EXPECT_TRUE(view.groundingSection()->isEnabled());
}

TEST_F(AgentPane, BlankPromptComesBackAsTheBuiltInOne) {
  AgentSettingsView view(preview_->model(), models_, nullptr);
  EXPECT_EQ(view.promptEditor()->editor()->toPlainText().toStdString(), AgentPlannerPrompt::system);
  // Spaces and a newline count as blank, not as a prompt.
  view.promptEditor()->editor()->setPlainText("  \n ");  // not focused: the stored value shows at once
  EXPECT_EQ(agent().vlmPlanner.systemPrompt, AgentPlannerPrompt::system);
  EXPECT_EQ(view.promptEditor()->editor()->toPlainText().toStdString(), AgentPlannerPrompt::system);
}

TEST_F(AgentPane, PermissionRowsAreAccessibilityThenScreenRecording) {
  std::vector<Permission> asked;
  preview_->model().onRequestPermission = [&](Permission permission) { asked.push_back(permission); };
  AgentSettingsView view(preview_->model(), models_, nullptr);
  ASSERT_EQ(view.permissionRows().size(), 2u);
  for (PermissionRow* row : view.permissionRows()) row->grantButton()->click();
  EXPECT_EQ(asked, (std::vector<Permission>{Permission::accessibility, Permission::screenRecording}));
}

}  // namespace
}  // namespace orvane
