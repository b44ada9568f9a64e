#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;

namespace orvane {

class CatalogModelPicker;
class DenylistEditor;
class ModalitySection;
class ModelManagerModel;
class ModifierEditor;
class PermissionRow;
class SettingsModel;
class SystemPromptEditor;

// The Search pane: window search on or off, what is scanned, how results are
// shown and when the picker is skipped, the two search hot keys (modifiers
// only), tab indexing, the privacy denylist, the describer's model section,
// the on-device vision model, the describe prompt and the feature's three
// permissions. Every control writes through the settings model; none is ever
// disabled. Main thread only.
class VisionSettingsView : public QWidget {
 public:
  VisionSettingsView(SettingsModel& settings, ModelManagerModel& models, std::shared_ptr<AlertPresenting> alerts,
                     std::shared_ptr<RunningApplicationListing> apps, QWidget* parent = nullptr);

  void refresh();

  QCheckBox* enableSwitch() const { return enabled_; }
  QCheckBox* rescanSwitch() const { return rescan_; }
  QComboBox* scopePicker() const { return scope_; }
  QComboBox* observabilityPicker() const { return observability_; }
  QSpinBox* pickerLimitStepper() const { return pickerLimit_; }
  QComboBox* autoPickPicker() const { return autoPick_; }
  QSpinBox* confidenceStepper() const { return confidence_; }
  QLabel* marginLabel() const { return marginLabel_; }
  QSlider* marginSlider() const { return margin_; }
  QFormLayout* resultsForm() const { return results_; }
  ModifierEditor* textHotkeyEditor() const { return textHotkey_; }
  ModifierEditor* voiceHotkeyEditor() const { return voiceHotkey_; }
  QCheckBox* indexTabsSwitch() const { return indexTabs_; }
  DenylistEditor* denylistEditor() const { return denylist_; }
  ModalitySection* backendSection() const { return backend_; }
  CatalogModelPicker* modelPicker() const { return model_; }
  SystemPromptEditor* promptEditor() const { return prompt_; }
  const std::vector<PermissionRow*>& permissionRows() const { return permissions_; }

  // The slider's units per unit of the margin.
  static constexpr int marginScale = 1000;

 private:
  SettingsModel& settings_;
  QCheckBox* enabled_;
  QCheckBox* rescan_;
  QComboBox* scope_;
  QComboBox* observability_;
  QSpinBox* pickerLimit_;
  QComboBox* autoPick_;
  QSpinBox* confidence_;
  QLabel* marginLabel_;
  QSlider* margin_;
  QWidget* marginRow_;
  QFormLayout* results_;
  ModifierEditor* textHotkey_;
  ModifierEditor* voiceHotkey_;
  QCheckBox* indexTabs_;
  DenylistEditor* denylist_;
  ModalitySection* backend_;
  CatalogModelPicker* model_;
  SystemPromptEditor* prompt_;
  std::vector<PermissionRow*> permissions_;
};

}  // namespace orvane
