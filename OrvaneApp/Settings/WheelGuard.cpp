#include "OrvaneApp/Settings/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace orvane {
namespace {

bool isGuarded(const QWidget* widget) {
  if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return true;
  // Scroll bars are sliders too, and the wheel is what they are for.
  return qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget);
}

QAbstractScrollArea* enclosingScrollArea(QWidget* widget) {
  for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) return area;
    if (parent->isWindow()) break;
  }
  return nullptr;
}

}  // namespace

WheelGuard::WheelGuard(QWidget* window) : QObject(window), window_(window) {
  // Controls polished before now (a layout asked their size) get the policy
  // here; later ones when they are polished.
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (isGuarded(widget)) widget->setFocusPolicy(Qt::StrongFocus);
  }
  qApp->installEventFilter(this);
}

WheelGuard::~WheelGuard() {
  if (qApp) qApp->removeEventFilter(this);
}

QWidget* WheelGuard::guardedControl(QWidget* widget) {
  // A spin box's line edit and a combo box's editor are inside their control.
  for (QWidget* current = widget; current; current = current->parentWidget()) {
    if (isGuarded(current)) return current;
    if (current->isWindow()) break;
  }
  return nullptr;
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel && event->type() != QEvent::Polish) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !window_ || widget->window() != window_) return false;
  if (event->type() == QEvent::Polish) {
    // Focus by click or Tab only, never by the wheel.
    if (isGuarded(widget)) widget->setFocusPolicy(Qt::StrongFocus);
    return false;
  }
  QWidget* control = guardedControl(widget);
  if (!control || control->hasFocus()) return false;
  if (QAbstractScrollArea* area = enclosingScrollArea(control)) {
    QScrollBar* bar = static_cast<QWheelEvent*>(event)->angleDelta().x() != 0 &&
                              static_cast<QWheelEvent*>(event)->angleDelta().y() == 0
                          ? area->horizontalScrollBar()
                          : area->verticalScrollBar();
    QCoreApplication::sendEvent(bar, event);
  }
  return true;
}

}  // namespace orvane
