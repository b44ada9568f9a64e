/*
 * Turns a menu tree into plain text that tests can compare, and hands out the display and
 * application that the shared test support owns. dumpMenu starts the walk with an empty prefix,
 * and dumpInto appends to one string, so a submenu's rows follow directly after the row that opens
 * it.
 */
#include "tests/OrvaneApp/Menu/MenuTestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>


namespace orvane::test {
namespace {

void dumpInto(const QMenu& menu, const std::string& prefix, std::string& out) {
  for (const QAction* action : menu.actions()) {
    std::string line = prefix;
    if (action->isSeparator()) {
      out += line + "—\n";
      continue;
    }
    line += action->text().toStdString();
    std::string flags;
    auto flag = [&flags](const char* text) {
      if (!flags.empty()) flags += ' ';
      flags += text;
    };
    if (action->isCheckable()) flag(action->isChecked() ? "on" : "off");
    // Qt reports a hidden row as disabled too; "hidden" says all.
    if (!action->isVisible()) {
      flag("hidden");
    } else if (!action->isEnabled()) {
      flag("disabled");
    }
    if (!action->shortcut().isEmpty()) {
      flags += flags.empty() ? "" : " ";
      flags += "[" + action->shortcut().toString().toStdString() + "]";
    }
    out += flags.empty() ? line + "\n" : line + " | " + flags + "\n";
    // Flags never enter line, so a ticked or disabled parent leaves the path in front of its
    // children unchanged.
    if (const QMenu* child = action->menu()) dumpInto(*child, line + " › ", out);
  }
}

}  // namespace

XvfbDisplay* menuTestDisplay() { return qtTestDisplay(); }

QApplication* menuTestApplication() { return qtTestApplication(); }

std::string dumpMenu(const QMenu& menu) {
  std::string out;
  dumpInto(menu, "", out);
  return out;
}

}  // namespace orvane::test
