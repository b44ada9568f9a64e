#include "tests/support/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>

namespace orvane::test {
namespace {

QApplication* gApplication = nullptr;

}  // namespace

XvfbDisplay* qtTestDisplay() {
  static auto display = XvfbDisplay::shared(XvfbDisplay::WindowManager::openbox);
  if (!display) {
    ADD_FAILURE() << display.error();
    return nullptr;
  }
  return *display;
}

QApplication* qtTestApplication() {
  if (gApplication) return gApplication;
  XvfbDisplay* display = qtTestDisplay();
  if (!display) return nullptr;
  display->exportAsDefault();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  static int argc = 1;
  static char name[] = "orvane-qt-test";
  static char* argv[] = {name, nullptr};
  gApplication = new QApplication(argc, argv);
  gApplication->setQuitOnLastWindowClosed(false);
  // The application goes before the display does at exit (atexit handlers
  // run before the display's destructor, which was registered earlier).
  std::atexit([] {
    delete gApplication;
    gApplication = nullptr;
  });
  return gApplication;
}

bool waitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace orvane::test
