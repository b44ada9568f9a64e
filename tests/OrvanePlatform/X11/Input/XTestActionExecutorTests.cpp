// The executor over the fake posting seam: which input every action comes
// to, its notes, refusals, interruptible waits, and that every way out of an
// action leaves nothing held and the keyboard map as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/FakeInputPoster.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::FakeInputPoster;
using Calls = std::vector<std::string>;

// X keycodes of a US keyboard, as the fake keymap has them.
constexpr std::uint8_t kShiftL = 50, kControlL = 37;

// Builds a deliberately small keymap: ten letters in both cases, space, Return and Tab. A symbol
// outside it, such as 'k' or 'é', counts as missing and has to be typed on a spare key, so adding
// a letter here can change the postings other tests expect.
PostingKeymap usKeymap() {
  PostingKeymap map;
  const std::pair<char, std::uint8_t> letters[] = {{'a', 38}, {'b', 56}, {'c', 54}, {'e', 26}, {'h', 43},
                                                   {'i', 31}, {'l', 46}, {'o', 32}, {'x', 53}, {'z', 52}};
  for (auto [c, code] : letters) {
    map.strokes[std::uint32_t(c)] = {code, {}};
    // Latin-1 keysyms equal their character codes, so plain arithmetic gives the capital: for 'h',
    // 'h' - 'a' + 'A' is 'H', stored as key 43 with Shift (50) held. That is why "Hi" posts press
    // 50, press 43, release 43, release 50 before it goes on to the 'i'.
    map.strokes[std::uint32_t(c - 'a' + 'A')] = {code, {kShiftL}};
  }
  map.strokes[' '] = {65, {}};
  map.strokes[0xFF0D] = {36, {}};
  map.strokes[0xFF09] = {23, {}};
  // Two spare keys make a batch of at most two missing symbols, and their order here is the order
  // they are bound in. The batching and failure tests spell out both.
  map.spareKeycodes = {8, 93};
  return map;
}

// Records what it was asked and reports success, so a test can tell the calls apart without a real
// window. The note differs for maximize, which lets a result show which zone came through.
class FakeWindowOps final : public FrontmostWindowOperating {
 public:
  std::vector<std::string> calls;
  ActionResult snap(SnapZone zone) override {
    calls.push_back("snap " + std::string(toString(zone)));
    return {true, true, zone == SnapZone::maximize ? "maximized frontmost window" : "snapped frontmost window"};
  }
  ActionResult minimize() override {
    calls.push_back("minimize");
    return {true, true, "minimized frontmost window"};
  }
};

// Stands in for raising a window; a test sets the answer to false to reach the executor's "raise
// failed" result.
class FakeRaiser final : public WindowFocusing {
 public:
  bool answer = true;
  bool raise(const WindowInfo&) override { return answer; }
};

// The window under (500, 500) and over the bare desktop (below 100, 100)
// belong to the scripted applications; the active one is scripted too.
class FakeTargets final : public InputTargetNaming {
 public:
  // The application that typing, chords, hotkeys and holds are judged by. The default is not on
  // the denylist, so keyboard actions go through until a test swaps in a listed one.
  std::optional<InputTarget> active = InputTarget{"orvanetest", "OrvaneTest"};
  // Counts both kinds of lookup, so a test can prove that an empty denylist asks after no window.
  int lookups = 0;
  std::optional<InputTarget> ownerAt(Point at) override {
    ++lookups;
    // No owner means nothing to refuse: a click at (50, 50) goes out. Both coordinates must be
    // below 100, so the drag end (100, 50) already belongs to OrvaneTest.
    if (at.x < 100 && at.y < 100) return std::nullopt;
    // An exact comparison, so the listed application owns this single point; (500.5, 500) would be
    // OrvaneTest again. Tests that want a refusal have to aim at exactly (500, 500).
    if (at.x == 500 && at.y == 500) return InputTarget{"keepassxc", "KeePassXC"};
    return InputTarget{"orvanetest", "OrvaneTest"};
  }
  std::optional<InputTarget> activeApp() override {
    ++lookups;
    return active;
  }
};

// Holds an executor together with the fakes behind it. The fakes are shared with the executor, so
// a test can script them before an action and read them afterwards. Tables make a new one for each
// row, since the recorded calls and the scripted state would otherwise carry over.
struct Rig {
  std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
  std::shared_ptr<FakeTargets> targets = std::make_shared<FakeTargets>();
  std::shared_ptr<FakeWindowOps> ops = std::make_shared<FakeWindowOps>();
  std::shared_ptr<FakeRaiser> raiser = std::make_shared<FakeRaiser>();
  // Shared with the callback given to the executor, so clearing it in a test changes what the next
  // action reads. The entry is the lower-case form, while refusals name the application as
  // "KeePassXC".
  std::shared_ptr<std::vector<std::string>> denylist = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"keepassxc"});
  std::unique_ptr<XTestActionExecutor> executor;

  // The hook runs after the fakes are in place and before the parts are moved into the executor.
  // It can therefore replace any default, such as the chord lookup or the hold limit, but a change
  // to the parts after this point would reach nothing.
  explicit Rig(std::function<void(XTestActionExecutor::Parts&)> adjust = {}) {
    poster->map = usKeymap();
    XTestActionExecutor::Parts parts;
    parts.poster = poster;
    parts.targets = targets;
    parts.windowOps = ops;
    parts.raiser = raiser;
    // Captures the pointer and copies the list out at each call; capturing the vector itself would
    // freeze the list as it was when the rig was made.
    parts.denylist = [list = denylist] { return *list; };
    if (adjust) adjust(parts);
    executor = std::make_unique<XTestActionExecutor>(std::move(parts));
  }

  ActionResult run(const AgentAction& action, std::stop_token stop = {}) { return executor->execute(action, stop); }

  // Reads the fake's state at the end instead of its call log, so it holds for every way out of an
  // action: no key or button down, and no spare key still bound. A test that starts with a foreign
  // key down cannot use it.
  void expectNothingLeft() const {
    EXPECT_TRUE(poster->keysDown.empty()) << "keys still down";
    EXPECT_TRUE(poster->buttonsDown.empty()) << "buttons still down";
    EXPECT_TRUE(poster->bound.empty()) << "borrowed keys not given back";
  }
};

// Writes out a repeated click or wheel step: two times {"button 2 down", "button 2 up"} gives four
// lines. Zero times gives an empty list.
Calls repeat(int times, Calls pattern) {
  Calls out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

Calls concat(std::initializer_list<Calls> parts) {
  Calls out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One row of the action table. The postings are the input and key bindings sent; reads and
// housekeeping such as "keymap", "held" and a successful "sync" show up in the fake's calls but
// not here.
struct ActionCase {
  std::string name;
  AgentAction action;
  ActionResult result;
  Calls postings;
};

// Compares the full result and the full list of postings, so an extra or reordered event fails a
// row as surely as a missing one. Waiting and finishing succeed with the executed flag false,
// whereas window actions set it although they post no input.
TEST(XTestActionExecutor, EachActionPostsItsInputAndWritesItsNote) {
  WindowInfo firefox;
  firefox.appName = "Firefox";
  // Notes and input treat numbers differently. A point is cut in the note and rounded in the
  // input: (640.7, 360.2) reads "(640, 360)" and moves to 641,360. A scroll note keeps the amount
  // asked for while the wheel clicks are held to 1 through 50, so 0 gives one and 500 gives fifty.
  // A drag repeats its start after the press and then takes five equal steps: from (0, 0) to (100,
  // 50) each adds 20,10. In text, "\r\n" is one character and one Return, so "a\r\n\tb" counts
  // four.
  const std::vector<ActionCase> cases = {
      {"move", AgentAction::moveMouse({640.7, 360.2}), {true, true, "moved to (640, 360)"}, {"move 641,360"}},
      {"left click", AgentAction::click({10, 20}), {true, true, "left click @ (10, 20)"},
       {"move 10,20", "button 1 down", "button 1 up"}},
      {"points off every screen saturate", AgentAction::click({std::numeric_limits<double>::infinity(), -1e300}),
       {true, true, "left click @ (inf, -1e+300)"}, {"move 32767,-32768", "button 1 down", "button 1 up"}},
      {"middle double-click", AgentAction::doubleClick({10.9, 20.5}, MouseButton::middle),
       {true, true, "middle double-click @ (10, 20)"},
       concat({{"move 11,21"}, repeat(2, {"button 2 down", "button 2 up"})})},
      {"right triple-click", AgentAction::tripleClick({10, 20}, MouseButton::right),
       {true, true, "right triple-click @ (10, 20)"},
       concat({{"move 10,20"}, repeat(3, {"button 3 down", "button 3 up"})})},
      {"drag", AgentAction::drag({0, 0}, {100, 50}), {true, true, "drag (0, 0) \u2192 (100, 50)"},
       {"move 0,0", "button 1 down", "move 0,0", "move 20,10", "move 40,20", "move 60,30", "move 80,40",
        "move 100,50", "button 1 up"}},
      {"right drag", AgentAction::drag({200, 200}, {210, 200}, MouseButton::right),
       {true, true, "drag (200, 200) \u2192 (210, 200)"},
       {"move 200,200", "button 3 down", "move 200,200", "move 202,200", "move 204,200", "move 206,200",
        "move 208,200", "move 210,200", "button 3 up"}},
      {"scroll down 3", AgentAction::scroll({300, 300}, ScrollDirection::down, 3), {true, true, "scroll down \u00D73"},
       concat({{"move 300,300"}, repeat(3, {"button 5 down", "button 5 up"})})},
      {"scroll up 0 scrolls once", AgentAction::scroll({300, 300}, ScrollDirection::up, 0),
       {true, true, "scroll up \u00D70"}, concat({{"move 300,300"}, repeat(1, {"button 4 down", "button 4 up"})})},
      {"scroll left 500 scrolls 50", AgentAction::scroll({300, 300}, ScrollDirection::left, 500),
       {true, true, "scroll left \u00D7500"},
       concat({{"move 300,300"}, repeat(50, {"button 6 down", "button 6 up"})})},
      {"scroll right", AgentAction::scroll({300, 300}, ScrollDirection::right, 1), {true, true, "scroll right \u00D71"},
       {"move 300,300", "button 7 down", "button 7 up"}},
      {"type with Return", AgentAction::typeText("hi", true), {true, true, "typed 2 chars + Return"},
       {"press 43", "release 43", "press 31", "release 31", "press 36", "release 36"}},
      {"type capitals with Shift", AgentAction::typeText("Hi"), {true, true, "typed 2 chars"},
       {"press 50", "press 43", "release 43", "release 50", "press 31", "release 31"}},
      {"type line break and tab", AgentAction::typeText("a\r\n\tb"), {true, true, "typed 4 chars"},
       {"press 38", "release 38", "press 36", "release 36", "press 23", "release 23", "press 56", "release 56"}},
      {"type nothing", AgentAction::typeText(""), {true, true, "typed 0 chars"}, {}},
      {"command chord is Control", AgentAction::keyChord({Modifier::command}, KeyCode::a), {true, true, "key chord"},
       {"press 37", "press 38", "release 38", "release 37"}},
      {"chord sides and order", AgentAction::keyChord({Modifier{Modifier::shift, Modifier::rightShift}, Modifier::option}, KeyCode::a),
       {true, true, "key chord"}, {"press 64", "press 62", "press 38", "release 38", "release 62", "release 64"}},
      {"fn is Super", AgentAction::keyChord({Modifier::fn}, KeyCode::a), {true, true, "key chord"},
       {"press 133", "press 38", "release 38", "release 133"}},
      {"command and control press one key", AgentAction::keyChord({Modifier::command, Modifier::control}, KeyCode::a),
       {true, true, "key chord"}, {"press 37", "press 38", "release 38", "release 37"}},
      {"chord key without an X key", AgentAction::keyChord({Modifier::command}, KeyCode(127)),
       ActionResult::blocked("no key for key code 127"), {}},
      {"copy", AgentAction::hotkey(StandardHotkey::copy), {true, true, "hotkey copy (ctrl+c)"},
       {"press 37", "press 54", "release 54", "release 37"}},
      {"redo", AgentAction::hotkey(StandardHotkey::redo), {true, true, "hotkey redo (ctrl+shift+z)"},
       {"press 37", "press 50", "press 52", "release 52", "release 50", "release 37"}},
      {"hold 0 ms", AgentAction::holdKey(KeyCode(56), 0), {true, true, "held key 0ms"}, {"press 50", "release 50"}},
      {"hold below 0", AgentAction::holdKey(KeyCode(56), -20), {true, true, "held key 0ms"},
       {"press 50", "release 50"}},
      {"wait 0", AgentAction::wait(0), {true, false, "waited 0ms"}, {}},
      {"wait 5", AgentAction::wait(5), {true, false, "waited 5ms"}, {}},
      {"done", AgentAction::done("complete"), {true, false, "done \u2014 complete"}, {}},
      {"raise", AgentAction::raiseWindow(firefox), {true, true, "raised Firefox"}, {}},
      {"snap", AgentAction::snapWindow(SnapZone::leftHalf), {true, true, "snapped frontmost window"}, {}},
      {"maximize", AgentAction::maximizeWindow(), {true, true, "maximized frontmost window"}, {}},
      {"minimize", AgentAction::minimizeWindow(), {true, true, "minimized frontmost window"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.run(c.action), c.result);
    EXPECT_EQ(rig.poster->postings(), c.postings);
    rig.expectNothingLeft();
  }
}

TEST(XTestActionExecutor, OnlyPressesFollowedByMoreThanAReleaseWaitForTheWindowManager) {
  // Pointer actions end with one wait for their releases to be handled, keys
  // with one look at what is held; only a press with more after it than its
  // release waits for the window manager as well.
  struct Row {
    std::string name;
    AgentAction action;
    // Expected number of "await wm" calls. The scroll row posts three presses and still expects
    // none, unlike the triple-click, whose first two presses wait.
    int windowManagerWaits;
    int releaseWaits;
    int looks;
  };
  const std::vector<Row> rows = {
      {"click", AgentAction::click({10, 20}), 0, 1, 0},
      // Each press but the last has another after it.
      {"triple-click", AgentAction::tripleClick({10, 20}), 2, 1, 0},
      {"scroll", AgentAction::scroll({300, 300}, ScrollDirection::down, 3), 0, 1, 0},
      {"chord", AgentAction::keyChord({Modifier::command}, KeyCode::a), 0, 0, 1},
      // Motion after the press: a grab would merge it.
      {"drag", AgentAction::drag({0, 0}, {100, 50}), 1, 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // Stops the row on failure, because the cleanup after a failed post makes calls of its own and
    // the counts below would mean nothing.
    ASSERT_TRUE(rig.run(row.action).success);
    const auto& calls = rig.poster->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "await wm"), row.windowManagerWaits);
    // The drag's wait comes right after its press, before any motion.
    if (row.name == "drag") {
      const auto press = std::find(calls.begin(), calls.end(), "button 1 down");
      ASSERT_NE(press, calls.end());
      // A drag's press is synced, so sync entries are skipped here. The first other call must be
      // the wait; a "move 0,0" found in its place means motion was sent while a grab could still
      // be active.
      EXPECT_EQ(*std::find_if(press + 1, calls.end(), [](const auto& c) { return c != "sync"; }), "await wm");
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "await releases"), row.releaseWaits);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "held"), row.looks);
    // The action's last call is the sync that reads its errors.
    EXPECT_EQ(calls.back(), "sync");
    rig.expectNothingLeft();
  }
}

TEST(XTestActionExecutor, AReleaseNotSeenHandledIsLookedForAndReleasedAgain) {
  // The release queued behind a window manager's grab, and a key someone
  // else holds. Seen handled, the action is done without a look. Not seen,
  // it looks at what is held and releases the button once more. Where the
  // server cannot tell, it looks, waits for the manager once (one press)
  // and looks again. The key is left alone.
  using Wait = InputPosting::ReleaseWait;
  struct Row {
    std::string name;
    Wait wait;
    int managerWaits;
    int looks;
    // Counts every "button 1 up", the action's own included: 1 means no second release was sent, 2
    // means one was added after the look.
    int releases;
  };
  const std::vector<Row> rows = {
      {"release seen", Wait::released, 0, 0, 1},
      {"release not seen", Wait::notSeen, 0, 1, 2},
      {"releases not watched", Wait::unwatched, 1, 2, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.poster->heldBack = {1};
    // Key 38 is down before the action starts, so a look at what is held reports a key the action
    // never pressed. Cleanup may release just what the action itself put down, which is why no
    // "release 38" may appear. The key stays down afterwards.
    rig.poster->keysDown = {38};
    rig.poster->releaseWait = row.wait;
    ASSERT_TRUE(rig.run(AgentAction::click({10, 20})).success);
    const auto& calls = rig.poster->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "await releases"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "await wm"), row.managerWaits);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "held"), row.looks);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "button 1 up"), row.releases);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release 38"), 0);
  }
}

TEST(XTestActionExecutor, WindowActionsGoToTheWindowOperationsAndTheRaiser) {
  Rig rig;
  rig.run(AgentAction::snapWindow(SnapZone::maximize));
  rig.run(AgentAction::maximizeWindow());
  rig.run(AgentAction::minimizeWindow());
  // Both snapping to maximize and the separate maximize action arrive as the same snap call, so
  // there is one path to maintain for both.
  EXPECT_EQ(rig.ops->calls, (Calls{"snap maximize", "snap maximize", "minimize"}));
  EXPECT_EQ(rig.run(AgentAction::snapWindow(SnapZone::maximize)), rig.run(AgentAction::maximizeWindow()));

  rig.raiser->answer = false;
  // A raise that fails still has the executed flag set, and its note leaves out the application's
  // name.
  EXPECT_EQ(rig.run(AgentAction::raiseWindow({})), (ActionResult{false, true, "raise failed"}));
}

// The chord "cmd+" ends without a key and cannot be parsed. Checking all calls, not just postings,
// shows that the executor gives up before it even reads the keymap.
TEST(XTestActionExecutor, ABadChordPostsNothing) {
  Rig rig([](XTestActionExecutor::Parts& parts) { parts.chordOf = [](StandardHotkey) { return "cmd+"; }; });
  EXPECT_EQ(rig.run(AgentAction::hotkey(StandardHotkey::copy)), ActionResult::blocked("bad hotkey copy"));
  EXPECT_TRUE(rig.poster->calls.empty());
}

TEST(XTestActionExecutor, TypingATextWithReturnReadsTheKeymapOnce) {
  // Every round trip for the keymap is a full read of the server's tables;
  // the Return key is found in the one read for the text.
  Rig rig;
  EXPECT_EQ(rig.run(AgentAction::typeText("ab\u00E9", true)), (ActionResult{true, true, "typed 3 chars + Return"}));
  EXPECT_EQ(std::count(rig.poster->calls.begin(), rig.poster->calls.end(), "keymap"), 1);
  // Without this check a count of one read would also pass if Return were dropped. Key 36 must be
  // pressed from the map already read, even though 'é' had to be bound to a spare key in between.
  EXPECT_NE(std::find(rig.poster->calls.begin(), rig.poster->calls.end(), "press 36"), rig.poster->calls.end());
  rig.expectNothingLeft();
}

TEST(XTestActionExecutor, MissingSymbolsAreTypedOnSpareKeysInBatches) {
  // Two spare keys for three missing symbols: the first batch binds é and ✓,
  // types them and waits for the client before the keys are bound again.
  Rig rig;
  EXPECT_EQ(rig.run(AgentAction::typeText("\u00E9\u2713\U0001F600\u00E9a")), (ActionResult{true, true, "typed 5 chars"}));
  // Batch one puts 'é' on 8 and the check mark on 93. Both keys are then rebound, so the second
  // 'é' needs a new binding on 93; 'a' has its own key 38 and takes no spare. Sync and catch up
  // must come before each rebinding or clearing, since a client that reads the map late would see
  // the new symbol for the old press. Latin-1 symbols keep their code (0xe9), others are 0x1000000
  // plus the code point: U+2713 gives 0x1002713.
  EXPECT_EQ(rig.poster->calls,
            (Calls{"keymap", "bind 8=0xe9 93=0x1002713", "press 8", "release 8", "press 93", "release 93", "sync",
                   "catch up", "bind 8=0x101f600 93=0xe9", "press 8", "release 8", "press 93", "release 93",
                   "press 38", "release 38", "sync", "catch up", "clear 8 93", "held", "sync"}));
  rig.expectNothingLeft();

  // A cluster of several code points types each of them.
  Rig combining;
  // The count goes by visible characters, the typing by code points: 'e' plus U+0301 is one
  // character, yet it takes key 26 and then spare key 8.
  EXPECT_EQ(combining.run(AgentAction::typeText("e\u0301")), (ActionResult{true, true, "typed 1 chars"}));
  EXPECT_EQ(combining.poster->postings(), (Calls{"bind 8=0x1000301", "press 26", "release 26", "press 8",
                                                 "release 8", "clear 8"}));

  // Without a spare key a missing symbol cannot be typed, and nothing is.
  Rig none;
  // Emptying the list after the rig is built works because the keymap is read when text is typed,
  // not when the executor is made.
  none.poster->map.spareKeycodes.clear();
  EXPECT_EQ(none.run(AgentAction::typeText("a\u00E9")),
            (ActionResult{false, false, "no spare key code to type with (typed 0 chars)"}));
  // The 'a' could have been typed on its own key, but the shortage is found before the first post,
  // so the text is not left half written. The executed flag is false accordingly.
  EXPECT_TRUE(none.poster->postings().empty());
}

// One row of the failure table; a "!" in the postings marks the call that failed. Counting starts
// at 1 and leaves out the keymap read: for "aé✓b" the binding is 1, press 38 is 2, release 38 is 3
// and press 8 is 4. In the drag, the sync after the press is 3 and the repeated "move 0,0" is 4,
// which makes "move 20,10" the fifth.
struct FailureCase {
  std::string name;
  AgentAction action;
  std::size_t failAt;  // the failing call among all posting and sync calls (a drag's press is synced)
  Calls postings;
  ActionResult result;
};

// Shows what cleanup owes after each kind of failure. A press that failed is not released, because
// the key never went down; a release that failed is sent again, because the key still is.
// Modifiers come up in reverse order, 50 before 37, and spare keys are cleared last, even when the
// binding itself was what failed. The note counts the characters finished before the failure, so
// "aé✓b" failing on the 'é' says "typed 1 chars".
TEST(XTestActionExecutor, AFailedPostReleasesEverythingInReverseAndRestoresTheMap) {
  const std::vector<FailureCase> cases = {
      {"after the modifier presses", AgentAction::keyChord({Modifier::command, Modifier::shift}, KeyCode::a), 3,
       {"press 37", "press 50", "!press 38", "release 50", "release 37"},
       {false, true, "input failed: key chord"}},
      {"releasing the chord key", AgentAction::keyChord({Modifier::command}, KeyCode::a), 3,
       {"press 37", "press 38", "!release 38", "release 38", "release 37"}, {false, true, "input failed: key chord"}},
      {"mid-text on a borrowed key", AgentAction::typeText("a\u00E9\u2713b"), 4,
       {"bind 8=0xe9 93=0x1002713", "press 38", "release 38", "!press 8", "clear 8 93"},
       {false, true, "input failed: typed 1 chars"}},
      {"mid-text under Shift", AgentAction::typeText("a\u00E9B"), 7,
       {"bind 8=0xe9", "press 38", "release 38", "press 8", "release 8", "press 50", "!press 56", "release 50",
        "clear 8"},
       {false, true, "input failed: typed 2 chars"}},
      {"binding the spare keys", AgentAction::typeText("\u00E9"), 1, {"!bind 8=0xe9", "clear 8"},
       {false, true, "input failed: typed 0 chars"}},
      {"after a button press", AgentAction::click({10, 20}), 3,
       {"move 10,20", "button 1 down", "!button 1 up", "button 1 up"},
       {false, true, "input failed: left click @ (10, 20)"}},
      {"mid-drag", AgentAction::drag({0, 0}, {100, 50}), 5,
       {"move 0,0", "button 1 down", "move 0,0", "!move 20,10", "button 1 up"},
       {false, true, "input failed: drag (0, 0) \u2192 (100, 50)"}},
      {"the server reports an error", AgentAction::typeText("ab"), 5,
       {"press 38", "release 38", "press 56", "release 56", "!sync"}, {false, true, "input failed: typed 2 chars"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.poster->failAt = c.failAt;
    EXPECT_EQ(rig.run(c.action), c.result);
    EXPECT_EQ(rig.poster->postings(), c.postings);
    rig.expectNothingLeft();
  }
}

TEST(XTestActionExecutor, InputIntoADenylistedApplicationIsRefused) {
  Rig rig;
  const auto refusal = ActionResult::blocked("refused: KeePassXC is on the sensitive-app denylist");
  EXPECT_EQ(rig.run(AgentAction::click({500, 500})), refusal);
  EXPECT_EQ(rig.run(AgentAction::moveMouse({500, 500})), refusal);
  EXPECT_EQ(rig.run(AgentAction::scroll({500, 500}, ScrollDirection::down, 2)), refusal);
  EXPECT_EQ(rig.run(AgentAction::drag({300, 300}, {500, 500})), refusal) << "either end of a drag counts";
  EXPECT_EQ(rig.run(AgentAction::drag({500, 500}, {300, 300})), refusal);
  // The refusal has to come before anything reaches the poster, even the pointer move, so all
  // calls are checked and not just the postings.
  EXPECT_TRUE(rig.poster->calls.empty());

  // Nothing under the point, or another application: the input goes out.
  EXPECT_TRUE(rig.run(AgentAction::click({50, 50})).success);
  EXPECT_TRUE(rig.run(AgentAction::click({300, 300})).success);

  // From here the active application is the listed one. Keyboard actions carry no point, so they
  // are judged by it instead of by what lies under the pointer.
  rig.targets->active = InputTarget{"keepassxc", "KeePassXC"};
  // The two clicks that went through left their calls behind; they are dropped so that the
  // emptiness check below speaks for the keyboard refusals alone.
  rig.poster->calls.clear();
  EXPECT_EQ(rig.run(AgentAction::typeText("secret")), refusal);
  EXPECT_EQ(rig.run(AgentAction::keyChord({Modifier::command}, KeyCode::a)), refusal);
  EXPECT_EQ(rig.run(AgentAction::hotkey(StandardHotkey::paste)), refusal);
  EXPECT_EQ(rig.run(AgentAction::holdKey(KeyCode::a, 10)), refusal);
  EXPECT_TRUE(rig.poster->calls.empty());

  // The list is read at each action, so a change applies at once; with
  // nothing on it, no window is asked after.
  rig.denylist->clear();
  // Taken after the list is emptied. The active application is still KeePassXC and the click below
  // aims at its window, so the success of both comes from the empty list and not from a harmless
  // target.
  const int lookups = rig.targets->lookups;
  EXPECT_EQ(rig.run(AgentAction::typeText("ok")), (ActionResult{true, true, "typed 2 chars"}));
  EXPECT_TRUE(rig.run(AgentAction::click({500, 500})).success);
  EXPECT_EQ(rig.targets->lookups, lookups);
}

TEST(XTestActionExecutor, HoldsAreCappedAndWaitsEndAtAStop) {
  // A limit of 30 ms keeps the test short and shows that the note gives the time really held:
  // 60,000 ms asked for, "held key 30ms" reported.
  Rig rig([](XTestActionExecutor::Parts& parts) { parts.holdLimit = 30ms; });
  EXPECT_EQ(rig.run(AgentAction::holdKey(KeyCode(56), 60'000)), (ActionResult{true, true, "held key 30ms"}));
  EXPECT_EQ(rig.poster->postings(), (Calls{"press 50", "release 50"}));

  for (const auto& action : {AgentAction::wait(60'000), AgentAction::holdKey(KeyCode(56), 60'000)}) {
    SCOPED_TRACE(action.previewDescription());
    // A rig without the 30 ms limit, so that it is the stop that ends the hold.
    Rig stopped;
    std::stop_source stop;
    // The thread joins when it leaves scope, and it is declared after the stop source it uses, so
    // the source outlives it.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(40ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const ActionResult result = stopped.run(action, stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(result.success);
    // A stopped hold did press a key and counts as executed; a stopped wait posted no input and
    // does not.
    EXPECT_EQ(result.executed, action.is<AgentAction::HoldKey>());
    const auto prefix = action.is<AgentAction::Wait>() ? std::string("waited ") : std::string("held key ");
    ASSERT_TRUE(result.note.starts_with(prefix)) << result.note;
    // Parsing ends at the first non-digit, so "held key 41ms" gives 41 once the prefix is cut off.
    const long used = std::stol(result.note.substr(prefix.size()));
    // Below the 40 ms of the sleep on purpose: the other thread may start its sleep before the
    // action starts its clock, so the action can see a little less than 40.
    EXPECT_GE(used, 30);
    EXPECT_LT(used, 1000);
    stopped.expectNothingLeft();
  }
}

TEST(XTestActionExecutor, AnActionStoppedBeforeItStartsPostsNothing) {
  Rig rig;
  std::stop_source stop;
  stop.request_stop();
  // A stop requested beforehand is noticed before the keymap is read or the pointer moved, which
  // is why no call at all may be recorded.
  EXPECT_EQ(rig.run(AgentAction::click({10, 20}), stop.get_token()), ActionResult::blocked("stopped"));
  EXPECT_EQ(rig.run(AgentAction::typeText("a"), stop.get_token()), ActionResult::blocked("stopped"));
  EXPECT_TRUE(rig.poster->calls.empty());
}

TEST(XTestActionExecutor, AStopWhileTypingEndsTheTextAndReleasesEverything) {
  Rig rig;
  std::stop_source stop;
  int presses = 0;
  // The callback runs inside the executor's own call, so the stop falls at an exact place, the
  // third press, with no timing involved. That press is the 'é' on spare key 8: the key is still
  // released and the binding cleared, but neither "hello" nor Return follows. The note's "+
  // Return" reflects what was asked for.
  rig.poster->onCall = [&](const std::string& line) {
    if (line.starts_with("press") && ++presses == 3) stop.request_stop();
  };
  const ActionResult result = rig.run(AgentAction::typeText("ab\u00E9hello", true), stop.get_token());
  EXPECT_EQ(result, (ActionResult{false, true, "typed 3 chars + Return"}));
  EXPECT_EQ(rig.poster->postings(), (Calls{"bind 8=0xe9", "press 38", "release 38", "press 56", "release 56",
                                           "press 8", "release 8", "clear 8"}));
  rig.expectNothingLeft();
}

TEST(XTestActionExecutor, AttachedAuditLogRecordsEveryPostedEvent) {
  Rig rig;
  auto log = std::make_shared<InputAuditLog>([] { return std::chrono::system_clock::now(); });
  rig.run(AgentAction::typeText("x"));  // before attaching: no records
  rig.executor->setAuditLog(log);
  rig.run(AgentAction::typeText("aB "));
  rig.run(AgentAction::keyChord({Modifier::command}, KeyCode::a));
  rig.run(AgentAction::click({640.7, 360.2}, MouseButton::right));
  rig.run(AgentAction::scroll({1, 2}, ScrollDirection::down, 4));
  // Detaches the log; the test's own pointer keeps it alive for reading, and the 'x' typed next
  // must leave no record.
  rig.executor->setAuditLog(nullptr);
  rig.run(AgentAction::typeText("x"));

  std::vector<std::string> labels;
  std::vector<std::uint64_t> seqs;
  for (const auto& p : log->snapshot().posted) {
    labels.push_back(p.label);
    seqs.push_back(p.seq);
  }
  // The log uses the action's key codes, not X's: Shift is 56 here where the poster presses 50,
  // and 'a' in the chord is 0 where it presses 38. A character is logged by its symbol, with Shift
  // as an event of its own around 'B'. Points are cut as in the notes, and the four wheel clicks
  // make a single "scroll down" record.
  EXPECT_EQ(labels, (Calls{"char 'a' down", "char 'a' up", "key 56 down", "char 'B' down", "char 'B' up",
                           "key 56 up", "char ' ' (space) down", "char ' ' (space) up", "key 59 down",
                           "key 0 down", "key 0 up", "key 59 up", "mouse 5 @640,360", "mouse 3 @640,360",
                           "mouse 4 @640,360", "mouse 5 @1,2", "scroll down"}));
  // Numbers run from 1 without gaps, so the text typed before the log was attached used none up.
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);

  // Key events wait for the tap under their kind and key code, oldest first,
  // with the symbol they were typed for.
  const auto now = std::chrono::steady_clock::now();
  auto shift = log->claimKey("flagsChanged", 56, now);
  ASSERT_TRUE(shift);
  // Events 1 and 2 are 'a' down and up, which makes the Shift press before 'B' the third.
  EXPECT_EQ(shift->seq, 3u);
  auto aDown = log->claimKey("keyDown", 0, now);
  ASSERT_TRUE(aDown);
  EXPECT_EQ(aDown->seq, 1u);
  EXPECT_EQ(aDown->keysym, std::uint32_t('a'));
  auto chordA = log->claimKey("keyDown", 0, now);
  ASSERT_TRUE(chordA);
  // A claim uses its record up. With event 1 taken, the oldest key-down left for code 0 is the one
  // from the chord, tenth in the list above; once that is taken too, the next claim finds nothing.
  EXPECT_EQ(chordA->seq, 10u);
  EXPECT_FALSE(log->claimKey("keyDown", 0, now));
}

}  // namespace
}  // namespace orvane
