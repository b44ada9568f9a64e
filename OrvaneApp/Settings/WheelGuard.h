#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace orvane {

// Keeps the mouse wheel from changing settings by accident. Every combo box,
// spin box and slider of one window takes the wheel only while it has the
// keyboard focus; without it, the wheel scrolls the scroll area around the
// control instead. A Qt combo box takes a wheel step as a choice (it emits
// `activated`) even with Qt::StrongFocus, so the policy alone is not enough.
//
// It watches the whole application and acts on the widgets of its window only,
// so controls added later (sections rebuilt on a change) are covered too.
// Main thread; owned by the window.
class WheelGuard : public QObject {
  Q_OBJECT

 public:
  explicit WheelGuard(QWidget* window);
  ~WheelGuard() override;

  // The guarded control that holds `widget` (or is it), or none.
  static QWidget* guardedControl(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace orvane
