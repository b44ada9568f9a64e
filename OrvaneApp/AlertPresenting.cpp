#include "OrvaneApp/AlertPresenting.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

namespace orvane {
namespace {

// A tray application has no window of its own in front: the alert comes up
// over whatever the user is working in, and leaves it the keyboard. Qt shows
// a window that must not activate with _NET_WM_USER_TIME 0, which window
// managers read as "do not focus"; the texts are plain, since they may quote
// what a server sent (an HTML error page, say).
void presentWithoutFocus(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  box.setAttribute(Qt::WA_ShowWithoutActivating);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.show();
  box.raise();
}

}  // namespace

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
    // Return answers the default button; the last one also answers Escape.
    auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    auto* button = box.addButton(QString::fromStdString(alert.buttons[i]), role);
    if (i == alert.defaultButton) box.setDefaultButton(button);
    buttons.push_back(button);
  }
  if (!buttons.empty()) box.setEscapeButton(buttons.back());
  // Waits in an event loop of its own rather than exec(): a modal dialog is
  // given the focus by Qt and the window manager whatever it asks for.
  box.setWindowModality(Qt::NonModal);
  presentWithoutFocus(box);
  QEventLoop answered;
  QObject::connect(&box, &QMessageBox::finished, &answered, &QEventLoop::quit);
  if (box.isVisible()) answered.exec();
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
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    auto* button = box->addButton(QString::fromStdString(alert.buttons[i]), QMessageBox::AcceptRole);
    if (i == alert.defaultButton) box->setDefaultButton(button);
  }
  open = box;
  presentWithoutFocus(*box);
}

}  // namespace orvane
