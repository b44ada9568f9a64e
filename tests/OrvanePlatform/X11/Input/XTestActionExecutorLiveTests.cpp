// The executor on a real X server (Xvfb + openbox): pointer input lands at
// its points, typed text lands exactly in a Qt line edit, chords and
// shortcuts work there, nothing stays held after a stopped action, and a
// denylisted window gets no input.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "tests/support/AgentPrinting.h"
#include "OrvanePlatform/X11/Input/XTestInputPoster.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventRecorder.h"
#include "tests/support/LineEditApp.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::EventRecorderWindow;
using test::RecordedEvent;
using Type = RecordedEvent::Type;

test::XvfbDisplay* sharedDisplay() {
  auto display = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
  EXPECT_TRUE(display) << (display ? "" : display.error());
  return display ? *display : nullptr;
}

struct LiveRig {
  test::XvfbDisplay* display = sharedDisplay();
  DisplayHandle connection = display ? display->connect() : nullptr;
  std::shared_ptr<std::vector<std::string>> denylist =
      std::make_shared<std::vector<std::string>>(std::vector<std::string>{"keepassxc"});
  std::shared_ptr<XTestActionExecutor> executor =
      display ? XTestActionExecutor::live(SnapConfiguration{}, [list = denylist] { return *list; }, display->name())
              : nullptr;

  std::unique_ptr<EventRecorderWindow> recorder(Rect geometry, std::string wmClass = "OrvaneTest") {
    test::TestWindow::Options options;
    options.geometry = geometry;
    options.wmClass = std::move(wmClass);
    options.title = options.wmClass + " recorder";
    auto made = EventRecorderWindow::create(display->name(), options);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made) return nullptr;
    // A first click, through the window manager's click-to-focus grab: a
    // window manager busy starting up (a loaded machine) may take seconds to
    // replay it, which is no fault of the executor's.
    EXPECT_TRUE((*made)->warmUp()) << "the window manager never passed a click on";
    return std::move(*made);
  }

  ActionResult run(const AgentAction& action, std::stop_token stop = {}) { return executor->execute(action, stop); }

  // Nothing is held on the server: no key in XQueryKeymap, no button in the
  // pointer's mask.
  void expectNothingHeld() {
    Display* dpy = connection.get();
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (int code = 8; code < 256; ++code) EXPECT_FALSE((keys[code / 8] >> (code % 8)) & 1) << "key " << code;
    Window root = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask), 0u);
  }
};

std::vector<RecordedEvent> withoutMotion(const std::vector<RecordedEvent>& events) {
  std::vector<RecordedEvent> out;
  for (const auto& e : events) {
    if (e.type != Type::motion) out.push_back({e.type, e.detail, 0, e.rootX, e.rootY});
  }
  return out;
}

// Waits for the last release of a button: a window manager that grabs the
// button on press holds the pointer's events back until it lets go, so they
// may reach the window after the action returned.
std::function<bool(const std::vector<RecordedEvent>&)> hasRelease(unsigned button, std::size_t count = 1) {
  return [=](const std::vector<RecordedEvent>& events) {
    return std::size_t(std::count_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
             return e.type == Type::buttonRelease && e.detail == button;
           })) >= count;
  };
}

std::vector<RecordedEvent> clicks(unsigned button, int count, Point at) {
  std::vector<RecordedEvent> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({Type::buttonPress, button, 0, int(at.x), int(at.y)});
    out.push_back({Type::buttonRelease, button, 0, int(at.x), int(at.y)});
  }
  return out;
}

TEST(XTestActionExecutorLive, PointerActionsLandAtTheirPoints) {
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  auto recorder = rig.recorder({100, 100, 500, 400});
  ASSERT_TRUE(recorder);
  const Point p{300.4, 260.6};
  const Point pixel{300, 261};  // points round to the nearest pixel

  struct Case {
    AgentAction action;
    std::string note;
    std::vector<RecordedEvent> events;
  };
  const std::vector<Case> cases = {
      {AgentAction::click(p), "left click @ (300, 260)", clicks(1, 1, pixel)},
      {AgentAction::click(p, MouseButton::middle), "middle click @ (300, 260)", clicks(2, 1, pixel)},
      {AgentAction::click(p, MouseButton::right), "right click @ (300, 260)", clicks(3, 1, pixel)},
      {AgentAction::doubleClick(p), "left double-click @ (300, 260)", clicks(1, 2, pixel)},
      {AgentAction::doubleClick(p, MouseButton::middle), "middle double-click @ (300, 260)", clicks(2, 2, pixel)},
      {AgentAction::doubleClick(p, MouseButton::right), "right double-click @ (300, 260)", clicks(3, 2, pixel)},
      {AgentAction::tripleClick(p), "left triple-click @ (300, 260)", clicks(1, 3, pixel)},
      {AgentAction::tripleClick(p, MouseButton::middle), "middle triple-click @ (300, 260)", clicks(2, 3, pixel)},
      {AgentAction::tripleClick(p, MouseButton::right), "right triple-click @ (300, 260)", clicks(3, 3, pixel)},
      {AgentAction::scroll(p, ScrollDirection::down, 3), "scroll down \u00D73", clicks(5, 3, pixel)},
      {AgentAction::scroll(p, ScrollDirection::down, 500), "scroll down \u00D7500", clicks(5, 50, pixel)},
      {AgentAction::scroll(p, ScrollDirection::up, 1), "scroll up \u00D71", clicks(4, 1, pixel)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(recorder->flush());
    recorder->clear();
    EXPECT_EQ(rig.run(c.action), (ActionResult{true, true, c.note}));
    ASSERT_TRUE(recorder->flush());
    EXPECT_EQ(withoutMotion(recorder->events()), c.events);
    rig.expectNothingHeld();
  }
  EXPECT_EQ(rig.run(AgentAction::moveMouse({200.2, 149.6})), (ActionResult{true, true, "moved to (200, 149)"}));
  Window root = None, child = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(rig.connection.get(), DefaultRootWindow(rig.connection.get()), &root, &child, &x, &y, &wx, &wy,
                &mask);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 150);
}

TEST(XTestActionExecutorLive, ADragPressesMovesThroughItsPointsAndReleases) {
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  auto recorder = rig.recorder({100, 100, 500, 400});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->flush());
  recorder->clear();
  EXPECT_EQ(rig.run(AgentAction::drag({150, 150}, {400, 350})),
            (ActionResult{true, true, "drag (150, 150) \u2192 (400, 350)"}));
  ASSERT_TRUE(recorder->waitFor(hasRelease(1)));
  ASSERT_TRUE(recorder->flush());
  const auto events = recorder->events();
  std::vector<std::string> seen;
  bool pressed = false;
  for (const auto& e : events) {
    if (e.type == Type::buttonPress) pressed = true;
    if (pressed) seen.push_back(test::describe(e));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"press 1 @150,150", "motion 0 @150,150", "motion 0 @200,190", "motion 0 @250,230",
                                            "motion 0 @300,270", "motion 0 @350,310", "motion 0 @400,350",
                                            "release 1 @400,350"}));
  rig.expectNothingHeld();
}

TEST(XTestActionExecutorLive, TypedTextLandsExactlyInAQtLineEdit) {
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  test::LineEditApp::Options options;
  options.accessible = false;
  auto app = test::LineEditApp::start(rig.display->name(), options);
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(app->focus());

  // Three of its symbols are not in the keymap: each is typed on a borrowed key.
  const std::string text = "h\u00E9llo \u2713\U0001F600";
  EXPECT_EQ(rig.run(AgentAction::typeText(text, true)), (ActionResult{true, true, "typed 8 chars + Return"}));
  EXPECT_EQ(app->waitForReturn(), text);
  EXPECT_EQ(app->text(), text);
  rig.expectNothingHeld();
  // The borrowed keys were given back.
  {
    XTestInputPoster reader(rig.display->name());
    const PostingKeymap map = reader.keymap();
    for (std::uint32_t keysym : {0xE9u, 0x1002713u, 0x101F600u}) EXPECT_FALSE(map.strokes.contains(keysym));
  }

  // Caps Lock stays on and the text still lands as written.
  {
    Display* dpy = rig.connection.get();
    auto toggleCapsLock = [&] {
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Caps_Lock), True, CurrentTime);
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Caps_Lock), False, CurrentTime);
      XSync(dpy, False);
    };
    auto capsLocked = [&] {
      XkbStateRec state{};
      XkbGetState(dpy, XkbUseCoreKbd, &state);
      return (state.locked_mods & LockMask) != 0;
    };
    toggleCapsLock();
    ASSERT_TRUE(test::waitUntil(dpy, 5s, capsLocked));
    struct Unlock {
      std::function<void()> undo;
      ~Unlock() { undo(); }
    } unlock{[&] {
      if (capsLocked()) toggleCapsLock();
    }};
    ASSERT_TRUE(app->set(""));
    EXPECT_EQ(rig.run(AgentAction::typeText("aB!", true)), (ActionResult{true, true, "typed 3 chars + Return"}));
    EXPECT_EQ(app->waitForReturn(), "aB!");
    EXPECT_TRUE(capsLocked());
  }

  // Nothing to type posts nothing.
  auto counter = test::RawEventCounter::start(rig.display->name());
  ASSERT_TRUE(counter) << counter.error();
  const std::size_t before = (*counter)->countAfterFlush();
  EXPECT_EQ(rig.run(AgentAction::typeText("")), (ActionResult{true, true, "typed 0 chars"}));
  EXPECT_EQ((*counter)->countAfterFlush(), before);

  // Command+A selects all: what is typed next replaces the text.
  ASSERT_TRUE(app->set("select me"));
  EXPECT_EQ(rig.run(AgentAction::keyChord({Modifier::command}, KeyCode::a)), (ActionResult{true, true, "key chord"}));
  EXPECT_EQ(rig.run(AgentAction::typeText("X")), (ActionResult{true, true, "typed 1 chars"}));
  EXPECT_TRUE(app->waitForText("X"));

  // Copy puts the selection on the CLIPBOARD.
  ASSERT_TRUE(app->set("copied text"));
  ASSERT_TRUE(app->select(0, 6));
  EXPECT_EQ(rig.run(AgentAction::hotkey(StandardHotkey::copy)), (ActionResult{true, true, "hotkey copy (ctrl+c)"}));
  std::optional<std::string> clipboard;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       clipboard != "copied" && std::chrono::steady_clock::now() < deadline;) {
    test::ChildProcess::Options xclipOptions;
    xclipOptions.argv = {"xclip", "-o", "-selection", "clipboard"};
    xclipOptions.environment = {{"DISPLAY", rig.display->name()}};
    xclipOptions.captureStdout = true;
    auto xclip = test::ChildProcess::start(std::move(xclipOptions));
    ASSERT_TRUE(xclip) << xclip.error();
    clipboard = xclip->readAll(5s);
  }
  EXPECT_EQ(clipboard, "copied");
  rig.expectNothingHeld();
}

TEST(XTestActionExecutorLive, TheKeymapGivesLevelsAndSpareKeys) {
  LiveRig rig;
  ASSERT_TRUE(rig.display);
  XTestInputPoster poster(rig.display->name());
  const PostingKeymap map = poster.keymap();
  // A US keymap: Shift for capitals and shifted punctuation, none for the base level.
  EXPECT_EQ(map.strokes.at('a'), (KeyStroke{38, {}}));
  EXPECT_EQ(map.strokes.at('A'), (KeyStroke{38, {50}}));
  EXPECT_EQ(map.strokes.at('!'), (KeyStroke{10, {50}}));
  EXPECT_EQ(map.strokes.at(' '), (KeyStroke{65, {}}));
  EXPECT_EQ(map.strokes.at(0xFF0D), (KeyStroke{36, {}}));
  EXPECT_FALSE(map.strokes.contains(0xE9));
  ASSERT_FALSE(map.spareKeycodes.empty());
  for (std::uint8_t code : map.spareKeycodes) {
    for (const auto& [keysym, stroke] : map.strokes) EXPECT_NE(stroke.keycode, code) << int(code);
  }
}

TEST(XTestActionExecutorLive, ThePosterSeesAReleaseHeldBackByAGrabHandledAndItsErrorsWithoutASync) {
  LiveRig rig;
  ASSERT_TRUE(rig.display);
  XTestInputPoster poster(rig.display->name());
  auto recorder = rig.recorder({100, 100, 400, 300});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->flush());
  recorder->clear();

  // A key code below the server's range is refused. The look at what is
  // held is the round trip: the sync after it reports the error unasked.
  ASSERT_TRUE(poster.pressKey(3));
  poster.held();
  EXPECT_FALSE(poster.sync());
  EXPECT_TRUE(poster.sync());

  // openbox's focus grab holds the release back until it replays the press
  // (the look right after the post mostly still sees the button down); the
  // wait sees it handled.
  const Point at{250, 200};
  ASSERT_TRUE(poster.moveTo(int(at.x), int(at.y)));
  ASSERT_TRUE(poster.pressButton(1));
  ASSERT_TRUE(poster.pressKey(3));
  ASSERT_TRUE(poster.releaseButton(1));
  poster.held();
  EXPECT_FALSE(poster.sync());
  EXPECT_EQ(poster.awaitReleases(5s, {}), InputPosting::ReleaseWait::released);
  EXPECT_TRUE(poster.held().buttons.empty());
  // Handled, the release lands where it was posted, however soon the pointer
  // moves on.
  ASSERT_TRUE(poster.moveTo(350, 350));
  EXPECT_TRUE(poster.sync());
  ASSERT_TRUE(recorder->waitFor(hasRelease(1)));
  EXPECT_EQ(withoutMotion(recorder->events()), clicks(1, 1, at));

  // Once the wait has seen the last release handled, no round trip of ours
  // is needed for the errors before it either.
  ASSERT_TRUE(poster.moveTo(int(at.x), int(at.y)));
  ASSERT_TRUE(poster.pressButton(1));
  ASSERT_TRUE(poster.pressKey(3));
  ASSERT_TRUE(poster.releaseButton(1));
  EXPECT_EQ(poster.awaitReleases(5s, {}), InputPosting::ReleaseWait::released);
  EXPECT_FALSE(poster.sync());
  EXPECT_TRUE(poster.held().buttons.empty());
}

TEST(XTestActionExecutorLive, ABadChordPostsNoEvents) {
  LiveRig rig;
  ASSERT_TRUE(rig.display);
  XTestActionExecutor::Parts parts;
  parts.poster = std::make_shared<XTestInputPoster>(rig.display->name());
  parts.chordOf = [](StandardHotkey) { return "cmd+shift+"; };
  XTestActionExecutor executor(std::move(parts));
  auto counter = test::RawEventCounter::start(rig.display->name());
  ASSERT_TRUE(counter) << counter.error();
  const std::size_t before = (*counter)->countAfterFlush();
  EXPECT_EQ(executor.execute(AgentAction::hotkey(StandardHotkey::undo), {}), ActionResult::blocked("bad hotkey undo"));
  EXPECT_EQ((*counter)->countAfterFlush(), before);
}

TEST(XTestActionExecutorLive, StoppingAHeldKeyReleasesItAtOnce) {
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  auto recorder = rig.recorder({100, 100, 300, 200});
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(recorder->activate());
  std::stop_source stop;
  std::chrono::steady_clock::time_point stoppedAt;
  std::jthread stopper([&] {
    // Once the key is down, stop.
    recorder->waitFor([](const auto& events) {
      return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) { return e.type == Type::keyPress; });
    });
    stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  const ActionResult result = rig.run(AgentAction::holdKey(KeyCode(56), 60'000), stop.get_token());
  const auto returnedAt = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(returnedAt - stoppedAt, 200ms);
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.note.starts_with("held key ")) << result.note;
  rig.expectNothingHeld();
}

TEST(XTestActionExecutorLive, ADenylistedWindowGetsNoInput) {
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  const Rect place{200, 150, 400, 300};
  const Point target{400, 300};
  auto keys = rig.recorder(place, "KeePassXC");
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys->activate());
  ASSERT_TRUE(keys->flush());
  keys->clear();

  const auto refusal = ActionResult::blocked("refused: KeePassXC is on the sensitive-app denylist");
  EXPECT_EQ(rig.run(AgentAction::click(target)), refusal);
  EXPECT_EQ(rig.run(AgentAction::drag({50, 50}, target)), refusal);
  // Active, it takes no typing either.
  EXPECT_EQ(rig.run(AgentAction::typeText("hunter2")), refusal);
  EXPECT_EQ(rig.run(AgentAction::hotkey(StandardHotkey::paste)), refusal);
  ASSERT_TRUE(keys->flush());
  EXPECT_TRUE(keys->events().empty()) << test::describe(keys->events().front());

  // Another application's window in the same place gets the click.
  auto other = rig.recorder(place);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->flush());
  other->clear();
  EXPECT_EQ(rig.run(AgentAction::click(target)), (ActionResult{true, true, "left click @ (400, 300)"}));
  ASSERT_TRUE(other->flush());
  EXPECT_EQ(withoutMotion(other->events()), clicks(1, 1, target));

  // The list is read at each input: taken off it, the window gets input.
  other.reset();
  rig.denylist->clear();
  ASSERT_TRUE(keys->activate());
  keys->clear();
  EXPECT_EQ(rig.run(AgentAction::click(target)), (ActionResult{true, true, "left click @ (400, 300)"}));
  ASSERT_TRUE(keys->flush());
  EXPECT_EQ(withoutMotion(keys->events()), clicks(1, 1, target));
}

TEST(XTestActionExecutorLive, TheWindowUnderAClickIsJudgedAsItIsNow) {
  // The lookup before each click remembers which windows it read, to ask
  // for them sooner; none of that may stand in for what is there now. Each
  // step changes the one window under the point, and each click follows the
  // one before at once.
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  Display* dpy = rig.connection.get();
  test::TestWindow::Options options;
  options.geometry = {700, 400, 300, 200};
  const Point target{850, 500};
  const auto refusal = ActionResult::blocked("refused: KeePassXC is on the sensitive-app denylist");
  const ActionResult clicked{true, true, "left click @ (850, 500)"};
  auto rename = [&](Window window, const char* wmClass) {
    XClassHint hint{const_cast<char*>("orvane-test"), const_cast<char*>(wmClass)};
    XSetClassHint(dpy, window, &hint);
    XSync(dpy, False);
  };

  auto plain = test::TestWindow::create(dpy, options);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(rig.run(AgentAction::click(target)), clicked);
  // Renamed into a listed application, the same window is refused, and
  // named back it is let through.
  rename((*plain)->id(), "KeePassXC");
  EXPECT_EQ(rig.run(AgentAction::click(target)), refusal);
  rename((*plain)->id(), "OrvaneTest");
  EXPECT_EQ(rig.run(AgentAction::click(target)), clicked);

  // Closed, and a listed application's window made in its place under the
  // same id: refused.
  const Window id = (*plain)->id();
  plain->reset();
  options.wmClass = "KeePassXC";
  options.reusedId = id;
  auto listed = test::TestWindow::create(dpy, options);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(rig.run(AgentAction::click(target)), refusal);

  // Closed too, it is not refused from memory: the desktop is left, or its
  // frame for a moment, which no application owns.
  listed->reset();
  EXPECT_EQ(rig.run(AgentAction::click(target)), clicked);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Sets the display's keyboard layout with setxkbmap; the US layout again
// when it goes, for the other tests on the shared display.
class KeyboardLayout {
 public:
  explicit KeyboardLayout(const std::string& displayName) : displayName_(displayName) {}
  ~KeyboardLayout() { set("us", ""); }
  bool set(const std::string& layout, const std::string& variant) {
    test::ChildProcess::Options options;
    options.argv = {"setxkbmap", "-display", displayName_, "-layout", layout};
    if (!variant.empty()) options.argv.insert(options.argv.end(), {"-variant", variant});
    auto child = test::ChildProcess::start(std::move(options));
    return child && child->waitForExit(10s) == 0;
  }

 private:
  std::string displayName_;
};

// The symbols of the keys pressed, in order.
std::vector<unsigned long> pressedSymbols(const std::vector<RecordedEvent>& events) {
  std::vector<unsigned long> out;
  for (const auto& e : events) {
    if (e.type == Type::keyPress) out.push_back(e.keysym);
  }
  return out;
}

// Every synthetic shortcut is the key that gives its symbol in the layout in
// use: on Dvorak the US "V" position types "k" (Ctrl+K deletes a line), on a
// German layout the US "Z" position types "y". The paste poster keeps one
// connection across the layout changes, as the application does.
TEST(SyntheticShortcutsLive, FindTheirKeysBySymbolInEveryLayout) {
  LiveRig rig;
  ASSERT_TRUE(rig.executor);
  const std::string previousDisplay = rig.display->exportAsDefault();
  KeyboardLayout layout(rig.display->name());
  XTestPastePoster poster;
  ASSERT_TRUE(layout.set("us", ""));
  ASSERT_TRUE(poster.postPaste(PasteChord::controlV)) << "the poster's connection opens under the US layout";

  struct Layout {
    const char* layout;
    const char* variant;
  };
  const Layout layouts[] = {{"us", ""}, {"us", "dvorak"}, {"de", ""}};
  struct Shortcut {
    const char* name;
    std::function<bool()> post;
    std::vector<unsigned long> pressed;
  };
  const std::vector<Shortcut> shortcuts = {
      {"paste", [&] { return poster.postPaste(PasteChord::controlV); }, {XK_Control_L, XK_v}},
      {"terminal paste", [&] { return poster.postPaste(PasteChord::controlShiftV); },
       {XK_Control_L, XK_Shift_L, XK_V}},
      {"agent undo", [&] { return rig.run(AgentAction::keyChord({Modifier::control}, KeyCode(6))).success; },
       {XK_Control_L, XK_z}},
      {"agent select all", [&] { return rig.run(AgentAction::keyChord({Modifier::command}, KeyCode::a)).success; },
       {XK_Control_L, XK_a}},
      {"agent copy", [&] { return rig.run(AgentAction::hotkey(StandardHotkey::copy)).success; },
       {XK_Control_L, XK_c}},
      {"agent Return", [&] { return rig.run(AgentAction::keyChord({}, KeyCode(36))).success; }, {XK_Return}},
  };
  for (const Layout& l : layouts) {
    ASSERT_TRUE(layout.set(l.layout, l.variant)) << "setxkbmap " << l.layout << " " << l.variant;
    // A recorder made after the change reads the keys with the new map.
    auto recorder = rig.recorder({100, 100, 300, 200});
    ASSERT_TRUE(recorder);
    for (const Shortcut& s : shortcuts) {
      SCOPED_TRACE(std::string(l.layout) + " " + l.variant + ": " + s.name);
      recorder->clear();
      ASSERT_TRUE(s.post());
      ASSERT_TRUE(recorder->flush());
      EXPECT_EQ(pressedSymbols(recorder->events()), s.pressed);
    }
  }
  rig.expectNothingHeld();
  setenv("DISPLAY", previousDisplay.c_str(), 1);
}

}  // namespace
}  // namespace orvane
