#include "OrvaneApp/AlertPresenting.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

namespace orvane {

int MessageBoxAlertPresenter::present(const Alert& alert) {
  QMessageBox box;
  // Untitled, Qt would show the application name, which is the lower-case
  // name the settings and paths use.
  box.setWindowTitle(QStringLiteral("Orvane"));
  switch (alert.style) {
    case Alert::Style::informational: box.setIcon(QMessageBox::Information); break;
    case Alert::Style::warning: box.setIcon(QMessageBox::Warning); break;
    case Alert::Style::critical: box.setIcon(QMessageBox::Critical); break;
  }
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  std::vector<QAbstractButton*> buttons;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    // The first button is the default; the last one also answers Escape.
    auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    auto* button = box.addButton(QString::fromStdString(alert.buttons[i]), role);
    if (i == 0) box.setDefaultButton(button);
    buttons.push_back(button);
  }
  if (!buttons.empty()) box.setEscapeButton(buttons.back());
  // A tray application has no window of its own in front: the alert must
  // come up over whatever the user is working in.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
}

void MessageBoxAlertPresenter::show(const Alert& alert) {
  static QPointer<QMessageBox> open;
  if (open) open->close();
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->setWindowModality(Qt::NonModal);
  box->setWindowTitle(QStringLiteral("Orvane"));
  switch (alert.style) {
    case Alert::Style::informational: box->setIcon(QMessageBox::Information); break;
    case Alert::Style::warning: box->setIcon(QMessageBox::Warning); break;
    case Alert::Style::critical: box->setIcon(QMessageBox::Critical); break;
  }
  box->setText(QString::fromStdString(alert.messageText));
  box->setInformativeText(QString::fromStdString(alert.informativeText));
  for (const auto& title : alert.buttons) box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  open = box;
  box->show();
  box->raise();
}

}  // namespace orvane
