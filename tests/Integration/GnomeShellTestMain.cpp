// The GNOME Shell tests' main: outside the session, it starts one and runs
// the tests again inside it (GnomeShellTestSession::runInside); inside, it
// runs them, or the tray test's Qt program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <iostream>

#include "tests/Integration/GnomeShellTestSession.h"
#include "tests/support/DesktopRootSession.h"

namespace {

using orvane::test::DesktopRootSession;

// The tray test's Qt program: this same binary (the one the extension
// answers), with a tray icon and a menu; it prints each menu action taken.
int runTrayIcon(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orvane test tray");
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::red);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.setToolTip("Orvane test tray");
  QMenu menu;
  for (const char* label : {"Settings\u2026", "Move windows", "Quit"}) {
    if (std::string(label) == "Quit") menu.addSeparator();
    QAction* action = menu.addAction(QString::fromUtf8(label));
    if (std::string(label) == "Move windows") action->setCheckable(true);
    QObject::connect(action, &QAction::triggered, [label] { std::cout << "triggered: " << label << std::endl; });
  }
  icon.setContextMenu(&menu);
  icon.show();
  std::cout << "tray up" << std::endl;
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (argc > 1 && std::string(argv[1]) == orvane::kGnomeShellTestTrayArgument) return runTrayIcon(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Inside the session, listing the tests, or without a desktop root (each test says why it skips).
  if (std::getenv(orvane::kGnomeShellTestSessionVariable) || ::testing::GTEST_FLAG(list_tests) ||
      DesktopRootSession::unavailable()) {
    return RUN_ALL_TESTS();
  }
  return orvane::test::GnomeShellTestSession::runInside(arguments);
}
