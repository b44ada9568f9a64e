// Orvane's GNOME backend under a real GNOME Shell 50 (headless, from the
// desktop root) with Orvane's extension installed for this binary: the
// extension's interface and its refusal of other programs, and the window
// engine's gestures with the chords heard and the windows moved through it.
#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "OrvanePlatform/GnomeShell/GnomeShellDictation.h"
#include "OrvanePlatform/GnomeShell/GnomeShellEventTapSource.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindowController.h"
#include "tests/Integration/GnomeShellTestSession.h"
#include "tests/OrvaneKit/Engine/EngineFakes.h"
#include "tests/support/ChildProcess.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::GnomeShellTestSession;
using test::GnomeShellTestWindow;
using test::waitUntil;

const Chord testResizeChord{Modifier::fn | Modifier::shift};

bool near(const Rect& a, const Rect& b, double tolerance = 1) {
  return std::abs(a.origin.x - b.origin.x) <= tolerance && std::abs(a.origin.y - b.origin.y) <= tolerance &&
         std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

std::string describe(const Rect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " + std::to_string(r.size.width) +
         ", " + std::to_string(r.size.height) + ")";
}

std::string describe(const std::optional<Rect>& r) { return r ? describe(*r) : std::string("none"); }

class GnomeShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = GnomeShellTestSession::unavailable()) GTEST_SKIP() << *why;
    auto connected = GnomeShellTestSession::client();
    ASSERT_TRUE(connected) << connected.error();
    client = std::move(*connected);
    auto monitors = client->monitors();
    ASSERT_TRUE(monitors) << monitors.error().message;
    screens = gnomeShellScreenSnapshot(*monitors);
    ASSERT_EQ(screens.frames().size(), 1u);
  }

  void TearDown() override {
    releaseAll();
    if (engine) engine->stop();
    engine.reset();
  }

  std::unique_ptr<GnomeShellTestWindow> window(const std::string& title) {
    auto opened = GnomeShellTestWindow::open(*client, title + "-" + std::to_string(++serial));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  void press(std::initializer_list<std::uint32_t> keyvals) {
    for (auto keyval : keyvals) {
      auto pressed = client->key(keyval, true);
      ASSERT_TRUE(pressed) << pressed.error().message;
      held.push_back(keyval);
    }
  }
  void releaseAll() {
    if (!client) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) (void)client->key(*it, false);
    held.clear();
  }
  void moveTo(Point at) { ASSERT_TRUE(client->pointerMoveTo(at)); }

  std::unique_ptr<GnomeShellClient> client;
  ScreenSnapshot screens;
  std::vector<std::uint32_t> held;
  std::unique_ptr<WindowManagerEngine> engine;
  static inline int serial = 0;
};

// The virtual pointer lands where it is sent, from the session's first
// motion on (a first absolute motion once came out with y = 0), the screen's
// edges and a point under the top bar included.
TEST_F(GnomeShellTest, ThePointerLandsWhereItIsSentFromTheFirstMotion) {
  const Rect screen = screens.frames().front();
  const std::vector<Point> targets = {{301, 207}, {0, 0}, {screen.size.width - 1, screen.size.height - 1},
                                      {700, 12}, {45, 600}};
  for (const Point& target : targets) {
    SCOPED_TRACE("sent to " + describe(Rect(target.x, target.y, 0, 0)));
    ASSERT_TRUE(client->pointerMoveTo(target));
    auto pointer = client->pointer();
    ASSERT_TRUE(pointer) << pointer.error().message;
    EXPECT_TRUE(pointer->at == target) << "the pointer is at " << describe(Rect(pointer->at.x, pointer->at.y, 0, 0));
  }
}

// The major versions of the Shell the extension says it runs on.
std::vector<std::string> supportedShellVersions() {
  std::ifstream in(std::filesystem::path(ORVANE_GNOME_SHELL_EXTENSION_SOURCE) / "metadata.json");
  const auto metadata = nlohmann::json::parse(in, nullptr, false);
  if (!metadata.is_object() || !metadata.contains("shell-version")) return {};
  return metadata["shell-version"].get<std::vector<std::string>>();
}

// Only the binary the extension was installed for may use it: another
// program of the same session gets an error, and the Shell logs the refusal.
TEST_F(GnomeShellTest, AnswersOrvaneAndRefusesAnotherProgram) {
  auto status = client->status();
  ASSERT_TRUE(status) << status.error().message;
  const std::string major = status->shellVersion.substr(0, status->shellVersion.find('.'));
  const auto supported = supportedShellVersions();
  EXPECT_NE(std::ranges::find(supported, major), supported.end())
      << status->shellVersion << " is not among the extension's shell-version";
  EXPECT_EQ(status->interfaceVersion, 1u);

  for (const char* method : {"Windows", "Pointer", "ClipboardText"}) {
    SCOPED_TRACE(method);
    test::ChildProcess::Options options;
    options.argv = {"sh", "-c",
                    std::string("gdbus call --session --dest app.orvane.Shell --object-path /app/orvane/Shell "
                                "--method app.orvane.Shell.") +
                        method + " 2>&1; echo exit=$?"};
    options.captureStdout = true;
    auto gdbus = test::ChildProcess::start(options);
    ASSERT_TRUE(gdbus) << gdbus.error();
    const auto output = gdbus->readAll(10s);
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("app.orvane.Shell.Error.AccessDenied"), std::string::npos) << *output;
    EXPECT_NE(output->find("gdbus is not "), std::string::npos) << *output;
    EXPECT_EQ(output->find("exit=0"), std::string::npos) << *output;
  }
  EXPECT_TRUE(waitUntil(3s, [] { return GnomeShellTestSession::shellLog().find("Orvane: refused Windows from") != std::string::npos; }))
      << "the refusal was not logged";
  // Orvane itself is still answered.
  EXPECT_TRUE(client->windows());
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Dictation under GNOME, all through the extension: typed text (letters
// beyond ASCII and beyond the layout too) arrives in a foot terminal as its
// input method's text; a paste puts the text on the clipboard, foot (a
// terminal, so Ctrl+Shift+V through the virtual keyboard) takes it, and the
// clipboard holds what it held before. The terminal writes every byte it is
// given to a file.
TEST_F(GnomeShellTest, DictationTypesAndPastesIntoATerminalAndRestoresTheClipboard) {
  const auto typedFile =
      GnomeShellTestSession::folder() / ("dictation-" + std::to_string(::getpid()) + "-" + std::to_string(serial + 1));
  auto terminal = GnomeShellTestWindow::open(*client, "dictation-" + std::to_string(++serial),
                                             {"sh", "-c", "stty -icanon -echo; exec cat >" + typedFile.string()});
  ASSERT_TRUE(terminal) << terminal.error();
  ASSERT_TRUE(client->activate((*terminal)->id()));
  ASSERT_TRUE(waitUntil(3s, [&] {
    auto now = (*terminal)->now();
    auto status = client->status();
    return now && now->has(GnomeShellWindow::focused) && status && status->textInput &&
           std::filesystem::exists(typedFile);
  })) << "the terminal never had the focus, its text input and its file";

  std::shared_ptr<GnomeShellClient> shared = std::move(client);
  const GnomeShellClientSource source = [shared] { return shared; };
  GnomeShellTextTyper typer(source);
  // Longer than one piece, with a piece's end among letters of two bytes.
  const std::string typed = "Typed \u00e9t\u00e9, 42! " + std::string(50, 'x') + "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc end";
  ASSERT_TRUE(typer.typeText(typed, {}));
  EXPECT_TRUE(waitUntil(3s, [&] { return fileText(typedFile) == typed; }))
      << "the terminal got \"" << fileText(typedFile) << "\"";

  // Someone's copy is on the clipboard before the paste.
  ASSERT_TRUE(shared->setClipboardText("kept before"));
  auto reader = std::make_shared<GnomeShellFocusedWindowReader>(source);
  const auto focused = reader->focusedWindow();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->id, (*terminal)->id());
  PasteboardInjector injector(InjectStrategy::pasteAndRestore, std::make_shared<GnomeShellPasteboard>(source),
                              std::make_shared<GnomeShellPastePoster>(source), nullptr, nullptr, reader);
  ASSERT_TRUE(injector.insert("pasted \u00e9 \u2713 \u0431\u0435\u0437", {}));
  EXPECT_TRUE(waitUntil(3s, [&] { return fileText(typedFile).ends_with("pasted \u00e9 \u2713 \u0431\u0435\u0437"); }))
      << "the terminal got \"" << fileText(typedFile) << "\"";
  EXPECT_TRUE(waitUntil(3s, [&] {
    auto held = shared->clipboardText();
    return held && *held == std::optional<std::string>("kept before");
  })) << "the clipboard was not restored";
}

// A new window is asked for frames as soon as the Shell lists it, mostly
// before the Shell has shown and placed it (a MoveResize, then a Move or
// another MoveResize, the last winning): it shows where it was last asked
// and stays there, whatever the Shell's own placement said.
TEST_F(GnomeShellTest, AWindowAskedForAFrameBeforeItShowsShowsThere) {
  const Rect asked(260, 180, 420, 310);
  for (const bool resized : {true, false}) {
    SCOPED_TRACE(resized ? "move and resize" : "move");
    const std::string title = "early-" + std::to_string(++serial);
    auto terminal = test::ChildProcess::start({"foot", "--log-level=error", "--title", title, "sh", "-c", "sleep 600"});
    ASSERT_TRUE(terminal) << terminal.error();
    std::optional<GnomeShellWindow> listed;
    ASSERT_TRUE(waitUntil(10s, [&] {
      auto windows = client->windows();
      for (const auto& w : windows ? *windows : std::vector<GnomeShellWindow>{}) {
        if (w.title == title) listed = w;
      }
      return listed.has_value();
    })) << "the window never appeared among the Shell's windows";
    ASSERT_EQ(client->moveResize(listed->id, Rect(40, 60, asked.width(), asked.height())), true);
    ASSERT_EQ(resized ? client->moveResize(listed->id, asked) : client->move(listed->id, asked.origin), true);

    const auto now = [&] {
      auto window = client->window(listed->id);
      return window ? *window : std::nullopt;
    };
    EXPECT_TRUE(waitUntil(3s, [&] {
      auto window = now();
      return window && window->has(GnomeShellWindow::showing) && near(window->frame, asked);
    })) << "the window shows at " << describe(now() ? now()->frame : Rect());
    // No placement comes after and moves it.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(now() && near(now()->frame, asked)) << "the window moved to " << describe(now() ? now()->frame : Rect());
  }
}

// The windows as the Shell has them, with their changes as signals.
TEST_F(GnomeShellTest, ListsMovesMaximisesAndFocusesAWindow) {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, Rect>> moves;
  std::vector<std::uint64_t> focused, removed;
  GnomeShellClient::Handlers handlers;
  handlers.windowMoved = [&](std::uint64_t id, const Rect& frame) {
    std::lock_guard hold(lock);
    moves.emplace_back(id, frame);
  };
  handlers.windowFocused = [&](std::uint64_t id) {
    std::lock_guard hold(lock);
    focused.push_back(id);
  };
  handlers.windowRemoved = [&](std::uint64_t id) {
    std::lock_guard hold(lock);
    removed.push_back(id);
  };
  client->setHandlers(handlers);
  ASSERT_TRUE(client->watch(false, true, {}));

  auto first = window("list");
  auto second = window("list");
  ASSERT_TRUE(first && second);
  std::expected<std::vector<GnomeShellWindow>, GnomeShellError> listed;
  const auto find = [&](std::uint64_t id) {
    return std::find_if(listed->begin(), listed->end(), [&](const GnomeShellWindow& w) { return w.id == id; });
  };
  // The Shell lists a new window before it shows it: wait until both show.
  ASSERT_TRUE(waitUntil(3s, [&] {
    listed = client->windows();
    return listed && find(first->id()) != listed->end() && find(second->id()) != listed->end() &&
           find(first->id())->has(GnomeShellWindow::showing) && find(second->id())->has(GnomeShellWindow::showing);
  })) << "the two windows never both showed in the Shell's list";
  EXPECT_EQ(find(second->id())->wmClass, "foot");
  EXPECT_GT(find(second->id())->pid, 0u);
  EXPECT_TRUE(find(second->id())->has(GnomeShellWindow::showing));
  // Bottom to top: the newer window is above.
  EXPECT_LT(find(first->id()), find(second->id()));

  const Rect placed(200, 150, 500, 320);
  ASSERT_EQ(client->moveResize(first->id(), placed), true);
  EXPECT_TRUE(waitUntil(3s, [&] { return near(first->frame(), placed); })) << describe(first->frame());
  client->sync();
  {
    std::lock_guard hold(lock);
    EXPECT_TRUE(std::any_of(moves.begin(), moves.end(),
                            [&](const auto& m) { return m.first == first->id() && near(m.second, placed); }));
  }

  ASSERT_EQ(client->maximize(first->id()), true);
  EXPECT_TRUE(waitUntil(3s, [&] {
    auto now = first->now();
    return now && now->has(GnomeShellWindow::maximized) && near(now->frame, screens.frames()[0]);
  })) << describe(first->frame()) << " in " << describe(screens.frames()[0]);
  ASSERT_EQ(client->unmaximize(first->id()), true);
  EXPECT_TRUE(waitUntil(3s, [&] { return near(first->frame(), placed); })) << describe(first->frame());

  // Focus goes where it is asked, each way: the Shell's own choice of focus
  // after a new window or an unmaximise is not what is tried here.
  ASSERT_EQ(client->activate(second->id()), true);
  ASSERT_TRUE(waitUntil(3s, [&] {
    auto now = second->now();
    return now && now->has(GnomeShellWindow::focused);
  }));
  ASSERT_EQ(client->activate(first->id()), true);
  EXPECT_TRUE(waitUntil(3s, [&] {
    auto now = first->now();
    return now && now->has(GnomeShellWindow::focused);
  }));
  client->sync();
  {
    std::lock_guard hold(lock);
    EXPECT_TRUE(std::find(focused.begin(), focused.end(), first->id()) != focused.end());
  }

  const std::uint64_t gone = second->id();
  second.reset();
  EXPECT_TRUE(waitUntil(3s, [&] {
    std::lock_guard hold(lock);
    return std::find(removed.begin(), removed.end(), gone) != removed.end();
  }));
  EXPECT_EQ(client->moveResize(gone, placed), false);
  ASSERT_TRUE(client->watch(false, false, {}));
}

// The chord's press and release as the tap hands them on, through the
// extension's poll of the seat; once the tap stops, the Shell stops polling.
TEST_F(GnomeShellTest, TheTapHearsTheChordAndStopsThePoll) {
  std::mutex lock;
  std::vector<InputEvent> events;
  auto tap = std::make_shared<GnomeShellEventTapSource>(EventKinds::pointerAndFlags);
  tap->setWatchedChords({Modifier::fn | Modifier::option});
  ASSERT_TRUE(tap->start([&](const InputEvent& event) {
    std::lock_guard hold(lock);
    events.push_back(event);
  }));
  EXPECT_TRUE(client->status()->watching);
  moveTo({400, 300});
  moveTo({401, 300});
  std::this_thread::sleep_for(50ms);
  press({XKB_KEY_Super_L, XKB_KEY_Alt_L});
  ASSERT_TRUE(waitUntil(2s, [&] {
    std::lock_guard hold(lock);
    return !events.empty() && events.back().asModifiersChanged() &&
           events.back().asModifiersChanged()->modifiers == (Modifier::fn | Modifier::option);
  }));
  moveTo({450, 320});
  EXPECT_TRUE(waitUntil(2s, [&] {
    std::lock_guard hold(lock);
    return !events.empty() && events.back().asMouseMoved() && events.back().asMouseMoved()->at == Point{450, 320};
  }));
  releaseAll();
  ASSERT_TRUE(waitUntil(2s, [&] {
    std::lock_guard hold(lock);
    return !events.empty() && events.back().asModifiersChanged() && events.back().asModifiersChanged()->modifiers.isEmpty();
  }));
  {
    std::lock_guard hold(lock);
    const auto* chord = std::find_if(events.begin(), events.end(), [](const InputEvent& e) {
                          return e.asModifiersChanged() &&
                                 e.asModifiersChanged()->modifiers == (Modifier::fn | Modifier::option);
                        })->asModifiersChanged();
    EXPECT_EQ(chord->at, (Point{401, 300}));
  }
  // No move is handed on without a chord held.
  const std::size_t atRelease = events.size();
  moveTo({500, 500});
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard hold(lock);
    EXPECT_EQ(events.size(), atRelease);
  }
  tap->stop();
  EXPECT_TRUE(waitUntil(1s, [&] { return !client->status()->watching; }));
}

// GNOME has no tray: while Orvane asks, the extension is the status
// notifier watcher for Orvane's item alone and shows it in the top bar;
// another program's item is turned away.
TEST_F(GnomeShellTest, ShowsOrvanesTrayIconInTheTopBarAndNoOtherProgramsIcon) {
  ASSERT_TRUE(client->showTray(true));
  test::ChildProcess::Options options;
  options.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), kGnomeShellTestTrayArgument};
  options.environment = {{"QT_QPA_PLATFORM", "wayland"}};
  options.captureStdout = true;
  auto tray = test::ChildProcess::start(options);
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_EQ(tray->readLine(10s), "tray up");

  // The button takes its place in the top bar once the item's icon and title are read.
  std::optional<GnomeShellTray> shown;
  ASSERT_TRUE(waitUntil(5s, [&] {
    const auto before = shown;
    auto status = client->status();
    shown = status ? status->tray : std::nullopt;
    std::this_thread::sleep_for(50ms);
    return shown && !shown->title.empty() && before && before->button == shown->button;
  })) << "no icon in the top bar";
  EXPECT_EQ(shown->title, "Orvane test tray");
  ASSERT_GT(shown->button.width(), 0);
  EXPECT_LE(shown->button.maxY(), screens.frames()[0].minY()) << "the button is not in the top bar";

  test::ChildProcess::Options other;
  other.argv = {"sh", "-c",
                "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                "--method org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem /StatusNotifierItem 2>&1"};
  other.captureStdout = true;
  auto gdbus = test::ChildProcess::start(other);
  ASSERT_TRUE(gdbus) << gdbus.error();
  const auto refused = gdbus->readAll(10s);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("app.orvane.Shell.Error.NotOrvane"), std::string::npos) << *refused;
  EXPECT_EQ(client->status()->tray->title, "Orvane test tray") << "another program's item replaced Orvane's";

  ASSERT_TRUE(client->showTray(false));
  EXPECT_TRUE(waitUntil(2s, [&] { return !client->status()->tray; })) << "the icon stayed";
}

// The live controller, counting the lookups the engine makes: a lookup means
// the engine has seen the chord with a position.
class CountingWindowController final : public WindowControlling {
 public:
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override {
    lookups_.fetch_add(1);
    return live_.windowUnderCursor(point);
  }
  int lookups() const { return lookups_.load(); }

 private:
  GnomeShellWindowController live_;
  std::atomic<int> lookups_{0};
};

class WindowEngineGnomeShellTest : public GnomeShellTest {
 protected:
  void startEngine() {
    Configuration configuration;
    configuration.resizeChord = testResizeChord;
    configuration.minimumWindowSize = Size{200, 150};
    tap = std::make_shared<GnomeShellEventTapSource>(EventKinds::pointerAndFlags);
    controller = std::make_shared<CountingWindowController>();
    previewClient = std::move(*GnomeShellClient::connect());
    engine = std::make_unique<WindowManagerEngine>(configuration, tap, controller, screens, FrameProfiling::off);
    // As the app does: the engine's pending zone painted by the Shell.
    engine->setOnPendingZoneChanged(previews.callback([this](const std::optional<ZonePreview>& preview) {
      previewClient->showPreview(preview ? std::optional<Rect>(preview->frame) : std::nullopt);
    }));
    ASSERT_TRUE(engine->start());
  }

  void pressChord(std::initializer_list<std::uint32_t> keyvals, Point at) {
    const int before = controller->lookups();
    moveTo(at);
    press(keyvals);
    ASSERT_TRUE(waitUntil(3s, [&] { return controller->lookups() > before; })) << "the engine never looked for a window";
  }

  void glide(Point from, Point to, int steps = 20) {
    for (int i = 1; i <= steps; ++i) {
      const double t = double(i) / steps;
      moveTo({std::round(from.x + (to.x - from.x) * t), std::round(from.y + (to.y - from.y) * t)});
      std::this_thread::sleep_for(4ms);
    }
    tap->sync();
  }

  std::shared_ptr<GnomeShellEventTapSource> tap;
  std::shared_ptr<CountingWindowController> controller;
  std::unique_ptr<GnomeShellClient> previewClient;
  test::PreviewLog previews;
};

// The same gestures as under the X11 managers and sway: each row on a window
// that was just mapped and placed, grabbed at once.
TEST_F(WindowEngineGnomeShellTest, MovesResizesAndSnapsBelowTheTopBar) {
  const Rect usable = screens.frames()[0];
  ASSERT_GT(usable.minY(), 0) << "the work area should leave the top bar out: " << describe(usable);
  startEngine();

  enum class Gesture { move, resize };
  struct Row {
    const char* name;
    Gesture gesture;
    bool maximizedFirst;
    std::function<Point(const Rect&)> grab;
    std::function<Point(const Rect&, Point)> drop;
    // The frame expected after the release, given the frame before the
    // gesture (restored, for a maximised window) and the grab point.
    std::function<Rect(const Rect&, Point)> expected;
    // The snap preview expected while the chord is still held there.
    std::optional<SnapZone> previewed;
  };
  const auto centre = [](const Rect& f) { return Point{f.midX(), f.midY()}; };
  const Size size{400, 300};
  const Row rows[] = {
      {"move", Gesture::move, false, centre, [](const Rect&, Point g) { return Point{g.x + 120, g.y + 60}; },
       [](const Rect& f, Point) { return Rect(f.origin.x + 120, f.origin.y + 60, f.width(), f.height()); }, {}},
      {"resize from the bottom-right", Gesture::resize, false,
       [](const Rect& f) { return Point{f.maxX() - 10, f.maxY() - 10}; },
       [](const Rect&, Point g) { return Point{g.x + 80, g.y + 40}; },
       [](const Rect& f, Point) { return Rect(f.origin.x, f.origin.y, f.width() + 80, f.height() + 40); }, {}},
      {"snap left", Gesture::move, false, centre, [&](const Rect&, Point) { return Point{2, usable.midY()}; },
       [&](const Rect& f, Point) { return frame(SnapZone::leftHalf, usable, f.size, 0, SideFraction::half); },
       SnapZone::leftHalf},
      {"snap top-left on the top bar", Gesture::move, false, centre, [](const Rect&, Point) { return Point{0, 0}; },
       [&](const Rect& f, Point) { return frame(SnapZone::topLeft, usable, f.size, 0, SideFraction::half); },
       SnapZone::topLeft},
      {"snap top on the top bar", Gesture::move, false, centre,
       [&](const Rect&, Point) { return Point{usable.midX(), 0}; },
       [&](const Rect& f, Point) { return frame(SnapZone::maximize, usable, f.size, 0, SideFraction::half); },
       SnapZone::maximize},
      // Restored first, at the same fraction of its width under the pointer
      // and as far below its top; then it follows the pointer.
      {"move a maximised window", Gesture::move, true,
       [&](const Rect&) { return Point{usable.minX() + usable.width() / 4, usable.minY() + 40}; },
       [](const Rect&, Point g) { return Point{g.x + 100, g.y + 50}; },
       [&](const Rect& restored, Point g) {
         return Rect(std::round(g.x - restored.width() / 4) + 100, g.y - 40 + 50, restored.width(), restored.height());
       },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto subject = window("engine");
    ASSERT_TRUE(subject);
    const Rect placed(300, 200, size.width, size.height);
    ASSERT_EQ(client->moveResize(subject->id(), placed), true);
    ASSERT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), placed); })) << "placed at " << describe(subject->frame());
    if (row.maximizedFirst) {
      ASSERT_EQ(client->maximize(subject->id()), true);
      ASSERT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), usable); }))
          << "not maximised: " << describe(subject->frame());
    }
    const Rect before = subject->frame();
    const Point grab = row.grab(before);
    pressChord(row.gesture == Gesture::move ? std::initializer_list<std::uint32_t>{XKB_KEY_Super_L, XKB_KEY_Alt_L}
                                            : std::initializer_list<std::uint32_t>{XKB_KEY_Super_L, XKB_KEY_Shift_L},
               grab);
    const Point drop = row.drop(before, grab);
    glide(grab, drop);
    engine->waitUntilIdle();
    const Rect expected = row.expected(row.maximizedFirst ? placed : before, grab);
    if (row.previewed) {
      // The Shell shows the preview above the windows while the chord is held.
      EXPECT_TRUE(waitUntil(2s, [&] {
        auto status = client->status();
        return status && status->preview && near(*status->preview, expected);
      })) << "preview " << describe(client->status()->preview) << ", expected " << describe(expected);
    }
    releaseAll();
    engine->waitUntilIdle();
    EXPECT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), expected); }))
        << "window at " << describe(subject->frame()) << ", expected " << describe(expected);
    if (row.maximizedFirst) {
      EXPECT_FALSE(subject->now()->has(GnomeShellWindow::maximized));
    }
    EXPECT_TRUE(waitUntil(2s, [&] { return !client->status()->preview; })) << "the preview stayed up";
    // Super went down and up with another key between: the Shell's overview stays shut.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(client->status()->overviewShown);
  }
  const auto seen = previews.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::nullopt);
}

// A window grabbed while the Shell is still mapping and placing it lands
// where the chord put it, not where the Shell's first placement puts it.
TEST_F(WindowEngineGnomeShellTest, AWindowMovedRightAfterItMapsStaysWhereItWasDropped) {
  startEngine();
  auto subject = window("fresh");
  ASSERT_TRUE(subject);
  const Rect before = subject->frame();
  const Point grab{before.midX(), before.midY()};
  pressChord({XKB_KEY_Super_L, XKB_KEY_Alt_L}, grab);
  glide(grab, {grab.x - 150, grab.y + 80}, 10);
  engine->waitUntilIdle();
  releaseAll();
  engine->waitUntilIdle();
  const Rect expected(before.origin.x - 150, before.origin.y + 80, before.width(), before.height());
  EXPECT_TRUE(waitUntil(3s, [&] { return near(subject->frame(), expected); }))
      << "window at " << describe(subject->frame()) << ", expected " << describe(expected);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(near(subject->frame(), expected)) << "window at " << describe(subject->frame());
}

}  // namespace
}  // namespace orvane
