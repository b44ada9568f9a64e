#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "OrvaneApp/AlertPresenting.h"

class QCheckBox;

namespace orvane {

class ModalitySection;
class ModelManagerModel;
class PermissionRow;
class SettingsModel;
class SystemPromptEditor;

// The Agent pane: the feature switch, the planner's model section, grounded
// targeting with the grounding model section (operable only while grounding
// is on), the planner prompt and the agent's two permissions. Every control
// writes through the settings model. Main thread only.
class AgentSettingsView : public QWidget {
 public:
  AgentSettingsView(SettingsModel& settings, ModelManagerModel& models, std::shared_ptr<AlertPresenting> alerts,
                    QWidget* parent = nullptr);

  void refresh();

  QCheckBox* enableSwitch() const { return enabled_; }
  ModalitySection* plannerSection() const { return planner_; }
  QCheckBox* groundedSwitch() const { return grounded_; }
  ModalitySection* groundingSection() const { return grounding_; }
  SystemPromptEditor* promptEditor() const { return prompt_; }
  const std::vector<PermissionRow*>& permissionRows() const { return permissions_; }

 private:
  SettingsModel& settings_;
  QCheckBox* enabled_;
  ModalitySection* planner_;
  QCheckBox* grounded_;
  ModalitySection* grounding_;
  SystemPromptEditor* prompt_;
  std::vector<PermissionRow*> permissions_;
};

}  // namespace orvane
