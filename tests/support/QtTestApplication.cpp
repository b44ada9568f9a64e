/*
 * Brings up a single QApplication on the shared X display and gives tests ways to wait for window
 * state that changes asynchronously. qtTestApplication() depends on qtTestDisplay() and sets the
 * environment before Qt reads it. The focus, destruction and tray helpers run Qt's event loop
 * while they ask the X server, over separate Xlib connections, what it sees, since Qt's view can
 * differ from the server's. They need the application to exist and belong on its thread.
 */
#include "tests/support/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane::test {
namespace {

// Null until the first successful qtTestApplication() and again after the exit handler has deleted
// the object.
QApplication* gApplication = nullptr;

// A connection of the tests' own to the shared display, for questions Qt's
// does not answer.
Display* testConnection() {
  // Opened on first use and kept for the process. A failed attempt is kept as well, as an empty
  // handle, so later calls return null without trying again.
  static DisplayHandle connection = [] {
    XvfbDisplay* display = qtTestDisplay();
    return display ? display->connect() : DisplayHandle();
  }();
  return connection.get();
}

::Window serverFocus() {
  // Gives None without a connection, which matches no real window id, so focusForKeys() then runs
  // to its timeout and returns false.
  Display* dpy = testConnection();
  if (!dpy) return None;
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  return focus;
}

}  // namespace

XvfbDisplay* qtTestDisplay() {
  // The static keeps a failure as well as a display: each later call adds the same error to the
  // test then running.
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
  // DISPLAY and the platform name must be in place before the constructor below, which connects to
  // the X server.
  display->exportAsDefault();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // QApplication keeps references to argc and argv for its whole life, so these are static, not
  // locals.
  static int argc = 1;
  static char name[] = "orvane-qt-test";
  static char* argv[] = {name, nullptr};
  gApplication = new QApplication(argc, argv);
  // Tests close windows one after another; by default, closing the last one would make Qt ask the
  // application to quit.
  gApplication->setQuitOnLastWindowClosed(false);
  // Theme icons live in Qt's icon loader, a static that the application's
  // post routines still reach: made now, it is destroyed after the handler
  // below has deleted the application.
  (void)QIcon::fromTheme(QStringLiteral("application-x-executable"));
  // The application goes before the display does at exit (atexit handlers
  // run before the display's destructor, which was registered earlier).
  std::atexit([] {
    delete gApplication;
    gApplication = nullptr;
  });
  return gApplication;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. The 20 ms limit bounds a batch of events, not a single slow handler.
bool waitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool focusForKeys(QWidget& widget, std::chrono::milliseconds timeout) {
  widget.activateWindow();
  widget.setFocus();
  QWidget* window = widget.window();
  return waitForQt([&] {
    return widget.isActiveWindow() && widget.hasFocus() && serverFocus() == ::Window(window->winId());
  }, timeout);
}

std::string describeFocus(const QWidget& widget) {
  return "the server's focus 0x" + QString::number(serverFocus(), 16).toStdString() + ", the window 0x" +
         QString::number(widget.window()->winId(), 16).toStdString() +
         (widget.isActiveWindow() ? ", " : ", not ") + "Qt's active window";
}

void destroyManaged(std::unique_ptr<QWidget> widget) {
  if (!widget) return;
  // winId() would make a window for a widget never shown.
  const bool native = widget->window()->testAttribute(Qt::WA_WState_Created);
  // Read before reset(), because the id is needed below to recognise the window after the widget
  // has gone.
  const auto id = native ? long(widget->window()->winId()) : 0L;
  widget.reset();
  Display* dpy = testConnection();
  if (!native || !dpy) return;
  // The window manager lists the windows it manages in this root property, so the id's absence
  // shows that it has dealt with the window's end.
  const Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  waitForQt([&] {
    const auto clients = readLongProperty(dpy, DefaultRootWindow(dpy), clientList, XA_WINDOW);
    // An unreadable list counts as released, which ends the wait at once instead of after five
    // seconds.
    return !clients || std::ranges::find(*clients, id) == clients->end();
  }, std::chrono::seconds(5));
}

QRect settledTrayIcon(std::chrono::milliseconds timeout) {
  XvfbDisplay* display = qtTestDisplay();
  if (!display) return {};
  auto connection = display->connect();
  if (!connection) return {};
  Display* dpy = connection.get();
  auto current = [&]() -> std::pair<WId, QRect> {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // Qt's internal tray window is recognised by its object name, as QSystemTrayIcon itself is
      // not a widget.
      if (widget->objectName() != QStringLiteral("QSystemTrayIconSys") || !widget->isVisible()) continue;
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, widget->winId(), &root, &parent, &children, &count)) continue;
      if (children) XFree(children);
      if (parent == root) continue;  // not embedded yet
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(dpy, widget->winId(), &attributes)) continue;
      int x = 0, y = 0;
      ::Window child = 0;
      // An embedded window's own x and y are relative to its parent in the tray, so its origin is
      // translated to root coordinates.
      XTranslateCoordinates(dpy, widget->winId(), root, 0, 0, &x, &y, &child);
      const QRect rect(x, y, attributes.width, attributes.height);
      if (!QRect(0, 0, display->width(), display->height()).contains(rect)) continue;
      return {widget->winId(), rect};
    }
    return {0, QRect()};
  };
  QElapsedTimer total;
  total.start();
  QElapsedTimer stable;
  std::pair<WId, QRect> last{0, QRect()};
  while (total.elapsed() < timeout.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto now = current();
    // A missing, replaced or moved icon restarts the 400 ms count. An icon first seen at 100 ms
    // that moves at 300 ms is returned after 700 ms at the earliest. The first icon found differs
    // from the zero id in `last`, so `stable` is started before it is read.
    if (now.first == 0 || now != last) {
      last = now;
      stable.start();
      continue;
    }
    if (stable.elapsed() > 400) return now.second;
  }
  return {};
}

}  // namespace orvane::test
