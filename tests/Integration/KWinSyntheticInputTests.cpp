// Synthetic input under a real KWin 6 (headless, from the desktop root):
// dictation's paste and typing and the agent's clicks through KWin's fake
// input, typed with the seat's own keyboard map, into foot windows of the
// root. The test compositor grants fake input to every client
// (KWIN_WAYLAND_NO_PERMISSION_CHECKS); an installed Orvane gets it from its
// desktop file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinFakeInputPoster.h"
#include "OrvanePlatform/KWin/KWinGlobalShortcuts.h"
#include "OrvanePlatform/KWin/KWinLayout.h"
#include "OrvanePlatform/KWin/KWinWindowList.h"
#include "OrvanePlatform/Input/X11KeyCodes.h"
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopRootSession.h"
#include "tests/support/KWinTestSession.h"
#include "tests/support/LiveWaits.h"

namespace orvane {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;
using test::DesktopRootSession;

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KWinSyntheticInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
    auto started = test::KWinTestSession::shared();
    ASSERT_TRUE(started) << started.error();
    shared = *started;
    kwin = &shared->session();
    auto bridged = KWinBridge::start({.busAddress = shared->bus(),
                                      .scriptFolder = kwin->runtimeDir() / "orvane-input",
                                      .scriptName = "orvane-input-test"});
    ASSERT_TRUE(bridged) << bridged.error().message << "\n" << kwin->logTail();
    bridge = *bridged;
  }

  void TearDown() override {
    for (const auto& title : titles) shared->spawn("kill $(cat " + pidFile(title).string() + ")");
    bridge.reset();
  }

  std::filesystem::path pidFile(const std::string& title) const { return kwin->runtimeDir() / (title + ".pid"); }
  std::filesystem::path typedFile(const std::string& title) const { return kwin->runtimeDir() / (title + ".typed"); }

  // A foot window whose terminal writes every byte it is given to a file,
  // placed at `frame` and made active; its KWin id.
  std::string openTerminal(const std::string& name, const Rect& frame) {
    const std::string title = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    titles.push_back(title);
    shared->spawn("WAYLAND_DISPLAY=" + kwin->waylandDisplay() + " foot --log-level=error -o resize-by-cells=no --title " +
                  title + " sh -c 'stty -icanon -echo; exec cat >" + typedFile(title).string() + "' & echo $! >" +
                  pidFile(title).string());
    std::string id;
    const bool mapped = bridge->waitFor(
        [&](const KWinLayout& layout) {
          for (const auto& w : layout.windows) {
            if (w.caption == title && !w.frame.isEmpty()) id = w.id;
          }
          return !id.empty();
        },
        10s);
    EXPECT_TRUE(mapped) << "the window \"" << title << "\" never appeared\n" << kwin->logTail(15);
    if (id.empty()) return id;
    bridge->post(kwinFrameCommand(id, frame, false));
    EXPECT_TRUE(bridge->waitFor(
        [&](const KWinLayout& layout) {
          const KWinWindow* w = layout.window(id);
          return w && std::abs(w->frame.minX() - frame.minX()) < 1.5 && std::abs(w->frame.minY() - frame.minY()) < 1.5;
        },
        3s));
    bridge->post(kwinActivateCommand(id));
    EXPECT_TRUE(bridge->waitFor([&](const KWinLayout& layout) { return layout.active == id; }, 3s));
    // The terminal has its file open once the shell gave way to cat.
    EXPECT_TRUE(waitUntil(5s, [&] { return std::filesystem::exists(typedFile(title)); }));
    return id;
  }

  test::KWinTestSession* shared = nullptr;
  DesktopRootSession* kwin = nullptr;
  std::shared_ptr<KWinBridge> bridge;
  std::vector<std::string> titles;
  static inline int serial = 0;
};

// Dictation under KWin: the text goes to the clipboard, the paste chord for
// a terminal (foot: Ctrl+Shift+V) goes out through fake input with the keys
// of the seat's map, the text arrives, and the clipboard holds what it held
// before. Typing a text the layout has arrives the same way.
TEST_F(KWinSyntheticInputTest, DictationPastesIntoATerminalAndRestoresTheClipboard) {
  const std::string id = openTerminal("dictation", Rect{{100, 100}, {700, 400}});
  ASSERT_FALSE(id.empty());
  const std::filesystem::path typed = typedFile(titles.back());

  auto poster = std::make_shared<KWinFakeInputPoster>(kwin->waylandSocket());
  ASSERT_FALSE(poster->keymap().strokes.empty()) << "no keyboard map from the seat";
  KWinFakeInputTextTyper typer(poster);
  ASSERT_TRUE(typer.typeText("Typed words, 42!", {}));
  EXPECT_TRUE(waitUntil(3s, [&] { return fileText(typed) == "Typed words, 42!"; }))
      << "the terminal got \"" << fileText(typed) << "\"";
  // A character the layout lacks is not typed at all: the caller pastes.
  EXPECT_FALSE(typer.typeText("без", {}));

  // Someone else's copy is on the clipboard before the paste.
  auto other = std::make_shared<DataControlPasteboard>(kwin->waylandSocket());
  ASSERT_TRUE(other->setText("kept before"));
  auto pasteboard = std::make_shared<DataControlPasteboard>(kwin->waylandSocket());
  PasteboardInjector injector(InjectStrategy::pasteAndRestore, pasteboard, std::make_shared<SeatKeymapPastePoster>(poster),
                              nullptr, nullptr, std::make_shared<KWinFocusedWindowReader>(bridge));
  ASSERT_TRUE(injector.insert("pasted é ✓ без", {}));
  EXPECT_TRUE(waitUntil(3s, [&] { return fileText(typed).ends_with("pasted é ✓ без"); }))
      << "the terminal got \"" << fileText(typed) << "\"";
  // The clipboard holds what it held before the paste.
  EXPECT_TRUE(waitUntil(3s, [&] {
    DataControlPasteboard reader(kwin->waylandSocket());
    for (const auto& item : reader.contents()) {
      if (item.type == "text/plain;charset=utf-8") return std::string(item.data.begin(), item.data.end()) == "kept before";
    }
    return false;
  })) << "the clipboard was not restored";
}

// The agent under KWin: a click lands on the window under it (KWin gives it
// the focus), typed text reaches it, and nothing goes into a denylisted
// application.
TEST_F(KWinSyntheticInputTest, AnAgentClickLandsOnTheClientAndTypedTextArrives) {
  const std::string left = openTerminal("agent", Rect{{40, 80}, {600, 400}});
  const std::string right = openTerminal("agent", Rect{{760, 80}, {600, 400}});
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  ASSERT_EQ(bridge->layout().active, right);

  auto makeExecutor = [&](std::vector<std::string> denied) {
    XTestActionExecutor::Parts parts;
    parts.poster = std::make_shared<KWinFakeInputPoster>(kwin->waylandSocket());
    parts.targets = std::make_shared<KWinInputTargets>(bridge);
    parts.raiser = std::make_shared<KWinWindowFocuser>(bridge);
    parts.denylist = [denied] { return denied; };
    return std::make_unique<XTestActionExecutor>(std::move(parts));
  };

  // Into a denylisted application nothing goes.
  auto guarded = makeExecutor({"foot"});
  const auto refused = guarded->execute(AgentAction::click({340, 280}), {});
  EXPECT_FALSE(refused.executed);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bridge->layout().active, right) << "a refused click reached the window";

  auto executor = makeExecutor({});
  const auto clicked = executor->execute(AgentAction::click({340, 280}), {});
  EXPECT_TRUE(clicked.success) << clicked.note;
  EXPECT_TRUE(bridge->waitFor([&](const KWinLayout& layout) { return layout.active == left; }, 3s))
      << "the click did not reach the window under it";
  const auto typed = executor->execute(AgentAction::typeText("agent typed"), {});
  EXPECT_TRUE(typed.success) << typed.note;
  EXPECT_TRUE(waitUntil(3s, [&] { return fileText(typedFile(titles.front())) == "agent typed"; }))
      << "the left terminal got \"" << fileText(typedFile(titles.front())) << "\"";
  EXPECT_EQ(fileText(typedFile(titles.back())), "");
}

// What a tap handed on, in order.
struct Heard {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<InputEvent> events;

  EventTapping::Handler handler() {
    return [this](const InputEvent& event) {
      std::lock_guard hold(lock);
      events.push_back(event);
      arrived.notify_all();
    };
  }
  // The events once `count` have come (or what came within the time).
  std::vector<InputEvent> await(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock hold(lock);
    arrived.wait_for(hold, timeout, [&] { return events.size() >= count; });
    auto out = events;
    events.clear();
    return out;
  }
};

// A hot key with a key under KWin: KGlobalAccel tells its press while the
// keys are still held and its release when they go, and once the tap stops
// the keys are Orvane's no more.
TEST_F(KWinSyntheticInputTest, AHotKeyIsHeardPressedAndReleasedThroughKGlobalAccel) {
  auto connected = test::KWinFakeInput::connect(kwin->waylandSocket());
  ASSERT_TRUE(connected) << connected.error();
  auto& input = **connected;
  const auto g = macKeyCode(42);
  ASSERT_TRUE(g);
  const HotKey hotKey{g, Modifier::control | Modifier::option};

  Heard heard;
  KWinGlobalShortcutTapSource tap(shared->bus(), "orvane-test-" + std::to_string(::getpid()));
  tap.setWatchedHotKeys({hotKey});
  ASSERT_TRUE(tap.start(heard.handler()));
  input.press(KEY_LEFTCTRL);
  input.press(KEY_LEFTALT);
  input.press(KEY_G);
  input.sync();
  EXPECT_EQ(heard.await(2), (std::vector<InputEvent>{InputEvent::modifiersChanged(hotKey.modifiers, Point{}),
                                                      InputEvent::keyDown(*g, hotKey.modifiers)}))
      << "the press was not heard while the keys were held\n" << kwin->logTail(20);
  input.release(KEY_G);
  input.sync();
  EXPECT_EQ(heard.await(2), (std::vector<InputEvent>{InputEvent::keyUp(*g, hotKey.modifiers),
                                                      InputEvent::modifiersChanged(Modifier(), Point{})}));
  input.release(KEY_LEFTALT);
  input.release(KEY_LEFTCTRL);
  input.sync();

  // Another hot key replaces it while the tap runs.
  const auto f5 = macKeyCode(71);
  ASSERT_TRUE(f5);
  tap.setWatchedHotKeys({HotKey{f5, Modifier::control}});
  input.press(KEY_LEFTCTRL);
  input.press(KEY_F5);
  input.release(KEY_F5);
  input.release(KEY_LEFTCTRL);
  input.sync();
  const auto replaced = heard.await(4);
  ASSERT_EQ(replaced.size(), 4u);
  EXPECT_EQ(replaced[1], InputEvent::keyDown(*f5, Modifier::control));

  tap.stop();
  input.press(KEY_LEFTCTRL);
  input.press(KEY_F5);
  input.release(KEY_F5);
  input.release(KEY_LEFTCTRL);
  input.sync();
  EXPECT_TRUE(heard.await(1, 300ms).empty()) << "a stopped tap still heard its hot key";
}

// KWin's own grant, without the test compositor's open door: the desktop
// file `make install` writes names fake input, the key states and
// ScreenShot2 for the installed binary, and KWin grants them to that
// executable (a copy of a small probe put where the file's Exec points, in
// the session's runtime folder, whose path is the same inside KWin's root and
// out) and fake input and ScreenShot2 to no other (KWin 6.7 offers the key
// states to every client, 6.3 only to one that names them).
TEST(KWinFakeInputGrantTest, TheInstalledDesktopFileGrantsFakeInputAndScreenShotsToItsExecutableAlone) {
  if (auto why = DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
  // The entry as `make install` writes it for a prefix named by a
  // placeholder, which the session's start replaces with a folder of its
  // runtime folder: KWin reads the desktop files as it starts.
  char stage[] = "/tmp/orvane-kwin-entry-XXXXXX";
  ASSERT_NE(::mkdtemp(stage), nullptr);
  const std::string placeholder = "/orvane-prefix-placeholder";
  const auto installed = test::ChildProcess::run({ORVANE_CMAKE_COMMAND, "-DPREFIX=" + placeholder,
                                                  "-DDESTDIR=" + std::string(stage), "-P", ORVANE_DESKTOP_ENTRY_SCRIPT});
  ASSERT_TRUE(installed) << installed.error();
  std::string entry = fileText(std::string(stage) + placeholder + "/share/applications/orvane.desktop");
  std::filesystem::remove_all(stage);
  ASSERT_FALSE(entry.empty()) << "make install wrote no desktop file";
  ASSERT_EQ(entry.find('\''), std::string::npos);

  DesktopRootSession::Options options;
  options.compositor = DesktopRootSession::Compositor::kwin;
  // KWin 6.3 finds a client's desktop file in KService's cache, which holds
  // no application without a menu file: a Plasma session has one
  // (plasma-workspace's), the desktop root none. An empty menu will do.
  const std::string menu =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\" "
      "\"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">"
      "<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/></Menu>";
  options.prelude = {"mkdir -p \"$HOME/.local/share/applications\" \"$HOME/.config/menus\"",
                     "printf '%s' '" + menu + "' >\"$HOME/.config/menus/applications.menu\"",
                     "printf '%s' '" + entry + "' | sed \"s|" + placeholder +
                         "|$XDG_RUNTIME_DIR/prefix|\" >\"$HOME/.local/share/applications/orvane.desktop\""};
  // KWin tells which desktop file it found for each client.
  options.environment = {{"QT_LOGGING_RULES", "KWIN_UTILS=true"}};
  auto kwin = DesktopRootSession::start(options);
  ASSERT_TRUE(kwin) << kwin.error();
  const std::filesystem::path prefix = (*kwin)->runtimeDir() / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::copy_file(ORVANE_FAKE_INPUT_PROBE, prefix / "bin/orvane");
  std::filesystem::copy_file(ORVANE_FAKE_INPUT_PROBE, (*kwin)->runtimeDir() / "other");

  // The probe's three answers.
  struct Answers {
    std::string fakeInput;
    std::string keyStates;
    std::string screenShot;
  };
  auto probe = [&](const std::filesystem::path& program) -> Answers {
    test::ChildProcess::Options run;
    run.argv = (*kwin)->inSession({program.string()});
    run.environment = (*kwin)->clientEnvironment();
    run.captureStdout = true;
    auto child = test::ChildProcess::start(std::move(run));
    if (!child) return {"cannot start: " + child.error(), "", ""};
    const auto input = child->readLine(10s);
    const auto keyStates = child->readLine(10s);
    const auto screenShot = child->readLine(15s);
    child->waitForExit(5s);
    return {input.value_or("no answer"), keyStates.value_or("no answer"), screenShot.value_or("no answer")};
  };
  const std::string refused = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
  // KWin 6.3 serves ScreenShot2 from an effect that needs GL compositing,
  // which these machines lack: then no client can see its grant.
  const std::string absent = "org.freedesktop.DBus.Error.UnknownObject";
  const auto granted = probe(prefix / "bin/orvane");
  const auto other = probe((*kwin)->runtimeDir() / "other");
  EXPECT_EQ(granted.fakeInput, "offered") << (*kwin)->logTail(10);
  EXPECT_EQ(granted.keyStates, "offered") << (*kwin)->logTail(10);
  EXPECT_EQ(other.fakeInput, "not offered");
  std::cout << "key states to another program: " << other.keyStates << "\n";
  if (other.screenShot == absent) {
    EXPECT_EQ(granted.screenShot, absent);
    std::cout << "this KWin has no ScreenShot2 without GL compositing: its grant is not seen here\n";
  } else {
    // KWin here has no GL: granted, it still gives no image, but it does not refuse.
    EXPECT_NE(granted.screenShot, refused);
    EXPECT_NE(granted.screenShot, "no answer");
    std::cout << "ScreenShot2 to the installed binary: " << granted.screenShot << "\n";
    EXPECT_EQ(other.screenShot, refused);
  }
}

}  // namespace
}  // namespace orvane
