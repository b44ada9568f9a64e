// The window engine under a real KWin 6 (headless, from the desktop root):
// the chords through KWin's key-state global, the pointer, the windows and
// their moves through the bridge script, input from KWin's fake-input
// protocol (granted to every client by the test compositor's environment),
// and the app itself under that KWin.
#include <linux/input-event-codes.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinKeyStateTapSource.h"
#include "OrvanePlatform/KWin/KWinWindowController.h"
#include "OrvanePlatform/KWin/KWinWindowList.h"
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"
#include "tests/OrvaneKit/Engine/EngineFakes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopRootSession.h"
#include "tests/support/KWinTestSession.h"
#include "tests/support/LiveWaits.h"

namespace orvane {
namespace {

using test::describe;
using test::waitUntil;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::DesktopRootSession;

const Chord testResizeChord{Modifier::fn | Modifier::shift};

// KWin's frames may be fractional: each edge within a point and a half.
bool near(const Rect& a, const Rect& b) { return test::near(a, b, 1.5); }

std::string describe(const KWinLayout& layout) {
  std::string text;
  for (const auto& w : layout.windows) text += "\"" + w.caption + "\" " + w.id + " " + describe(w.frame) + "; ";
  return text.empty() ? "no window" : text;
}

// The live controller, counting the lookups the engine makes: a lookup means
// the engine has seen the chord with a position.
class CountingWindowController final : public WindowControlling {
 public:
  explicit CountingWindowController(std::shared_ptr<KWinBridge> bridge) : live_(std::move(bridge)) {}
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override {
    lookups_.fetch_add(1);
    return live_.windowUnderCursor(point);
  }
  int lookups() const { return lookups_.load(); }

 private:
  KWinWindowController live_;
  std::atomic<int> lookups_{0};
};

class WindowEngineKWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
    auto started = test::KWinTestSession::shared();
    ASSERT_TRUE(started) << started.error();
    shared = *started;
    kwin = &shared->session();
    bus = shared->bus();
    [[maybe_unused]] static const bool told = [&] {
      std::cout << "KWin started and on its bus in " << shared->startupTime().count() << " ms\n";
      return true;
    }();
    auto bridged = KWinBridge::start({.busAddress = bus,
                                      .scriptFolder = kwin->runtimeDir() / "orvane",
                                      .scriptName = "orvane-bridge-test"});
    ASSERT_TRUE(bridged) << bridged.error().message << "\n" << kwin->logTail();
    bridge = *bridged;
    auto connected = test::KWinFakeInput::connect(kwin->waylandSocket());
    ASSERT_TRUE(connected) << connected.error();
    input = std::move(*connected);
    screens = bridge->screens();
    ASSERT_EQ(screens.frames().size(), 1u);
  }

  void TearDown() override {
    releaseAll();
    if (engine) engine->stop();
    engine.reset();
    tap.reset();
    for (const auto& title : windows) shared->closeWindow(title);
    windows.clear();
    bridge.reset();
  }

  static Configuration testConfiguration() {
    Configuration configuration;
    configuration.resizeChord = testResizeChord;
    configuration.minimumWindowSize = Size{200, 150};
    return configuration;
  }

  void startEngine(Configuration configuration = testConfiguration()) {
    tap = std::make_shared<KWinKeyStateTapSource>(EventKinds::pointerAndFlags, bridge, kwin->waylandSocket());
    controller = std::make_shared<CountingWindowController>(bridge);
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

  // Presses the chord with the pointer at `at` and waits until the engine
  // looks up the window there.
  void pressChord(std::initializer_list<std::uint32_t> keys, Point at) {
    const int before = controller->lookups();
    input->moveTo(at.x, at.y);
    input->sync();
    press(keys);
    ASSERT_TRUE(waitUntil(3s, [&] { return controller->lookups() > before; })) << "the engine never looked for a window";
  }

  void glide(Point from, Point to, int steps = 20) {
    for (int i = 1; i <= steps; ++i) {
      const double t = double(i) / steps;
      input->moveTo(std::lround(from.x + (to.x - from.x) * t), std::lround(from.y + (to.y - from.y) * t));
      std::this_thread::sleep_for(4ms);
    }
    input->sync();
  }

  // A foot window (the root's, a native Wayland client), known to the
  // bridge by its unique title; its KWin id. It closes at the test's end.
  std::string openWindow(const std::string& name) {
    const std::string title = name + "-" + std::to_string(++serial);
    shared->openWindow(title);
    windows.push_back(title);
    std::string id;
    const bool mapped = bridge->waitFor(
        [&](const KWinLayout& layout) {
          for (const auto& w : layout.windows) {
            if (w.caption == title && !w.frame.isEmpty()) id = w.id;
          }
          return !id.empty();
        },
        10s);
    EXPECT_TRUE(mapped) << "the window \"" << title << "\" never appeared in the script's reports; they hold "
                        << describe(bridge->layout()) << "\n" << kwin->logTail(15);
    return id;
  }

  Rect frameOf(const std::string& id) const {
    const KWinLayout layout = bridge->layout();
    const KWinWindow* window = layout.window(id);
    return window ? window->frame : Rect();
  }
  bool maximized(const std::string& id) const {
    const KWinLayout layout = bridge->layout();
    const KWinWindow* window = layout.window(id);
    return window && window->maximized;
  }

  void place(const std::string& id, const Rect& frame) {
    bridge->post(kwinFrameCommand(id, frame, false));
    ASSERT_TRUE(waitUntil(3s, [&] { return near(frameOf(id), frame); })) << "placed at " << describe(frameOf(id));
  }

  DesktopRootSession* kwin = nullptr;
  std::string bus;
  std::shared_ptr<KWinBridge> bridge;
  std::unique_ptr<test::KWinFakeInput> input;
  ScreenSnapshot screens;
  std::shared_ptr<KWinKeyStateTapSource> tap;
  std::shared_ptr<CountingWindowController> controller;
  std::unique_ptr<WindowManagerEngine> engine;
  test::PreviewLog previews;
  std::vector<std::uint32_t> held;
  test::KWinTestSession* shared = nullptr;
  std::vector<std::string> windows;  // the titles of the windows opened
  static inline int serial = 0;
};

// The gestures of the X11 and sway tables, each on a window just mapped and
// placed: followed while the chord is held, snapped at the release.
TEST_F(WindowEngineKWinTest, MovesResizesAndSnapsWithThePreview) {
  const Rect usable = screens.frames()[0];
  startEngine();

  enum class Gesture { move, resize };
  struct Row {
    const char* name;
    Gesture gesture;
    bool maximizedFirst;
    bool snaps;
    std::function<Point(const Rect&)> grab;
    std::function<Point(const Rect&, Point)> drop;
    // The frame expected after the release, given the frame at the grab
    // (before maximising) and the grab point.
    std::function<Rect(const Rect&, Point)> expected;
  };
  const auto centre = [](const Rect& f) { return Point{f.midX(), f.midY()}; };
  const Size size{400, 300};
  const Row rows[] = {
      {"move", Gesture::move, false, false, centre, [](const Rect&, Point g) { return Point{g.x + 120, g.y + 60}; },
       [](const Rect& f, Point) { return Rect(f.origin.x + 120, f.origin.y + 60, f.width(), f.height()); }},
      {"resize from the bottom-right", Gesture::resize, false, false,
       [](const Rect& f) { return Point{f.maxX() - 10, f.maxY() - 10}; },
       [](const Rect&, Point g) { return Point{g.x + 80, g.y + 40}; },
       [](const Rect& f, Point) { return Rect(f.origin.x, f.origin.y, f.width() + 80, f.height() + 40); }},
      {"snap left", Gesture::move, false, true, centre, [&](const Rect&, Point) { return Point{2, usable.midY()}; },
       [&](const Rect& f, Point) { return frame(SnapZone::leftHalf, usable, f.size, 0, SideFraction::half); }},
      {"snap top-left", Gesture::move, false, true, centre, [](const Rect&, Point) { return Point{0, 0}; },
       [&](const Rect& f, Point) { return frame(SnapZone::topLeft, usable, f.size, 0, SideFraction::half); }},
      {"snap top", Gesture::move, false, true, centre, [&](const Rect&, Point) { return Point{usable.midX(), 0}; },
       [&](const Rect& f, Point) { return frame(SnapZone::maximize, usable, f.size, 0, SideFraction::half); }},
      // Restored first, at the same fraction of its width under the pointer
      // and as far below its top; then it follows the pointer.
      {"move a maximised window", Gesture::move, true, false,
       [&](const Rect&) { return Point{usable.minX() + usable.width() / 4, usable.minY() + 40}; },
       [](const Rect&, Point g) { return Point{g.x + 100, g.y + 50}; },
       [&](const Rect& restored, Point g) {
         return Rect(std::round(g.x - restored.width() / 4) + 100, g.y - 40 + 50, restored.width(), restored.height());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = openWindow("table");
    ASSERT_FALSE(id.empty());
    place(id, Rect(300, 200, size.width, size.height));
    const Rect restored = frameOf(id);
    if (row.maximizedFirst) {
      bridge->post(kwinMaximizeCommand(id));
      ASSERT_TRUE(waitUntil(3s, [&] { return maximized(id) && near(frameOf(id), usable); }))
          << "not maximised: " << describe(frameOf(id));
    }
    const Rect before = frameOf(id);
    const Point grab = row.grab(before);
    pressChord(row.gesture == Gesture::move ? std::initializer_list<std::uint32_t>{KEY_LEFTMETA, KEY_LEFTALT}
                                            : std::initializer_list<std::uint32_t>{KEY_LEFTMETA, KEY_LEFTSHIFT},
               grab);
    const Point drop = row.drop(before, grab);
    glide(grab, drop);
    const Rect expected = row.expected(row.maximizedFirst ? restored : before, grab);
    if (!row.snaps) {
      EXPECT_TRUE(waitUntil(3s, [&] { return near(frameOf(id), expected); }))
          << "while held: window at " << describe(frameOf(id)) << ", expected " << describe(expected);
    }
    engine->waitUntilIdle();
    releaseAll();
    engine->waitUntilIdle();
    EXPECT_TRUE(waitUntil(3s, [&] { return near(frameOf(id), expected); }))
        << "window at " << describe(frameOf(id)) << ", expected " << describe(expected);
    if (row.maximizedFirst) {
      EXPECT_FALSE(maximized(id));
    }
  }
  // Every row that snapped previewed its zone and hid the preview at the end.
  const auto seen = previews.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& p) { return p.has_value(); }));
  EXPECT_EQ(seen.back(), std::nullopt);
}

// A window grabbed as soon as KWin maps it lands where the chord put it.
TEST_F(WindowEngineKWinTest, AWindowMovedRightAfterItMapsStaysWhereItWasDropped) {
  startEngine();
  const std::string id = openWindow("fresh");
  ASSERT_FALSE(id.empty());
  const Rect before = frameOf(id);
  const Point grab{before.midX(), before.midY()};
  pressChord({KEY_LEFTMETA, KEY_LEFTALT}, grab);
  glide(grab, {grab.x - 150, grab.y + 80}, 10);
  engine->waitUntilIdle();
  releaseAll();
  engine->waitUntilIdle();
  const Rect expected(before.origin.x - 150, before.origin.y + 80, before.width(), before.height());
  EXPECT_TRUE(waitUntil(3s, [&] { return near(frameOf(id), expected); }))
      << "window at " << describe(frameOf(id)) << ", expected " << describe(expected);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(near(frameOf(id), expected)) << "window at " << describe(frameOf(id));
}

// The chord's press and release reach the handler as KWin's key-state global
// tells them, in either order of its keys, each press with the pointer's
// place from the script; a chord's keys alone move nothing.
TEST_F(WindowEngineKWinTest, TheChordIsHeardPressedAndReleasedWithThePointer) {
  // KWin 6 tells the modifier keys (version 5 of the global).
  EXPECT_TRUE(kwinKeyStateOffered(kwin->waylandSocket()));
  std::mutex lock;
  std::vector<InputEvent> events;
  auto chordTap = std::make_shared<KWinKeyStateTapSource>(EventKinds::pointerAndFlags, bridge, kwin->waylandSocket());
  chordTap->setWatchedChords({Modifier::fn | Modifier::option});
  ASSERT_TRUE(chordTap->start([&](const InputEvent& event) {
    std::lock_guard hold(lock);
    events.push_back(event);
  }));
  auto changes = [&] {
    std::lock_guard hold(lock);
    std::vector<InputEvent::ModifiersChanged> seen;
    for (const auto& e : events) {
      if (auto* m = e.asModifiersChanged()) seen.push_back(*m);
    }
    return seen;
  };
  input->moveTo(500, 400);
  input->sync();
  press({KEY_LEFTMETA, KEY_LEFTALT});
  ASSERT_TRUE(waitUntil(3s, [&] { return !changes().empty(); })) << "the chord's press never came";
  // Held: the pointer's moves follow.
  input->moveTo(520, 410);
  input->sync();
  EXPECT_TRUE(waitUntil(3s, [&] {
    std::lock_guard hold(lock);
    return std::any_of(events.begin(), events.end(), [](const InputEvent& e) {
      return e.asMouseMoved() && e.asMouseMoved()->at == Point{520, 410};
    });
  })) << "no move while the chord was held";
  input->release(KEY_LEFTMETA);
  input->release(KEY_LEFTALT);
  held.clear();
  input->sync();
  ASSERT_TRUE(waitUntil(3s, [&] { return changes().size() >= 2; })) << "the chord's release never came";
  // The other order of its keys.
  press({KEY_LEFTALT, KEY_LEFTMETA});
  ASSERT_TRUE(waitUntil(3s, [&] { return changes().size() >= 3; })) << "the chord's second press never came";
  input->release(KEY_LEFTALT);
  input->release(KEY_LEFTMETA);
  held.clear();
  input->sync();
  ASSERT_TRUE(waitUntil(3s, [&] { return changes().size() >= 4; }));
  const auto seen = changes();
  EXPECT_EQ(seen[0].modifiers, Modifier::fn | Modifier::option);
  EXPECT_EQ(seen[0].at, (Point{500, 400}));
  EXPECT_FALSE(Chord(Modifier::fn | Modifier::option).matches(seen[1].modifiers));
  EXPECT_EQ(seen[1].at, (Point{520, 410}));
  EXPECT_EQ(seen[2].modifiers, Modifier::fn | Modifier::option);
  EXPECT_FALSE(Chord(Modifier::fn | Modifier::option).matches(seen[3].modifiers));
  chordTap->stop();
  // Once no chord is held the script stops reporting the pointer.
  const std::size_t atStop = events.size();
  input->moveTo(300, 300);
  input->sync();
  std::this_thread::sleep_for(200ms);
  std::lock_guard hold(lock);
  EXPECT_EQ(events.size(), atStop);
}

// Whether KWin runs a script of this name, asked as a client of the session.
bool scriptLoaded(const DesktopRootSession& kwin, const std::string& bus, const std::string& name) {
  auto answer = ChildProcess::run(
      kwin.inSession({"sh", "-c",
                      "dbus-send --bus=\"$0\" --print-reply --dest=org.kde.KWin /Scripting "
                      "org.kde.kwin.Scripting.isScriptLoaded string:\"$1\" | grep -q 'boolean true'",
                      bus, name}),
      5s);
  return answer.has_value();
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The script runs in KWin while the bridge does; once it stops the script is
// unloaded and its file gone, and a KWin that lost it gets it again.
TEST_F(WindowEngineKWinTest, TheScriptIsGoneAfterTheBridgeStops) {
  auto isLoaded = [&](const std::string& name) { return scriptLoaded(*kwin, bus, name); };
  const std::string name = bridge->scriptName();
  const auto file = bridge->scriptPath();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(isLoaded(name));
  bridge.reset();
  EXPECT_FALSE(isLoaded(name));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Window search's list and raise under KWin: every window with its title
// from the script, and the one asked for raised and focused by KWin.
TEST_F(WindowEngineKWinTest, ListsWindowsAndRaisesOneByItsTitle) {
  const std::string first = openWindow("listed");
  const std::string second = openWindow("listed");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  KWinWindowEnumerator enumerator(bridge);
  const auto listed = enumerator.windows({});
  const auto byTitle = [&](const std::string& id) -> std::optional<WindowInfo> {
    const KWinLayout layout = bridge->layout();
    const KWinWindow* window = layout.window(id);
    const std::string title = window ? window->caption : "";
    for (const auto& info : listed) {
      if (info.title == title) return info;
    }
    return std::nullopt;
  };
  const auto firstInfo = byTitle(first);
  ASSERT_TRUE(firstInfo) << "the first window is not listed";
  ASSERT_TRUE(byTitle(second)) << "the second window is not listed";
  EXPECT_EQ(firstInfo->bundleID, "foot");
  EXPECT_TRUE(firstInfo->isOnScreen);
  // The newer window is active; raising the older one by what the list said
  // makes KWin activate it and put it on top.
  ASSERT_TRUE(bridge->waitFor([&](const KWinLayout& layout) { return layout.active == second; }, 3s));
  KWinWindowFocuser focuser(bridge);
  EXPECT_TRUE(focuser.raise(*firstInfo));
  EXPECT_EQ(bridge->layout().active, first);
  EXPECT_TRUE(bridge->waitFor([&](const KWinLayout& layout) {
    return !layout.windows.empty() && layout.windows.back().id == first;
  }, 3s)) << "not on top";
  // A window that is gone is not raised.
  WindowInfo gone = *firstInfo;
  gone.windowID = 12345;
  gone.title = "no such window";
  EXPECT_FALSE(focuser.raise(gone));
}

// The clipboard under KWin through data control: what one client sets,
// another reads, without a window of either.
TEST_F(WindowEngineKWinTest, TheClipboardGoesThroughDataControl) {
  DataControlPasteboard writer(kwin->waylandSocket());
  DataControlPasteboard reader(kwin->waylandSocket());
  ASSERT_TRUE(writer.protocol()) << "KWin offers no data control";
  std::cout << "KWin's data control: " << dataControlProtocolName(*writer.protocol()) << "\n";
  ASSERT_TRUE(writer.setText("Grüße aus KWin"));
  EXPECT_TRUE(waitUntil(3s, [&] {
    for (const auto& item : reader.contents()) {
      if (item.type == "text/plain;charset=utf-8" &&
          std::string(item.data.begin(), item.data.end()) == "Grüße aus KWin") {
        return true;
      }
    }
    return false;
  }));
}

// Orvane itself under KWin, as a user starts it in a Plasma session: it takes
// the KDE Plasma backend, loads its script, moves a window with the chord,
// and leaves no script behind when it quits.
TEST_F(WindowEngineKWinTest, TheAppMovesAWindowAndTakesItsScriptAlongWhenItQuits) {
  const std::string id = openWindow("app");
  ASSERT_FALSE(id.empty());
  place(id, Rect(300, 200, 400, 300));

  const std::filesystem::path home = kwin->folder() / "app-home";
  std::filesystem::create_directories(home / ".config/brevik");
  // The welcome was seen: nothing waits for a click.
  std::ofstream(home / ".config/brevik/orvane.conf") << "[General]\ncom.brevik.orvane.hasOnboarded=true\n";
  const std::filesystem::path log = kwin->folder() / "app.log";
  ChildProcess::Options options;
  options.argv = kwin->inSession({"sh", "-c", "exec \"$0\" 2>\"$1\"", ORVANE_APP_PATH, log.string()});
  options.environment = kwin->clientEnvironment();
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"HOME", home.string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()},
           {"XDG_DATA_HOME", (home / ".local/share").string()},
           {"XDG_CACHE_HOME", (home / ".cache").string()},
           {"XDG_CURRENT_DESKTOP", "KDE"},
           {"DBUS_SESSION_BUS_ADDRESS", bus},
           {"NO_AT_BRIDGE", "1"}}) {
    options.environment.emplace_back(name, value);
  }
  auto app = ChildProcess::start(options);
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(waitUntil(20s, [&] { return scriptLoaded(*kwin, bus, "orvane-bridge"); }))
      << "the app never loaded its script; its log:\n" << readText(log);
  EXPECT_NE(readText(log).find("desktop session: kwin (KDE Plasma)"), std::string::npos) << readText(log);

  const Point grab{500, 350};
  input->moveTo(grab.x, grab.y);
  input->sync();
  // The app's engine may start a moment after its script loads: the chord
  // is pressed again until the window follows.
  bool moved = false;
  for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
    press({KEY_LEFTMETA, KEY_LEFTALT});
    std::this_thread::sleep_for(100ms);
    glide(grab, {grab.x + 90, grab.y + 40}, 10);
    moved = waitUntil(1s, [&] { return near(frameOf(id), Rect(390, 240, 400, 300)); });
    releaseAll();
    if (!moved) place(id, Rect(300, 200, 400, 300));
    input->moveTo(grab.x, grab.y);
    input->sync();
  }
  EXPECT_TRUE(moved) << "window at " << describe(frameOf(id)) << "; the app's log:\n" << readText(log);

  // As a session's end does: the app quits on SIGTERM (nsenter, its
  // parent, goes at once; the app takes its time).
  ::kill(-app->pid(), SIGTERM);
  EXPECT_TRUE(waitUntil(10s, [&] { return readText(log).find("quitting") != std::string::npos; }))
      << "the app did not quit; its log:\n" << readText(log);
  EXPECT_TRUE(waitUntil(10s, [&] { return !scriptLoaded(*kwin, bus, "orvane-bridge"); }))
      << "the app's script outlived it; its log:\n" << readText(log);
  app->stop();
}

}  // namespace
}  // namespace orvane
