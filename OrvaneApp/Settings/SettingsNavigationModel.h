#pragma once

#include <QObject>

#include <optional>

#include "OrvaneApp/Settings/SettingsPane.h"

namespace orvane {

// Which pane the Settings window shows, kept by the window's controller so
// that it survives closing the window. Written by the sidebar and by showing
// the window at a pane. Main thread only.
class SettingsNavigationModel : public QObject {
  Q_OBJECT

 public:
  explicit SettingsNavigationModel(QObject* parent = nullptr) : QObject(parent) {}

  std::optional<SettingsPane> selection() const { return selection_; }
  // Emits changed() on every assignment.
  void setSelection(std::optional<SettingsPane> selection) {
    selection_ = selection;
    emit changed();
  }

 signals:
  void changed();

 private:
  std::optional<SettingsPane> selection_ = SettingsPane::general;
};

}  // namespace orvane
