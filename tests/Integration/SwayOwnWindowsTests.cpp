// Orvane's own Qt windows under a headless sway: they float where the code
// that opens them places them, as a stacking window manager would put them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/SwayTrayMenuPlacement.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"
#include "tests/support/SwaySession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

QApplication* waylandApplication() {
  static std::unique_ptr<QApplication> app = [] {
    qputenv("QT_QPA_PLATFORM", "wayland");
    static int argc = 1;
    static char name[] = "orvane-own-windows-test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
  }();
  return app.get();
}

// Runs the event loop until `condition` holds or the time is up.
template <class Condition>
bool spinUntil(Condition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SwayOwnWindows, AWindowOpensWhereItWasPlaced) {
  ORVANE_SKIP_WITHOUT_SWAY();
  auto session = test::SwaySession::shared();
  ASSERT_TRUE(session) << session.error();
  (*session)->exportAsDefault();
  ASSERT_TRUE((*session)->command("for_window [pid=" + std::to_string(::getpid()) + "] floating enable"));
  ASSERT_TRUE(waylandApplication());
  NativeWindows::followPlacementUnderSway();
  SwayTreeReader tree((*session)->swaySocket());

  // Placed before it is shown, as the search panels and the picker are:
  // each at its own place, shown while the one before is still open.
  const std::vector<QPoint> places = {{300, 200}, {40, 500}, {700, 120}};
  std::vector<std::unique_ptr<QWidget>> windows;
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(i);
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Orvane placed %1").arg(i));
    window->resize(320, 160);
    window->move(places[i]);
    window->show();
    const std::string title = window->windowTitle().toStdString();
    Rect frame;
    const bool placed = spinUntil([&] {
      auto layout = tree.layout();
      if (!layout) return false;
      for (const auto& w : layout->windows) {
        if (w.title == title) frame = w.frame;
      }
      return frame.origin == Point{double(places[i].x()), double(places[i].y())};
    });
    EXPECT_TRUE(placed) << "at " << frame.minX() << "," << frame.minY();
    windows.push_back(std::move(window));
  }
}

// The frame sway gives the window titled `title`, once it is in the tree.
std::optional<Rect> frameOf(SwayTreeReader& tree, const std::string& title) {
  auto layout = tree.layout();
  if (!layout) return std::nullopt;
  for (const auto& w : layout->windows) {
    if (w.title == title) return w.frame;
  }
  return std::nullopt;
}

// The rect of the visible workspace: the output less swaybar's strip.
Rect workArea(test::SwaySession& session) {
  auto ipc = session.ipc();
  if (!ipc) return Rect();
  auto workspaces = (*ipc)->getWorkspaces();
  if (!workspaces) return Rect();
  for (const auto& w : *workspaces) {
    if (w.value("visible", false)) {
      const auto& r = w["rect"];
      return Rect(r.value("x", 0.0), r.value("y", 0.0), r.value("width", 0.0), r.value("height", 0.0));
    }
  }
  return Rect();
}

TEST(SwayOwnWindows, TheTrayMenuOpensUnderTheTrayWithoutATitleBar) {
  ORVANE_SKIP_WITHOUT_SWAY();
  auto session = test::SwaySession::shared();
  ASSERT_TRUE(session) << session.error();
  (*session)->exportAsDefault();
  ASSERT_TRUE((*session)->command("for_window [pid=" + std::to_string(::getpid()) + "] floating enable"));
  ASSERT_TRUE(waylandApplication());
  NativeWindows::followPlacementUnderSway();
  SwayTreeReader tree((*session)->swaySocket());

  // A menu of its own, like the tray icon's: no parent window to open against.
  QMenu menu;
  for (const char* row : {"Move", "Resize", "Settings…", "Quit Orvane"}) menu.addAction(QString::fromUtf8(row));
  const QSize size = menu.sizeHint();
  const auto origin = NativeWindows::trayMenuOrigin(size);
  ASSERT_TRUE(origin);
  // The shared session's bar is at the top; its tray at the right end.
  const Rect area = workArea(**session);
  ASSERT_GT(area.minY(), 0);
  EXPECT_EQ(*origin, QPoint((*session)->width() - size.width(), int(area.minY())));

  menu.popup(*origin);
  std::optional<Rect> frame;
  const bool placed = spinUntil([&] {
    frame = frameOf(tree, menu.windowTitle().toStdString());
    return frame && frame->origin == Point{double(origin->x()), double(origin->y())};
  });
  ASSERT_TRUE(frame) << "the menu never mapped";
  EXPECT_TRUE(placed) << "at " << frame->minX() << "," << frame->minY();
  // No border or title bar of sway's pushes it past the output's right edge.
  EXPECT_EQ(frame->maxX(), double((*session)->width()));
  menu.close();
}

TEST(SwayOwnWindows, AWindowWiderThanANarrowOutputFitsItsWorkArea) {
  ORVANE_SKIP_WITHOUT_SWAY();
  auto session = test::SwaySession::shared();
  ASSERT_TRUE(session) << session.error();
  (*session)->exportAsDefault();
  ASSERT_TRUE((*session)->command("for_window [pid=" + std::to_string(::getpid()) + "] floating enable"));
  ASSERT_TRUE(waylandApplication());
  NativeWindows::followPlacementUnderSway();
  SwayTreeReader tree((*session)->swaySocket());

  // The output turned on its side: 900 wide. Turned back for the other tests.
  ASSERT_TRUE((*session)->command("output HEADLESS-1 transform 90"));
  struct Restore {
    test::SwaySession* session;
    ~Restore() { (void)session->command("output HEADLESS-1 transform normal"); }
  } restore{*session};
  ASSERT_TRUE(spinUntil([&] {
    const Rect area = workArea(**session);
    QScreen* screen = QGuiApplication::primaryScreen();
    return area.width() == (*session)->height() && screen && screen->geometry().width() == (*session)->height();
  })) << "the output did not turn";
  const Rect area = workArea(**session);

  // As wide as the results picker asks to be at least, with a minimum beyond the output too.
  QWidget window;
  window.setWindowTitle(QStringLiteral("Orvane wide window"));
  NativeWindows::fitIntoWorkArea(window, QSize(1100, 700), QSize(1000, 260), QGuiApplication::primaryScreen());
  EXPECT_LE(window.minimumWidth(), int(area.width()));
  window.show();
  std::optional<Rect> frame;
  const bool inside = spinUntil([&] {
    frame = frameOf(tree, window.windowTitle().toStdString());
    return frame && frame->minX() >= area.minX() && frame->maxX() <= area.maxX() && frame->minY() >= area.minY() &&
           frame->maxY() <= area.maxY() && frame->width() >= area.width() - 40;
  });
  ASSERT_TRUE(frame) << "the window never mapped";
  EXPECT_TRUE(inside) << "at " << frame->minX() << "," << frame->minY() << " " << frame->width() << "x"
                      << frame->height() << " in a work area " << area.width() << " wide";
}

}  // namespace
}  // namespace orvane
