/*
 * Lays out the general pane and passes each user action to a callback of the settings model, which
 * may be unset. The login switch is the one control with a state to show: after a toggle, and
 * whenever the model reports a change, refresh sets it from the model.
 */
#include "OrvaneApp/Settings/GeneralSettingsView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "OrvaneApp/Settings/SettingsForm.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneKit/Support/AppIdentity.h"

namespace orvane {

GeneralSettingsView::GeneralSettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* pane = SettingsForm::makePaneLayout(this);
  QString name = QString::fromStdString(AppIdentity::displayName());

  QFormLayout* system = SettingsForm::addSection(pane, "System");
  startAtLogin_ = new QCheckBox("Start at login");
  system->addRow(startAtLogin_);
  openConfig_ = new QPushButton("Open config file…");
  // Keeps the button at its preferred size instead of letting the form stretch it across the field
  // column.
  openConfig_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  system->addRow(openConfig_);

  QFormLayout* about = SettingsForm::addSection(pane, "About");
  version_ = new QLabel(name + "  ·  " + QString::fromStdString(AppIdentity::version()));
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  about->addRow("Version", version_);
  about_ = new QPushButton("About " + name + "…");
  about_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  about->addRow(about_);

  // The switch only forwards the wish; it shows the state once the owner has
  // applied it and refreshed the model, so a refused registration springs back.
  connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
    // With no callback set, the refresh that follows simply returns the box to the model's state.
    if (settings_.onSetStartsAtLogin) settings_.onSetStartsAtLogin(on);
    refresh();
  });
  connect(openConfig_, &QPushButton::clicked, this, [this] {
    if (settings_.onOpenConfigFile) settings_.onOpenConfigFile();
  });
  connect(about_, &QPushButton::clicked, this, [this] {
    if (settings_.onShowAbout) settings_.onShowAbout();
  });
  connect(&settings_, &SettingsModel::changed, this, &GeneralSettingsView::refresh);
  refresh();
}

void GeneralSettingsView::refresh() {
  // Setting the box would otherwise emit toggled and send the shown state to the callback as if
  // the user had asked for it.
  QSignalBlocker blocker(startAtLogin_);
  startAtLogin_->setChecked(settings_.startsAtLogin());
}

}  // namespace orvane
