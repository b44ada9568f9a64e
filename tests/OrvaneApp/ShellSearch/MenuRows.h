#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

namespace orvane::test {

// The row titled `title` anywhere in `menu` or its submenus; null when none is.
// The tray menu is built afresh for each rendering, so look rows up when used.
inline QAction* findMenuRow(QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions()) {
    if (action->text() == title) return action;
    if (action->menu()) {
      if (QAction* inner = findMenuRow(action->menu(), title)) return inner;
    }
  }
  return nullptr;
}

}  // namespace orvane::test
