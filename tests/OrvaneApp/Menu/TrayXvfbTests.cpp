// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneKit/State/AppStateMachine.h"
#include "tests/OrvaneApp/Menu/MenuTestApplication.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop until `condition` holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // timeout. Events are processed between tests because both the tray protocol and the menu need
  // the Qt loop to run.
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeout.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// With --pdeathsig KILL the kernel kills trayer when its parent dies, so an aborted run leaves no
// tray behind to hold the selection. The 24 pixel strip at the top right is what the position
// checks below count on.
std::expected<test::ChildProcess, std::string> startTrayer() {
  return test::ChildProcess::start({"setpriv", "--pdeathsig", "KILL", "trayer", "--edge", "top", "--align", "right",
                                    "--widthtype", "request", "--height", "24", "--SetDockType", "true"});
}

// The window Qt embeds in the tray for the icon.
QWidget* trayWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Qt sets this object name internally and does not promise it. If it changed, the lookup would
    // return null, embedded() would stay false and settledIcon() would run into its timeout.
    if (widget->objectName() == QStringLiteral("QSystemTrayIconSys")) return widget;
  }
  return nullptr;
}

// A tray takes an icon in by reparenting its window, so a parent other than the root window is
// read as embedded. The X server is asked directly, and a missing or hidden window counts as not
// embedded.
bool embedded() {
  QWidget* window = trayWindow();
  if (!window || !window->isVisible()) return false;
  auto connection = test::menuTestDisplay()->connect();
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(connection.get(), window->winId(), &root, &parent, &children, &count)) return false;
  // XQueryTree allocates the child list even though only the parent is wanted; it stays null for a
  // window without children.
  if (children) XFree(children);
  return parent != root;
}

// The icon window's rectangle in root coordinates, read from the server: Qt's
// own geometry of an embedded window may be relative to the tray.
QRect iconRect(Display* display) {
  QWidget* window = trayWindow();
  if (!window) return {};
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window->winId(), &attributes)) return {};
  int x = 0, y = 0;
  ::Window child = 0;
  // The position in the attributes is relative to the parent window, so only the size is taken
  // from them. The window's own origin (0, 0) is translated to root coordinates instead.
  XTranslateCoordinates(display, window->winId(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return QRect(x, y, attributes.width, attributes.height);
}

// The icon's rectangle once the tray has settled: embedded, on the screen, and
// the same window at the same place for a while. A tray announces itself more
// than once while it starts, and Qt embeds a fresh window each time.
QRect settledIcon(Display* display, std::chrono::milliseconds timeout = 10s) {
  QRect last;
  WId lastWindow = 0;
  QElapsedTimer stable;
  QElapsedTimer total;
  total.start();
  while (total.elapsed() < timeout.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QWidget* window = trayWindow();
    const QRect rect = embedded() ? iconRect(display) : QRect();
    const bool onScreen = rect.isValid() && QRect(0, 0, 1280, 800).contains(rect);
    // The order of these tests matters: onScreen can be true only when a tray window exists, so
    // window is not null where winId() is called. The first valid rectangle differs from the empty
    // one in last, so stable has been started before its elapsed time is read below.
    if (!onScreen || rect != last || window->winId() != lastWindow) {
      last = rect;
      lastWindow = window ? window->winId() : 0;
      stable.start();
      continue;
    }
    // A move, a new window or a lost embedding restarts the clock, so the rectangle has to hold
    // for more than 400 ms without a break.
    if (stable.elapsed() > 400) return rect;
  }
  return {};
}

// The view state comes from the real state machine, taken through a launch and an engine start
// that succeeds or fails as active says, so the controller renders a state the reducer can
// produce.
MenuBarSnapshot snapshot(bool active) {
  AppStateMachine machine(Configuration::defaultValue());
  machine.reduce(AppStateMachine::Launched{true});
  machine.reduce(AppStateMachine::EngineStartResult{active});
  MenuBarSnapshot s;
  s.viewState = machine.viewState();
  s.version = "1.2";
  s.displayName = "Orvane";
  s.registeredFeatures = {FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch,
                          FeatureID::agent};
  return s;
}

QImage grab(const QRect& area) {
  // Window 0 means the whole screen, so area is in the same root coordinates that iconRect()
  // returns.
  return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

class TrayTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests use display_ without
  // checking it again.
  void SetUp() override {
    ASSERT_TRUE(test::menuTestApplication());
    display_ = test::menuTestDisplay()->connect();
    ASSERT_TRUE(display_);
  }

  DisplayHandle display_;
};

TEST_F(TrayTest, IconSitsInTheTrayAtTheTopRightAndShowsItsState) {
  auto trayer = startTrayer();
  ASSERT_TRUE(trayer) << trayer.error();
  ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "trayer took no tray selection";

  MenuBarController controller;
  controller.render(snapshot(false));
  const QRect icon = settledIcon(display_.get());
  ASSERT_TRUE(icon.isValid()) << "the icon was not embedded in the tray";

  // On the 1280 pixel wide screen the icon's centre must lie right of x = 1180 and above y = 24,
  // inside the strip trayer was told to occupy.
  EXPECT_GT(icon.center().x(), 1280 - 100) << icon.x();
  EXPECT_LT(icon.center().y(), 24) << icon.y();

  QImage inactive;
  ASSERT_TRUE(waitFor([&] {
    inactive = grab(icon);
    return !inactive.isNull() && inactive != QImage();
  }));
  controller.render(snapshot(true));
  QImage active;
  // Repainting through the tray takes a while, so the screen is grabbed again until the picture
  // differs.
  EXPECT_TRUE(waitFor([&] {
    active = grab(icon);
    return active != inactive;
  })) << "the active icon looks like the inactive one";
  controller.render(snapshot(false));
  // The picture must return pixel for pixel, which ties the difference seen above to the state and
  // not to some lasting change in the tray.
  EXPECT_TRUE(waitFor([&] { return grab(icon) == inactive; })) << "the inactive icon did not come back";
}

TEST_F(TrayTest, ATrayStartedLaterStillReceivesTheIcon) {
  // With a tray already present the icon could be embedded at once, and the late arrival would not
  // be tested.
  ASSERT_TRUE(waitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }))
      << "a tray of an earlier test is still there";
  MenuBarController controller;
  controller.render(snapshot(true));
  QApplication::processEvents();
  EXPECT_FALSE(embedded());

  auto trayer = startTrayer();
  ASSERT_TRUE(trayer) << trayer.error();
  EXPECT_TRUE(settledIcon(display_.get()).isValid()) << "the icon did not reach the late tray";
}

TEST_F(TrayTest, AClickOnTheIconOpensTheMenuAndReportsEachOpening) {
  auto trayer = startTrayer();
  ASSERT_TRUE(trayer) << trayer.error();
  MenuBarController controller;
  int opened = 0;
  controller.onMenuWillOpen = [&opened] { ++opened; };
  controller.render(snapshot(true));
  const QRect icon = settledIcon(display_.get());
  ASSERT_TRUE(icon.isValid()) << "the icon was not embedded in the tray";
  const QPoint centre = icon.center();

  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    test::xtest::moveTo(display_.get(), centre.x(), centre.y());
    test::xtest::click(display_.get(), opening == 1 ? 1 : 3);  // a left click, then the context click
    ASSERT_TRUE(waitFor([&] { return controller.menu()->isVisible(); })) << "the menu did not open " << opened;
    // The count must equal the pass number, 1 and then 2, so an opening that is reported twice or
    // not at all fails in the pass where it happens.
    EXPECT_EQ(opened, opening);
    const QRect shown = controller.menu()->geometry();
    EXPECT_LT(std::abs(shown.right() - centre.x()) + std::abs(shown.left() - centre.x()), 2 * 1280);
    EXPECT_LT(shown.top(), 80) << "the menu opens at the icon";

    // This branch runs only when the variable names a folder, and only on the first opening. It
    // moves the pointer off the icon, which the next pass puts right with its own moveTo.
    if (const char* folder = std::getenv("ORVANE_TEST_SCREENSHOT_DIR"); folder && opening == 1) {
      // Open the Snapping submenu under the pointer for a picture of the tray menu.
      QAction* snapping = nullptr;
      for (QAction* action : controller.menu()->actions()) {
        if (action->text() == QStringLiteral("Snapping")) snapping = action;
      }
      ASSERT_TRUE(snapping);
      const QPoint row = controller.menu()->mapToGlobal(controller.menu()->actionGeometry(snapping).center());
      test::xtest::moveTo(display_.get(), row.x(), row.y());
      ASSERT_TRUE(waitFor([&] { return snapping->menu()->isVisible(); }));
      QApplication::processEvents();
      grab(QRect(0, 0, 1280, 800)).save(QString::fromUtf8(folder) + "/tray-menu-snapping.png");
    }
    controller.menu()->hide();
    // The menu must be gone before the next click, or the wait for visibility would be met by the
    // menu of the previous pass.
    ASSERT_TRUE(waitFor([&] { return !controller.menu()->isVisible(); }));
  }
  // Checked again after the last hide, since closing the menu must not count as an opening.
  EXPECT_EQ(opened, 2);
}

}  // namespace
}  // namespace orvane
