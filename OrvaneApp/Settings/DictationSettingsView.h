#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSlider;

namespace orvane {

class MillisecondStepperField;
class ModifierEditor;
class PermissionRow;
class SettingsModel;
class SpokenCommandGrammarEditor;

// The Dictation pane: the "Dictation" switches, pickers, hot key, start delay
// and language; "Spoken commands" with the grammar editor; the engine section
// (the model manager's speech section, built by whoever owns it); the Hyper
// Mode note; "Voice activity detection"; and the two permission rows. Every
// control writes through the settings model and shows the validated value.
// Main thread only.
class DictationSettingsView : public QWidget {
  Q_OBJECT

 public:
  using SectionFactory = std::function<std::unique_ptr<QWidget>()>;

  // `engineSection` builds the "Engine & model" section; none leaves it out.
  explicit DictationSettingsView(SettingsModel& settings, SectionFactory engineSection = {},
                                 QWidget* parent = nullptr);

  void refresh();

  // One detector slider: its label, the slider and its scale (slider units per unit).
  struct DetectorRow {
    QLabel* label;
    QSlider* slider;
  };

  QCheckBox* enableSwitch() const { return enabled_; }
  QCheckBox* hyperModeSwitch() const { return hyperMode_; }
  QComboBox* injectPicker() const { return inject_; }
  ModifierEditor* hotkeyEditor() const { return hotkey_; }
  QComboBox* activationPicker() const { return activation_; }
  MillisecondStepperField* startDelayField() const { return startDelay_; }
  QLineEdit* languageField() const { return language_; }
  QCheckBox* commandsSwitch() const { return commands_; }
  QCheckBox* requirePrefixSwitch() const { return requirePrefix_; }
  SpokenCommandGrammarEditor* grammarEditor() const { return grammar_; }
  QLabel* hyperModeNote() const { return hyperNote_; }
  QCheckBox* vadSwitch() const { return vad_; }
  // Speech sensitivity, stop sensitivity, silence before stop, max recording.
  const std::vector<DetectorRow>& detectorRows() const { return detector_; }
  const std::vector<PermissionRow*>& permissionRows() const { return permissions_; }

 private:
  SettingsModel& settings_;
  QCheckBox* enabled_;
  QCheckBox* hyperMode_;
  QComboBox* inject_;
  ModifierEditor* hotkey_;
  QComboBox* activation_;
  MillisecondStepperField* startDelay_;
  QLineEdit* language_;
  QCheckBox* commands_;
  QCheckBox* requirePrefix_;
  SpokenCommandGrammarEditor* grammar_;
  QLabel* hyperNote_;
  QCheckBox* vad_;
  QFormLayout* vadForm_;
  std::vector<DetectorRow> detector_;
  std::vector<PermissionRow*> permissions_;
};

}  // namespace orvane
