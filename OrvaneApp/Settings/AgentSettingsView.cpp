/*
 * Builds the agent pane as one column of sections and keeps its controls in step with the stored
 * configuration. A toggled switch writes through a binding into the settings model, and refresh()
 * then copies the configuration back into the controls. The model's changed signal leads to the
 * same refresh(), so a change made elsewhere shows here too. The pane keeps only a reference to
 * the model, which must outlive it.
 */
#include "OrvaneApp/Settings/AgentSettingsView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/PermissionRow.h"
#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SystemPromptEditor.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"

namespace orvane {

AgentSettingsView::AgentSettingsView(SettingsModel& settings, ModelManagerModel& models,
                                     std::shared_ptr<AlertPresenting> alerts, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* pane = SettingsForm::makePaneLayout(this);

  QFormLayout* agent = SettingsForm::addSection(pane, "Computer-use agent (experimental)");
  enabled_ = new QCheckBox("Enable agent");
  agent->addRow(enabled_);
  agent->addRow(SettingsForm::makeFooter(
      "The agent ships inert (dry-run, deny-by-default). Actions are gated by the safety policy and can never bypass "
      "destructive-action confirmation."));

  // The alerts pointer is not moved here because the grounding section below is given the same
  // one; a move could leave that section with null.
  planner_ = new ModalitySection(models, ModelModality::planner, alerts, "Planner backend & model", this);
  pane->addWidget(planner_);

  QFormLayout* grounding = SettingsForm::addSection(pane, "Target grounding");
  grounded_ = new QCheckBox("Use grounded targeting");
  grounding->addRow(grounded_);
  grounding->addRow(SettingsForm::makeFooter(
      "Grounded targeting can use the planner model's coarse-to-fine zoom path or the bundled LocateAnything GGUF "
      "localizer when its model file is downloaded."));

  grounding_ = new ModalitySection(models, ModelModality::grounding, alerts, "Grounding model", this);
  pane->addWidget(grounding_);

  QFormLayout* prompt = SettingsForm::addSection(pane, "Planner prompt");
  // The lambda only names the field to edit. Its auto& parameter lets it take a const or a mutable
  // configuration and return a reference of the matching kind.
  prompt_ = new SystemPromptEditor(
      "Planner system prompt",
      settings_.bind<std::string>([](auto& c) -> auto& { return c.agent.vlmPlanner.systemPrompt; }),
      std::string(AgentPlannerPrompt::system),
      "Sent to the planner VLM with each screenshot — it must constrain the model to emit the single next action as "
      "strict computer-use JSON (the decoder expects that schema). Edit with care. Leave empty to reset to the "
      "default.");
  prompt->addRow(prompt_);

  QFormLayout* permissions = SettingsForm::addSection(pane, "Permissions");
  permissions_.push_back(new PermissionRow("Input access", Permission::accessibility, settings_));
  permissions_.push_back(new PermissionRow("Screen capture", Permission::screenRecording, settings_));
  for (PermissionRow* row : permissions_) permissions->addRow(row);

  // Refreshing right after the write makes the controls show what the configuration holds now,
  // whether or not the write led to a changed signal.
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.bind<bool>([](auto& c) -> auto& { return c.agent.enabled; }).set(on);
    refresh();
  });
  connect(grounded_, &QCheckBox::toggled, this, [this](bool on) {
    settings_.bind<bool>([](auto& c) -> auto& { return c.agent.vlmPlanner.grounded; }).set(on);
    refresh();
  });
  connect(&settings_, &SettingsModel::changed, this, &AgentSettingsView::refresh);
  refresh();
}

void AgentSettingsView::refresh() {
  const AgentConfiguration& agent = settings_.config().agent;
  {
    // toggled also fires when code changes the state. If the stored value went from false to true
    // elsewhere, an unblocked setChecked(true) would run the handler above, which would write true
    // again and call back into refresh().
    QSignalBlocker blocker(enabled_);
    enabled_->setChecked(agent.enabled);
  }
  {
    QSignalBlocker blocker(grounded_);
    grounded_->setChecked(agent.vlmPlanner.grounded);
  }
  // Turning grounding off only disables this section; nothing here alters the model chosen in it.
  grounding_->setEnabled(agent.vlmPlanner.grounded);
  prompt_->refresh();
}

}  // namespace orvane
