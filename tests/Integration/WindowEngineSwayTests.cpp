// The window engine under a real sway (headless, with swaybar and XWayland):
// the chord tap over sway's key bindings and the pointer overlay, windows moved
// through IPC, input from a virtual keyboard and pointer on sway's seat.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvanePlatform/Sway/SwayEventTapSource.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/SwayWindowController.h"
#include "tests/OrvaneKit/Engine/EngineFakes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LiveWaits.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SwaySession.h"
#include "tests/support/WaylandInjector.h"

namespace orvane {
namespace {

using test::describe;
using test::near;
using test::waitUntil;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::SwaySession;
using test::WaylandInjector;

const Chord testResizeChord{Modifier::fn | Modifier::shift};

// The container whose window has this title, anywhere in the tree.
std::optional<nlohmann::json> findByTitle(const nlohmann::json& node, const std::string& title) {
  if (node.value("name", nlohmann::json()).is_string() && node.value("name", "") == title &&
      (node.contains("app_id") || node.contains("window"))) {
    return node;
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    for (const auto& child : node.value(list, nlohmann::json::array())) {
      if (auto found = findByTitle(child, title)) return found;
    }
  }
  return std::nullopt;
}

// A terminal window on the test's sway: foot (native Wayland) or xterm
// (XWayland), found in the tree by its unique title. Titles starting with
// "float" float under the test configuration.
class SwayTestWindow {
 public:
  enum class Client { foot, xterm };

  static std::expected<std::unique_ptr<SwayTestWindow>, std::string> open(SwaySession& sway, const std::string& title,
                                                                          Client client = Client::foot) {
    std::unique_ptr<SwayTestWindow> window(new SwayTestWindow());
    window->sway_ = &sway;
    window->title_ = title;
    ChildProcess::Options options;
    options.argv = client == Client::foot
                       ? std::vector<std::string>{"foot", "--log-level=error", "--title", title, "sh", "-c", "sleep 600"}
                       : std::vector<std::string>{"xterm", "-T", title, "-e", "sleep 600"};
    options.environment = sway.clientEnvironment();
    auto child = ChildProcess::start(options);
    if (!child) return std::unexpected("cannot start the window: " + child.error());
    window->process_ = std::move(*child);
    const bool mapped = waitUntil(10s, [&] { return window->container().has_value(); });
    if (!mapped) return std::unexpected("the window \"" + title + "\" never appeared in sway's tree");
    window->id_ = window->container()->value("id", std::int64_t{0});
    return window;
  }

  std::int64_t id() const { return id_; }

  std::optional<nlohmann::json> container() const {
    auto ipc = sway_->ipc();
    if (!ipc) return std::nullopt;
    auto tree = (*ipc)->getTree();
    if (!tree) return std::nullopt;
    return findByTitle(*tree, title_);
  }

  // The outer frame, title bar included, as the engine sees it.
  Rect frame() const {
    auto node = container();
    if (!node) return Rect();
    const auto& rect = (*node)["rect"];
    const double title = (*node)["deco_rect"].value("height", 0.0);
    return Rect(rect.value("x", 0.0), rect.value("y", 0.0) - title, rect.value("width", 0.0),
                rect.value("height", 0.0) + title);
  }

  std::expected<void, std::string> place(const Rect& frame) const {
    return sway_->command(swayFrameCommand(id_, frame, false));
  }

 private:
  SwayTestWindow() = default;
  SwaySession* sway_ = nullptr;
  std::string title_;
  std::int64_t id_ = 0;
  ChildProcess process_;
};

// The live controller, counting the lookups the engine makes: a lookup means
// the engine has seen the chord with a position.
class CountingWindowController final : public WindowControlling {
 public:
  explicit CountingWindowController(std::string socket) : live_(std::move(socket)) {}
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override {
    lookups_.fetch_add(1);
    return live_.windowUnderCursor(point);
  }
  int lookups() const { return lookups_.load(); }

 private:
  SwayWindowController live_;
  std::atomic<int> lookups_{0};
};

class WindowEngineSwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_WITHOUT_SWAY();
    auto shared = SwaySession::shared();
    ASSERT_TRUE(shared) << shared.error();
    sway = *shared;
    // The overlay finds sway's Wayland socket under the runtime folder; the
    // X11 tests of this binary keep their own environment.
    runtimeDir = std::make_unique<test::ScopedVariable>("XDG_RUNTIME_DIR", sway->runtimeDir().string());
    auto connected = WaylandInjector::connect(sway->waylandSocket(), sway->width(), sway->height());
    ASSERT_TRUE(connected) << connected.error();
    input = std::move(*connected);
    screens = currentSwayScreenSnapshot(sway->swaySocket());
    ASSERT_EQ(screens.frames().size(), 1u);
  }

  void TearDown() override {
    releaseAll();
    if (engine) engine->stop();
    engine.reset();
    runtimeDir.reset();
  }

  static Configuration testConfiguration() {
    Configuration configuration;
    configuration.resizeChord = testResizeChord;
    configuration.minimumWindowSize = Size{200, 150};
    return configuration;
  }

  void startEngine(Configuration configuration = testConfiguration()) {
    tap = std::make_shared<SwayEventTapSource>(EventKinds::pointerAndFlags, sway->swaySocket(), sway->waylandDisplay());
    controller = std::make_shared<CountingWindowController>(sway->swaySocket());
    engine = std::make_unique<WindowManagerEngine>(configuration, tap, controller, screens, FrameProfiling::off);
    engine->setOnPendingZoneChanged(previews.callback());
    ASSERT_TRUE(engine->start());
  }

  void press(std::initializer_list<std::uint32_t> keys) {
    for (auto key : keys) input->press(key);
    held.insert(held.end(), keys.begin(), keys.end());
    input->sync();
  }
  void releaseAll() {
    if (!input) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) input->release(*it);
    held.clear();
    input->sync();
  }

  // Presses the chord with the pointer at `at`, and holds the pointer there
  // until the overlay reports it and the engine looks up the window there.
  void pressChord(std::initializer_list<std::uint32_t> keys, Point at) {
    const int before = controller->lookups();
    input->moveTo(int(at.x), int(at.y));
    press(keys);
    ASSERT_TRUE(waitUntil(3s, [&] {
      input->moveTo(int(at.x), int(at.y));
      input->sync();
      return controller->lookups() > before;
    })) << "the engine never looked for a window";
  }

  void glide(Point from, Point to, int steps = 20) {
    for (int i = 1; i <= steps; ++i) {
      const double t = double(i) / steps;
      input->moveTo(int(std::lround(from.x + (to.x - from.x) * t)), int(std::lround(from.y + (to.y - from.y) * t)));
      std::this_thread::sleep_for(2ms);
    }
    input->sync();
  }

  std::unique_ptr<SwayTestWindow> window(const std::string& title,
                                         SwayTestWindow::Client client = SwayTestWindow::Client::foot) {
    auto opened = SwayTestWindow::open(*sway, title + "-" + std::to_string(++serial), client);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  SwaySession* sway = nullptr;
  std::unique_ptr<test::ScopedVariable> runtimeDir;
  std::unique_ptr<WaylandInjector> input;
  ScreenSnapshot screens;
  std::shared_ptr<SwayEventTapSource> tap;
  std::shared_ptr<CountingWindowController> controller;
  std::unique_ptr<WindowManagerEngine> engine;
  test::PreviewLog previews;
  std::vector<std::uint32_t> held;
  static inline int serial = 0;
};

// The same gestures as under the X11 managers: each row on a window that was
// just mapped and placed, grabbed at once.
TEST_F(WindowEngineSwayTest, MovesResizesAndSnapsBelowSwaybar) {
  const Rect usable = screens.frames()[0];
  ASSERT_GT(usable.minY(), 0) << "the workspace should leave swaybar out: " << describe(usable);
  startEngine();

  enum class Gesture { move, resize };
  struct Row {
    const char* name;
    Gesture gesture;
    SwayTestWindow::Client client;
    std::function<Point(const Rect&)> grab;
    std::function<Point(const Rect&, Point)> drop;
    std::function<Rect(const Rect&)> expected;
  };
  const auto centre = [](const Rect& f) { return Point{f.midX(), f.midY()}; };
  const Size size{400, 300};
  const Row rows[] = {
      {"move", Gesture::move, SwayTestWindow::Client::foot, centre,
       [](const Rect&, Point g) { return Point{g.x + 120, g.y + 60}; },
       [](const Rect& f) { return Rect(f.origin.x + 120, f.origin.y + 60, f.width(), f.height()); }},
      {"move an XWayland window", Gesture::move, SwayTestWindow::Client::xterm, centre,
       [](const Rect&, Point g) { return Point{g.x - 90, g.y + 70}; },
       [](const Rect& f) { return Rect(f.origin.x - 90, f.origin.y + 70, f.width(), f.height()); }},
      {"resize from the bottom-right", Gesture::resize, SwayTestWindow::Client::foot,
       [](const Rect& f) { return Point{f.maxX() - 10, f.maxY() - 10}; },
       [](const Rect&, Point g) { return Point{g.x + 80, g.y + 40}; },
       [](const Rect& f) { return Rect(f.origin.x, f.origin.y, f.width() + 80, f.height() + 40); }},
      {"snap left", Gesture::move, SwayTestWindow::Client::foot, centre,
       [&](const Rect&, Point) { return Point{2, usable.midY()}; },
       [&](const Rect& f) { return frame(SnapZone::leftHalf, usable, f.size, 0, SideFraction::half); }},
      {"snap top-left on swaybar", Gesture::move, SwayTestWindow::Client::foot, centre,
       [](const Rect&, Point) { return Point{0, 0}; },
       [&](const Rect& f) { return frame(SnapZone::topLeft, usable, f.size, 0, SideFraction::half); }},
      {"snap top on swaybar", Gesture::move, SwayTestWindow::Client::foot, centre,
       [&](const Rect&, Point) { return Point{usable.midX(), 0}; },
       [&](const Rect& f) { return frame(SnapZone::maximize, usable, f.size, 0, SideFraction::half); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto subject = window("float", row.client);
    ASSERT_TRUE(subject);
    ASSERT_TRUE(subject->place(Rect(300, 200, size.width, size.height)));
    ASSERT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), Rect(300, 200, size.width, size.height)); }))
        << "placed at " << describe(subject->frame());
    const Rect before = subject->frame();
    const Point grab = row.grab(before);
    pressChord(row.gesture == Gesture::move ? std::initializer_list<std::uint32_t>{KEY_LEFTMETA, KEY_LEFTALT}
                                            : std::initializer_list<std::uint32_t>{KEY_LEFTMETA, KEY_LEFTSHIFT},
               grab);
    glide(grab, row.drop(before, grab));
    engine->waitUntilIdle();
    releaseAll();
    engine->waitUntilIdle();
    const Rect expected = row.expected(before);
    EXPECT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), expected); }))
        << "window at " << describe(subject->frame()) << ", expected " << describe(expected);
  }
  // Every row that snapped previewed its zone and hid the preview at the end.
  const auto seen = previews.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::nullopt);
}

// A window grabbed while it is still being mapped and placed by sway lands
// where the chord put it, not where sway's first placement puts it.
TEST_F(WindowEngineSwayTest, AWindowMovedRightAfterItMapsStaysWhereItWasDropped) {
  startEngine();
  auto subject = window("float");
  ASSERT_TRUE(subject);
  const Rect before = subject->frame();
  const Point grab{before.midX(), before.midY()};
  pressChord({KEY_LEFTMETA, KEY_LEFTALT}, grab);
  glide(grab, {grab.x - 150, grab.y + 80}, 10);
  engine->waitUntilIdle();
  releaseAll();
  engine->waitUntilIdle();
  const Rect expected(before.origin.x - 150, before.origin.y + 80, before.width(), before.height());
  EXPECT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), expected); }))
      << "window at " << describe(subject->frame()) << ", expected " << describe(expected);
  // And stays there once the client has settled.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(near(subject->frame(), expected)) << "window at " << describe(subject->frame());
}

// A chord pressed with the pointer at rest takes the window under it before
// the pointer moves, so the first small move counts as much as the others:
// the window ends exactly as far off as the pointer went.
TEST_F(WindowEngineSwayTest, TheFirstMoveAfterAChordAtRestCounts) {
  startEngine();
  auto subject = window("float");
  ASSERT_TRUE(subject);
  ASSERT_TRUE(subject->place(Rect(300, 200, 400, 300)));
  ASSERT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), Rect(300, 200, 400, 300)); }));
  const Rect before = subject->frame();
  const Point grab{before.midX(), before.midY()};
  input->moveTo(int(grab.x), int(grab.y));
  input->sync();
  const int lookups = controller->lookups();
  press({KEY_LEFTMETA, KEY_LEFTALT});
  ASSERT_TRUE(waitUntil(3s, [&] { return controller->lookups() > lookups; }))
      << "the chord took no window before the pointer moved";
  for (int step = 1; step <= 5; ++step) {
    input->moveTo(int(grab.x) + 15 * step, int(grab.y) + 10 * step);
    input->sync();
    std::this_thread::sleep_for(20ms);
  }
  engine->waitUntilIdle();
  releaseAll();
  engine->waitUntilIdle();
  const Rect expected(before.origin.x + 75, before.origin.y + 50, before.width(), before.height());
  EXPECT_TRUE(waitUntil(3s, [&] { return subject->frame() == expected; }))
      << "window at " << describe(subject->frame()) << ", expected " << describe(expected);
}

// A quick resize, one frame after another as fast as sway answers: foot
// commits buffers of sizes asked for earlier after newer ones, and sway takes
// each for the window. It still ends at the last size asked for, and stays.
TEST_F(WindowEngineSwayTest, AQuickResizeEndsAtTheLastSizeAskedFor) {
  SwayWindowController controller(sway->swaySocket());
  auto subject = window("float");
  ASSERT_TRUE(subject);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(subject->place(Rect(300, 200, 400, 300)));
    ASSERT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), Rect(300, 200, 400, 300)); }))
        << "placed at " << describe(subject->frame());
    auto grabbed = controller.windowUnderCursor({500, 350});
    ASSERT_TRUE(grabbed);
    Rect last;
    for (int step = 1; step <= 20; ++step) {
      last = Rect(300, 200, 400 + 4 * step, 300 + 2 * step);
      ASSERT_TRUE(grabbed->commit({last, false}));
      std::this_thread::sleep_for(1ms);
    }
    grabbed.reset();
    EXPECT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), last); }))
        << "window at " << describe(subject->frame()) << ", expected " << describe(last);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(near(subject->frame(), last)) << "window at " << describe(subject->frame());
  }
}

// sway lays out its tiled windows itself, as i3 does: the chord leaves them alone.
TEST_F(WindowEngineSwayTest, ATiledWindowIsLeftAloneWithoutErrors) {
  test::LogCapture logs;
  auto tiled = window("tiled");
  ASSERT_TRUE(tiled);
  ASSERT_EQ(tiled->container()->value("type", ""), "con");
  startEngine();
  const Rect before = tiled->frame();
  const Point grab{before.midX(), before.midY()};
  pressChord({KEY_LEFTMETA, KEY_LEFTALT}, grab);
  glide(grab, {grab.x + 100, grab.y + 50});
  releaseAll();
  engine->waitUntilIdle();
  EXPECT_FALSE(waitUntil(300ms, [&] { return !near(tiled->frame(), before); })) << "moved to " << describe(tiled->frame());
  EXPECT_EQ(logs.count("refused a frame"), 0u);
  tiled.reset();
}

// The chord arrives through the bindings the tap adds, press and release, in
// either order of its keys; at stop the bindings are gone from sway.
TEST_F(WindowEngineSwayTest, TheChordArrivesThroughBindingsThatGoAwayAtStop) {
  std::mutex lock;
  std::vector<std::string> commands;
  auto subscription = SwaySubscription::start(sway->swaySocket(), {"binding"},
                                              [&](std::string_view, const nlohmann::json& payload) {
                                                std::lock_guard hold(lock);
                                                commands.push_back(payload["binding"].value("command", ""));
                                              });
  ASSERT_TRUE(subscription);
  auto count = [&] {
    std::lock_guard hold(lock);
    return commands.size();
  };
  auto ours = [&] {
    std::lock_guard hold(lock);
    std::vector<std::string> tagged;
    for (const auto& c : commands) {
      if (c.starts_with("nop orvane-chord")) tagged.push_back(c.substr(17, c.find(' ', 17) - 17));
    }
    return tagged;
  };
  startEngine();
  const auto bound = tap->boundCommands();
  EXPECT_FALSE(bound.empty());
  // Super then Alt, released Super first; Alt then Super, released Alt first.
  press({KEY_LEFTMETA, KEY_LEFTALT});
  input->release(KEY_LEFTMETA);
  input->release(KEY_LEFTALT);
  held.clear();
  press({KEY_LEFTALT, KEY_LEFTMETA});
  input->release(KEY_LEFTALT);
  input->release(KEY_LEFTMETA);
  held.clear();
  input->sync();
  EXPECT_TRUE(waitUntil(3s, [&] { return ours().size() >= 4; }));
  EXPECT_EQ(ours(), (std::vector<std::string>{"down", "up", "down", "up"}));

  engine->stop();
  engine.reset();
  tap.reset();
  EXPECT_TRUE(waitUntil(1s, [] { return true; }));
  const std::size_t atStop = count();
  press({KEY_LEFTMETA, KEY_LEFTALT});
  releaseAll();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(), atStop) << "a binding fired after the tap stopped";
}

// A reload drops the bindings added at run time; the tap adds them again.
TEST_F(WindowEngineSwayTest, TheChordStillMovesAfterSwayReloads) {
  startEngine();
  ASSERT_TRUE(sway->command("reload"));
  std::this_thread::sleep_for(500ms);
  auto subject = window("float");
  ASSERT_TRUE(subject);
  ASSERT_TRUE(subject->place(Rect(400, 300, 400, 300)));
  ASSERT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), Rect(400, 300, 400, 300)); }));
  const Point grab{600, 450};
  pressChord({KEY_LEFTMETA, KEY_LEFTALT}, grab);
  glide(grab, {grab.x + 60, grab.y + 30}, 6);
  engine->waitUntilIdle();
  releaseAll();
  EXPECT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), Rect(460, 330, 400, 300)); }))
      << "window at " << describe(subject->frame());
}

}  // namespace
}  // namespace orvane
