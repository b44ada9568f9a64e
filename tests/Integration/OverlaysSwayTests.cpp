// Orvane's own overlays under a headless sway: the dictation indicator, the
// window-search trace and the screen-inventory marks are drawn above the
// windows on layer-shell surfaces (sway's tree, which lists every window,
// never holds one of them), and clicks reach the window below except where an
// overlay takes them (the trace's Cancel button while a search runs). The
// pixels are read back through screencopy; the window below is the
// purpose-built client, which reports every click it gets.

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QPushButton>

#include "OrvaneApp/Overlays/ScreenInventoryOverlay.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"
#include "OrvanePlatform/Wayland/Screencopy/WlrScreencopy.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::SwaySession;
using RGB = std::array<int, 3>;

// The client's colour, which no overlay draws.
constexpr RGB clientColour{0x33, 0x66, 0xcc};

// Runs the Qt event loop until `condition` holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class OverlaysSwayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ORVANE_SKIP_WITHOUT_SWAY();
    auto session = SwaySession::shared();
    ASSERT_TRUE(session) << session.error();
    sway_ = *session;
    sway_->exportAsDefault();
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    static int argc = 1;
    static char name[] = "overlays-sway-tests";
    static char* argv[] = {name, nullptr};
    application_ = new QApplication(argc, argv);
  }
  // Before the shared sway goes at exit.
  static void TearDownTestSuite() {
    delete application_;
    application_ = nullptr;
  }

  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    ASSERT_TRUE(sway_ && application_);
    auto ipc = sway_->ipc();
    ASSERT_TRUE(ipc) << ipc.error();
    auto workspaces = (*ipc)->getWorkspaces();
    ASSERT_TRUE(workspaces && !workspaces->empty());
    workArea_ = Rect((*workspaces)[0]["rect"]["x"].get<double>(), (*workspaces)[0]["rect"]["y"].get<double>(),
                     (*workspaces)[0]["rect"]["width"].get<double>(), (*workspaces)[0]["rect"]["height"].get<double>());
    auto copier = WlrScreencopy::open(sway_->waylandSocket());
    ASSERT_TRUE(copier) << copier.error().message;
    screencopy_ = std::move(*copier);
    auto injector = test::WaylandInjector::connect(sway_->waylandSocket(), sway_->width(), sway_->height());
    ASSERT_TRUE(injector) << injector.error();
    injector_ = std::move(*injector);
    startClient();
  }

  void TearDown() override { client_.reset(); }

  // The client, floating over the top of the work area, where every overlay goes.
  void startClient() {
    ChildProcess::Options options;
    options.argv = {ORVANE_WLCLIENT_PATH, "--title", "float below", "--colour", "#3366cc", "--size", "1200x600"};
    options.environment = sway_->clientEnvironment();
    options.environment.push_back({"QT_QPA_PLATFORM", "wayland"});
    options.environment.push_back({"QT_WAYLAND_DISABLE_WINDOWDECORATION", "1"});
    options.captureStdout = true;
    auto process = ChildProcess::start(std::move(options));
    ASSERT_TRUE(process) << process.error();
    client_ = std::make_unique<ChildProcess>(std::move(*process));
    ASSERT_TRUE(lineStartingWith("ready", 10s)) << "the test client did not show its window";
    auto moved = sway_->command("[title=\"^float below$\"] border none, move absolute position " +
                                std::to_string(int(workArea_.minX()) + 120) + " " + std::to_string(int(workArea_.minY())));
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(waitFor([&] { return near(pixel(workArea_.minX() + 720, workArea_.minY() + 30), clientColour); }))
        << "the client is not where the overlays go";
  }

  std::optional<std::string> lineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout = 2s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      auto line = client_->readLine(50ms);
      if (line && line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  // The colour on screen at a point of the layout.
  RGB pixel(double x, double y) {
    auto frame = screencopy_->capture("HEADLESS-1", std::nullopt, false);
    if (!frame || !frame->rows.isWellFormed()) return {-1, -1, -1};
    const int row = frame->yInverted ? frame->rows.height - 1 - int(y) : int(y);
    const auto p = frame->rows.rgba(int(x), row);
    return {p[0], p[1], p[2]};
  }
  static bool near(RGB a, RGB b, int tolerance = 12) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
  }
  // Waits until the pixel at (x, y) shows something other than the client.
  bool covered(double x, double y) {
    return waitFor([&] {
      const RGB seen = pixel(x, y);
      return seen[0] >= 0 && !near(seen, clientColour);
    });
  }
  bool uncovered(double x, double y) {
    return waitFor([&] { return near(pixel(x, y), clientColour); });
  }

  // A left click at (x, y); true when the client reported it.
  bool clickReachesClient(int x, int y) {
    injector_->moveTo(x, y);
    injector_->button(BTN_LEFT, true);
    injector_->button(BTN_LEFT, false);
    injector_->sync();
    return lineStartingWith("click ", 1500ms).has_value();
  }

  // Whether sway's tree, which lists every window, holds one of this process.
  bool treeHoldsOurWindow() {
    auto ipc = sway_->ipc();
    if (!ipc) return false;
    auto tree = (*ipc)->getTree();
    if (!tree) return false;
    std::function<bool(const nlohmann::json&)> holds = [&](const nlohmann::json& node) {
      if (node.value("pid", 0) == ::getpid()) return true;
      for (const char* key : {"nodes", "floating_nodes"}) {
        if (node.contains(key)) {
          for (const auto& child : node[key]) {
            if (holds(child)) return true;
          }
        }
      }
      return false;
    };
    return holds(*tree);
  }

  static inline SwaySession* sway_ = nullptr;
  static inline QApplication* application_ = nullptr;
  Rect workArea_;
  std::unique_ptr<WlrScreencopy> screencopy_;
  std::unique_ptr<test::WaylandInjector> injector_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(OverlaysSwayTest, TheIndicatorIsDrawnAboveTheWindowsUnderTheBarAndLetsClicksThrough) {
  SttIndicator indicator;
  indicator.flashNotice("Checking the overlay", 30);
  // Centred 8 points under the top of the work area, as on X11.
  const double left = workArea_.minX() + (workArea_.width() - SttIndicator::width) / 2;
  const double top = workArea_.minY() + 8;
  EXPECT_TRUE(covered(left + SttIndicator::width / 2.0, top + 20)) << "the indicator is not on screen";
  EXPECT_TRUE(uncovered(left + SttIndicator::width / 2.0, top - 4)) << "the indicator is not under the work area's top";
  EXPECT_TRUE(uncovered(left - 6, top + 20));
  EXPECT_FALSE(treeHoldsOurWindow()) << "the indicator was mapped as a window";

  EXPECT_TRUE(clickReachesClient(int(left) + 200, int(top) + 20)) << "the indicator took the click";

  indicator.hide();
  EXPECT_TRUE(uncovered(left + SttIndicator::width / 2.0, top + 20)) << "the indicator stayed on screen";
}

TEST_F(OverlaysSwayTest, TheTraceTakesClicksOnlyWhileASearchRunsAndCancelWorks) {
  WindowSearchTraceOverlay trace;
  int cancelled = 0;
  trace.onCancel = [&] { ++cancelled; };
  WindowSearchTraceViewState running;
  running.query = "dentist appointment";
  running.rows = {{"capture", "Capturing windows", "active", "●", "3 windows", ""}};
  trace.update(running);
  const double left = workArea_.minX() + workArea_.width() / 2 - 240;
  const double top = workArea_.minY() + 8;
  ASSERT_TRUE(covered(left + 100, top + 30)) << "the trace is not on screen";
  EXPECT_FALSE(treeHoldsOurWindow()) << "the trace was mapped as a window";

  // Each stage adds a row: the strip grows downwards on screen too.
  const double oneRowBottom = top + trace.window()->height();
  EXPECT_TRUE(uncovered(left + 100, oneRowBottom + 30));
  running.rows.push_back({"read", "Reading text", "pending", "○", "", ""});
  running.rows.push_back({"rank", "Ranking", "pending", "○", "", ""});
  trace.update(running);
  EXPECT_TRUE(covered(left + 100, oneRowBottom + 30)) << "the grown strip was not drawn";

  // The Cancel button, in the strip's top-right corner, takes the click.
  const QRect button = trace.cancelButton()->geometry();
  const double buttonX = left + button.center().x(), buttonY = top + button.center().y();
  const RGB buttonShown = pixel(buttonX, buttonY);
  EXPECT_FALSE(clickReachesClient(int(left) + button.center().x(), int(top) + button.center().y()));
  EXPECT_TRUE(waitFor([&] { return cancelled == 1; })) << "Cancel was not pressed";

  // A finished search lets every click through until the strip goes.
  WindowSearchTraceViewState finished = running;
  finished.isFinished = true;
  finished.rows[0].status = "done";
  trace.update(finished);
  EXPECT_TRUE(waitFor([&] { return !near(pixel(buttonX, buttonY), buttonShown, 4); })) << "the button stayed";
  // The strip's new input region may reach the compositor a commit after its
  // new picture, which Qt makes from its event loop: asked again meanwhile.
  EXPECT_TRUE(waitFor([&] {
    return clickReachesClient(int(left) + button.center().x(), int(top) + button.center().y());
  }));
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(uncovered(left + 100, top + 30)) << "the finished trace did not go";
}

TEST_F(OverlaysSwayTest, TheInventoryMarksCoverTheOutputAndLetClicksThrough) {
  ScreenInventoryOverlay overlay;
  ScreenInventorySnapshot snapshot;
  snapshot.profileName = "Overlay check";
  snapshot.displayBounds = Rect(0, 0, sway_->width(), sway_->height());
  snapshot.pixelSize = Size(sway_->width(), sway_->height());
  ScreenInventoryItem item;
  item.label = "Save";
  item.desktopBox = Rect(workArea_.minX() + 400, workArea_.minY() + 200, 200, 100);
  snapshot.items = {item};
  overlay.show(snapshot, 30);

  // The outline of item 1, in the first colour of the cycle, over the client.
  const double edgeX = item.desktopBox.minX() + 1;
  const double edgeY = item.desktopBox.midY();
  EXPECT_TRUE(waitFor([&] {
    const RGB seen = pixel(edgeX, edgeY);
    return seen[1] > seen[2] && !near(seen, clientColour);
  })) << "the item's outline is not on screen";
  EXPECT_TRUE(covered(20, 20)) << "the header is not in the output's top-left corner";
  EXPECT_FALSE(treeHoldsOurWindow()) << "the marks were mapped as a window";

  // Inside the box the client gets the click.
  EXPECT_TRUE(clickReachesClient(int(item.desktopBox.midX()), int(item.desktopBox.midY())));
  overlay.hide();
  EXPECT_TRUE(uncovered(edgeX, edgeY));
}

}  // namespace
}  // namespace orvane
