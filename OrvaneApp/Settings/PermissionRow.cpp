/*
 * Shows whether one permission is granted, and offers a button to request it when it is not. The
 * constructor lays out the title, an optional note and both status widgets, then refresh shows
 * exactly one of the two statuses. A click only passes the request to the settings model's
 * callback; the row changes when the model next emits its change signal.
 */
#include "OrvaneApp/Settings/PermissionRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "OrvaneApp/Settings/SettingsModel.h"

namespace orvane {

PermissionRow::PermissionRow(QString title, Permission permission, SettingsModel& settings, QWidget* parent)
    : QWidget(parent), permission_(permission), settings_(settings) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* row = new QHBoxLayout();
  column->addLayout(row);
  row->addWidget(new QLabel(title, this), 0, Qt::AlignVCenter);
  // Where the session grants a permission without asking (sway), the row
  // says so beneath it.
  const std::string explanation =
      settings_.permissionExplanation ? settings_.permissionExplanation(permission_) : std::string();
  // The explanation is asked for once, here, so a later change of it does not reach an existing
  // row; with an empty one, note_ stays null.
  if (!explanation.empty()) {
    note_ = new QLabel(QString::fromStdString(explanation), this);
    note_->setWordWrap(true);
    note_->setStyleSheet("color: palette(mid);");
    column->addWidget(note_);
  }
  row->addStretch(1);

  granted_ = new QLabel(this);
  auto* grantedBox = new QWidget(this);
  auto* grantedRow = new QHBoxLayout(grantedBox);
  grantedRow->setContentsMargins(0, 0, 0, 0);
  grantedRow->setSpacing(4);
  // A filled check mark drawn as text: the icon themes differ too much between
  // desktops to rely on one being installed.
  auto* icon = new QLabel(QStringLiteral("\u2714"), grantedBox);
  icon->setStyleSheet("color: #1f9d3a;");
  // The label must sit in the same box as the check mark, since refresh shows or hides both
  // through the label's parent.
  granted_->setParent(grantedBox);
  granted_->setText("Granted");
  granted_->setStyleSheet("color: #1f9d3a;");
  grantedRow->addWidget(icon);
  grantedRow->addWidget(granted_);
  row->addWidget(grantedBox, 0, Qt::AlignVCenter);

  grant_ = new QPushButton("Grant…", this);
  row->addWidget(grant_, 0, Qt::AlignVCenter);
  connect(grant_, &QPushButton::clicked, this, [this] {
    if (settings_.onRequestPermission) settings_.onRequestPermission(permission_);
  });
  connect(&settings_, &SettingsModel::changed, this, &PermissionRow::refresh);
  refresh();
}

void PermissionRow::refresh() {
  auto found = settings_.granted().find(permission_);
  // A permission absent from the map counts as not granted, so before the model is first filled
  // the button is shown.
  bool isGranted = found != settings_.granted().end() && found->second;
  granted_->parentWidget()->setVisible(isGranted);
  grant_->setVisible(!isGranted);
}

}  // namespace orvane
