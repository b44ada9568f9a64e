// Orvane's own Qt windows under a headless sway: they float where the code
// that opens them places them, as a stacking window manager would put them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <memory>
#include <thread>

#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvanePlatform/SwayWindows/SwayTreeReader.h"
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

}  // namespace
}  // namespace orvane
