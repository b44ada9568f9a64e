#include "tests/OrvaneApp/Menu/MenuTestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <cstdlib>

namespace orvane::test {
namespace {

QApplication* gApplication = nullptr;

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
    if (const QMenu* child = action->menu()) dumpInto(*child, line + " › ", out);
  }
}

}  // namespace

XvfbDisplay* menuTestDisplay() {
  static auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
  if (!display) {
    ADD_FAILURE() << display.error();
    return nullptr;
  }
  return *display;
}

QApplication* menuTestApplication() {
  if (gApplication) return gApplication;
  XvfbDisplay* display = menuTestDisplay();
  if (!display) return nullptr;
  display->exportAsDefault();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No StatusNotifier host answers on the test's session bus, so Qt embeds
  // the icon through XEmbed in the test's trayer.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  static int argc = 1;
  static char name[] = "OrvaneAppMenuTests";
  static char* argv[] = {name, nullptr};
  gApplication = new QApplication(argc, argv);
  gApplication->setQuitOnLastWindowClosed(false);
  std::atexit([] {
    delete gApplication;
    gApplication = nullptr;
  });
  return gApplication;
}

std::string dumpMenu(const QMenu& menu) {
  std::string out;
  dumpInto(menu, "", out);
  return out;
}

}  // namespace orvane::test
