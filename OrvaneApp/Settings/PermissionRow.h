#pragma once

#include <QWidget>

#include "OrvaneKit/Accessibility/Permission.h"

class QLabel;
class QPushButton;

namespace orvane {

class SettingsModel;

// One line naming a permission: "Granted" with a check mark while the model
// says so, else a "Grant…" button that asks the model's owner for it. On X11 a
// request cannot prompt; the owner re-checks and syncs the model, and only
// then does the row change. Main thread only.
class PermissionRow : public QWidget {
  Q_OBJECT

 public:
  PermissionRow(QString title, Permission permission, SettingsModel& settings, QWidget* parent = nullptr);

  void refresh();
  QLabel* grantedLabel() const { return granted_; }
  QPushButton* grantButton() const { return grant_; }
  // The session's words on the permission, or null where it has none.
  QLabel* noteLabel() const { return note_; }

 private:
  Permission permission_;
  SettingsModel& settings_;
  QLabel* granted_;
  QPushButton* grant_;
  QLabel* note_ = nullptr;
};

}  // namespace orvane
