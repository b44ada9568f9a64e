#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvane {

class SettingsModel;

// The General pane: start at login and the config file ("System"), the name
// and version with the way to the About panel ("About"). It edits no field of
// the configuration; every control goes through a callback of the model.
// Main thread only.
class GeneralSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit GeneralSettingsView(SettingsModel& settings, QWidget* parent = nullptr);

  void refresh();
  QCheckBox* startAtLoginSwitch() const { return startAtLogin_; }
  QPushButton* openConfigButton() const { return openConfig_; }
  QLabel* versionLabel() const { return version_; }
  QPushButton* aboutButton() const { return about_; }

 private:
  SettingsModel& settings_;
  QCheckBox* startAtLogin_;
  QPushButton* openConfig_;
  QLabel* version_;
  QPushButton* about_;
};

}  // namespace orvane
