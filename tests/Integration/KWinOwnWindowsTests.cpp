// Orvane's own Qt windows under a headless KWin 6: they open where the code
// that opens them places them (through the bridge script), an overlay goes
// on a layer-shell surface instead of becoming a window of KWin's, and the
// work area an overlay is placed in is KWin's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "tests/support/KWinTestSession.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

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

TEST(KWinOwnWindows, WindowsOpenWhereTheyArePlacedAndOverlaysGoOnLayerSurfaces) {
  if (auto why = test::DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
  auto kwin = test::KWinTestSession::shared();
  ASSERT_TRUE(kwin) << kwin.error();
  // The app's environment in a Plasma session: the placement and the
  // process's bridge follow it.
  (*kwin)->session().exportAsDefault();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", (*kwin)->bus().c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  qputenv("QT_QPA_PLATFORM", "wayland");
  static int argc = 1;
  static char name[] = "orvane-kwin-own-windows-test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  NativeWindows::followPlacementUnderKWin();
  auto observer = KWinBridge::start({.busAddress = (*kwin)->bus(),
                                     .scriptFolder = (*kwin)->session().runtimeDir() / "observer",
                                     .scriptName = "orvane-own-windows-observer"});
  ASSERT_TRUE(observer) << observer.error().message;

  struct Row {
    const char* title;
    QPoint at;
  } rows[] = {{"Orvane placed near the corner", {40, 30}}, {"Orvane placed in the middle", {500, 260}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(row.title));
    window.resize(320, 200);
    window.move(row.at);
    window.show();
    const bool placed = spinUntil([&] {
      const KWinLayout layout = (*observer)->layout();
      for (const auto& w : layout.windows) {
        if (w.caption == row.title) return w.frame.origin == Point{double(row.at.x()), double(row.at.y())};
      }
      return false;
    });
    std::string seen = "not mapped";
    for (const auto& w : (*observer)->layout().windows) {
      if (w.caption == row.title) seen = std::to_string(w.frame.origin.x) + "," + std::to_string(w.frame.origin.y);
    }
    EXPECT_TRUE(placed) << "the window is at " << seen;
    window.hide();
  }

  // An overlay is drawn on a layer-shell surface: KWin gets no window of it
  // (its scripts see no layer-shell surface, only windows).
  {
    test::LogCapture logs;
    QWidget overlay;
    overlay.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    overlay.setWindowTitle(QStringLiteral("Orvane overlay"));
    overlay.resize(200, 80);
    overlay.move(100, 100);
    ASSERT_TRUE(NativeWindows::showOnLayerSurface(overlay));
    overlay.show();
    spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(logs.count("no layer-shell surface for an overlay"), 0u);
    for (const auto& w : (*observer)->layout().windows) EXPECT_NE(w.caption, "Orvane overlay");
    // A plain window shown beside it is seen: the check above can fail.
    QWidget plain;
    plain.setWindowTitle(QStringLiteral("Orvane plain window"));
    plain.resize(200, 80);
    plain.show();
    EXPECT_TRUE(spinUntil([&] {
      for (const auto& w : (*observer)->layout().windows) {
        if (w.caption == "Orvane plain window") return true;
      }
      return false;
    }));
  }

  // The work area comes from KWin (Qt's Wayland platform knows none).
  const ScreenSnapshot screens = (*observer)->screens();
  ASSERT_FALSE(screens.frames().empty());
  const Rect area = screens.frames()[0];
  const QRect available = NativeWindows::availableGeometry(QGuiApplication::primaryScreen());
  EXPECT_EQ(available, QRect(int(area.minX()), int(area.minY()), int(area.width()), int(area.height())));
}

}  // namespace
}  // namespace orvane
