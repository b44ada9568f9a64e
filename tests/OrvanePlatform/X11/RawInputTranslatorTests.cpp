/*
 * Checks how raw X11 input events turn into InputEvents and how held modifier keys are tracked on
 * the way. Most cases are table rows: each feeds its steps in order to a translator of its own and
 * compares the whole list of events that came out. Further tests count calls of the pointer
 * callback, to pin down when a translation asks for the pointer and when it reuses the last known
 * state. The translator tests set the modifier roles before the first event, because the expected
 * modifiers rest on them. The last two tests drive ModifierTracker and modifierRole directly.
 */
#include "OrvanePlatform/X11/RawInputTranslator.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

// The roles of the default evdev keymap's modifier keys, by X keycode.
ModifierTracker::Roles testRoles() {
  ModifierTracker::Roles roles;
  // Keycodes without an entry below, letters such as 38 included, play no modifier role.
  roles.fill(ModifierRole::none);
  // Two keycodes may share a role, as 133 and 134 do for fn, so a role stays held until the last
  // of its keys is released.
  const std::pair<int, KeySym> keys[] = {
      {37, XK_Control_L}, {105, XK_Control_R}, {50, XK_Shift_L}, {62, XK_Shift_R}, {64, XK_Alt_L},
      {108, XK_Alt_R},    {92, XK_ISO_Level3_Shift}, {133, XK_Super_L}, {134, XK_Super_R}, {207, XK_Hyper_L},
      {66, XK_Caps_Lock},
  };
  // Roles come from modifierRole itself, so a change to that mapping shows up in the table rows
  // too.
  for (auto [code, keysym] : keys) roles[code] = modifierRole(keysym);
  return roles;
}

using Type = RawInput::Type;
// The modifier, click and move events expected in the table carry this point; key events carry
// none.
constexpr Point kAt{321, 123};

struct Step {
  RawInput raw;
  unsigned buttons = 0;  // core button mask while the event happens
};

// The code is an X keycode, not a mac one: press(38) is expected to come out as KeyCode::a.
Step press(int code) { return {{Type::keyPress, std::uint32_t(code)}}; }
Step release(int code) { return {{Type::keyRelease, std::uint32_t(code)}}; }
// X core button numbers: 1 left, 2 middle, 3 right, 4 to 7 wheel steps. The mask stays 0, so the
// number alone decides whether it clicks.
Step button(int number) { return {{Type::buttonPress, std::uint32_t(number)}}; }
// The raw event holds no position here, so the translator has to get one from the callback or from
// its last known state.
Step motion(unsigned buttons = 0) { return {{Type::motion, 0}, buttons}; }

// The argument is the full set held after the event, not the difference; an empty set means the
// last modifier was let go.
InputEvent mods(Modifier m) { return InputEvent::modifiersChanged(m, kAt); }

const Modifier kFn = Modifier::fn;
// A sided modifier sets its general bit and its side bit together, so expected values need both.
const Modifier kLeftOption = Modifier::option | Modifier::leftOption;
const Modifier kLeftShift = Modifier::shift | Modifier::leftShift;
const Modifier kRightShift = Modifier::shift | Modifier::rightShift;

// Dropped steps leave no entry in expected, which may therefore be shorter than steps: buttons 1
// to 9 give five events, since 4 to 7 are wheel steps.
struct Row {
  const char* name;
  EventKinds kinds;
  std::vector<Step> steps;
  std::vector<InputEvent> expected;
};

const Row kRows[] = {
    {"Super then Alt: fn, then fn and left option",
     EventKinds::pointerAndFlags,
     {press(133), press(64), release(64), release(133)},
     {mods(kFn), mods(kFn | kLeftOption), mods(kFn), mods({})}},
    {"both shift keys carry both side bits",
     EventKinds::pointerAndFlags,
     {press(50), press(62), release(50), release(62)},
     {mods(kLeftShift), mods(kLeftShift | kRightShift), mods(kRightShift), mods({})}},
    {"right control and right Alt",
     EventKinds::keyboard,
     {press(105), press(108)},
     {mods(Modifier::control | Modifier::rightControl),
      mods(Modifier::control | Modifier::rightControl | Modifier::option | Modifier::rightOption)}},
    {"AltGr counts as right option",
     EventKinds::keyboard,
     {press(92)},
     {mods(Modifier::option | Modifier::rightOption)}},
    {"Hyper is command with its side",
     EventKinds::keyboard,
     {press(207)},
     {mods(Modifier::command | Modifier::leftCommand)}},
    {"fn has no side bits: either Super key holds it",
     EventKinds::keyboard,
     {press(133), press(134), release(133), release(134)},
     {mods(kFn), mods(kFn), mods(kFn), mods({})}},
    {"a press of a key already down, and a release of one never down, change nothing",
     EventKinds::keyboard,
     {press(64), press(64), release(50)},
     {mods(kLeftOption)}},
    {"Caps Lock reports a change without bits",
     EventKinds::keyboard,
     {press(66), release(66)},
     {mods({}), mods({})}},
    {"a letter reports its mac code and the held modifiers",
     EventKinds::keyboard,
     {press(50), press(38), release(38), release(50)},
     {mods(kLeftShift), InputEvent::keyDown(KeyCode::a, kLeftShift), InputEvent::keyUp(KeyCode::a, kLeftShift),
      mods({})}},
    {"fn rides on key events only while a Super key is down",
     EventKinds::keyboard,
     {press(133), press(114), release(114), release(133), press(114)},
     {mods(kFn), InputEvent::keyDown(KeyCode(124), kFn), InputEvent::keyUp(KeyCode(124), kFn), mods({}),
      InputEvent::keyDown(KeyCode(124), {})}},
    {"keys alone still track modifiers but report no modifier change",
     EventKinds::keys,
     {press(62), press(54), release(62), press(9)},
     {InputEvent::keyDown(KeyCode::c, kRightShift), InputEvent::keyDown(KeyCode::escape, {})}},
    {"a key with no mac code is dropped",
     EventKinds::keyboard,
     {press(255), press(8), release(255)},
     {}},
    {"the engine's preset drops keys and clicks",
     EventKinds::pointerAndFlags,
     {press(38), button(1), press(37)},
     {mods(Modifier::control | Modifier::leftControl)}},
    {"left, middle, right and extra buttons click; wheel steps do not",
     EventKinds::keyboardAndClicks,
     {button(1), button(2), button(3), button(4), button(5), button(6), button(7), button(8), button(9)},
     {InputEvent::mouseDown(kAt), InputEvent::mouseDown(kAt), InputEvent::mouseDown(kAt), InputEvent::mouseDown(kAt),
      InputEvent::mouseDown(kAt)}},
    {"moves with no button, left or right held; a middle drag alone is dropped",
     EventKinds::pointerAndFlags,
     {motion(), motion(PointerState::leftButton), motion(PointerState::rightButton), motion(PointerState::middleButton),
      motion(PointerState::middleButton | PointerState::leftButton)},
     {InputEvent::mouseMoved(kAt), InputEvent::mouseMoved(kAt), InputEvent::mouseMoved(kAt),
      InputEvent::mouseMoved(kAt)}},
    {"the hot-key preset drops moves",
     EventKinds::keyboardAndClicks,
     {motion()},
     {}},
};

TEST(RawInputTranslator, TranslatesRawEventSequences) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new translator for each row keeps keys left down, such as 105 and 108 in the third row,
    // from leaking into the next.
    RawInputTranslator translator(row.kinds);
    translator.modifiers().setRoles(testRoles());
    std::vector<InputEvent> got;
    for (const Step& step : row.steps) {
      // The callback answers with this step's own button mask, which is how a middle drag is told
      // from a plain move.
      auto event = translator.translate(step.raw, [&] { return PointerState{kAt, step.buttons}; });
      if (event) got.push_back(*event);
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST(RawInputTranslator, AsksForThePointerOnlyForEventsThatCarryIt) {
  // keyboardAndClicks alone drops moves, as the table's last row shows; mouse is added so that the
  // motion below gets through.
  RawInputTranslator translator(EventKinds::keyboardAndClicks | EventKinds::mouse);
  translator.modifiers().setRoles(testRoles());
  int queries = 0;
  auto pointer = [&] {
    ++queries;
    return PointerState{kAt, 0};
  };
  // Letter keys carry no position and a wheel step yields no event, so the count must still be 0
  // after these three.
  translator.translate(press(38).raw, pointer);
  translator.translate(release(38).raw, pointer);
  translator.translate(button(4).raw, pointer);
  EXPECT_EQ(queries, 0);
  // A modifier change, a click and a move each carry a position: one query apiece takes the count
  // from 0 to 3.
  translator.translate(press(64).raw, pointer);
  translator.translate(button(1).raw, pointer);
  translator.translate(motion().raw, pointer);
  EXPECT_EQ(queries, 3);
}

TEST(RawInputTranslator, MovesNobodyFollowsCarryTheLastKnownStateWithoutAsking) {
  RawInputTranslator translator(EventKinds::pointerAndFlags);
  translator.modifiers().setRoles(testRoles());
  int queries = 0;
  PointerState pointer{{10, 20}, 0};
  // Captures by reference, so assigning to pointer below changes the next answer but not what the
  // translator remembers.
  const auto query = [&] {
    ++queries;
    return pointer;
  };
  // A modifier change always asks, and its answer is what later moves carry.
  EXPECT_EQ(translator.translate(press(133).raw, query, false), InputEvent::modifiersChanged(kFn, {10, 20}));
  pointer = {{500, 400}, 0};
  // Getting {10, 20} rather than {500, 400} shows that the remembered state was used.
  EXPECT_EQ(translator.translate(motion().raw, query, false), InputEvent::mouseMoved({10, 20}));
  EXPECT_EQ(queries, 1);
  // A middle drag seen at the last answer is still dropped without asking.
  pointer = {{30, 30}, PointerState::middleButton};
  // The followed move asks, taking the count to 2, and is dropped; its answer is remembered all
  // the same, so the next move is dropped on the stored mask.
  EXPECT_EQ(translator.translate(motion().raw, query, true), std::nullopt);
  EXPECT_EQ(translator.translate(motion().raw, query, false), std::nullopt);
  EXPECT_EQ(queries, 2);
  // Followed again: each move asks.
  pointer = {{40, 45}, 0};
  EXPECT_EQ(translator.translate(motion().raw, query, true), InputEvent::mouseMoved({40, 45}));
  EXPECT_EQ(translator.lastPointer().at, (Point{40, 45}));
  EXPECT_EQ(queries, 3);
}

TEST(RawInputTranslator, AMoveThatCarriesItsPositionAsksNothing) {
  RawInputTranslator translator(EventKinds::pointerAndFlags);
  translator.modifiers().setRoles(testRoles());
  int queries = 0;
  const auto query = [&] {
    ++queries;
    // No expectation uses {1, 1}, so a stray query would show in the position as well as in the
    // count.
    return PointerState{{1, 1}, 0};
  };
  const auto carried = [](Point at, unsigned buttons = 0) {
    return RawInput{RawInput::Type::motion, 0, PointerState{at, buttons}};
  };
  // A carried position wins even though the move is followed, which would otherwise ask.
  EXPECT_EQ(translator.translate(carried({70, 80}), query, true), InputEvent::mouseMoved({70, 80}));
  // What it carried is the last known state for moves that carry nothing.
  EXPECT_EQ(translator.translate(motion().raw, query, false), InputEvent::mouseMoved({70, 80}));
  // Dropped as a middle drag, yet its position still becomes the last known one.
  EXPECT_EQ(translator.translate(carried({90, 95}, PointerState::middleButton), query, true), std::nullopt);
  EXPECT_EQ(translator.lastPointer().at, (Point{90, 95}));
  EXPECT_EQ(queries, 0);
}

TEST(ModifierTracker, ResetHoldsTheModifierKeysAlreadyDown) {
  ModifierTracker tracker;
  tracker.setRoles(testRoles());
  // Indexed by X keycode; 256 bits cover the whole 8-bit range.
  std::bitset<256> down;
  down[62] = true;   // Shift_R
  down[133] = true;  // Super_L
  down[38] = true;   // a letter: not a modifier
  tracker.reset(down);
  EXPECT_EQ(tracker.modifiers(), kRightShift | kFn);
  // The result tells whether the key's state changed: 62 is held since the reset, so pressing it
  // gives false and releasing it gives true.
  EXPECT_FALSE(tracker.press(62));  // already down
  EXPECT_TRUE(tracker.release(62));
  EXPECT_EQ(tracker.modifiers(), kFn);

  // New roles keep the keys that are still down.
  tracker.setRoles(testRoles());
  EXPECT_EQ(tracker.modifiers(), kFn);
}

// Meta shares Alt's roles and Hyper acts as command, both keeping their side, while the two Super
// keys give the same sideless fn. Num Lock has no role here, though X can bind it as a modifier.
TEST(ModifierRole, FollowsTheLinuxModifierMapping) {
  EXPECT_EQ(modifierRole(XK_Super_L), ModifierRole::fn);
  EXPECT_EQ(modifierRole(XK_Super_R), ModifierRole::fn);
  EXPECT_EQ(modifierRole(XK_Alt_L), ModifierRole::leftOption);
  EXPECT_EQ(modifierRole(XK_Meta_L), ModifierRole::leftOption);
  EXPECT_EQ(modifierRole(XK_Meta_R), ModifierRole::rightOption);
  EXPECT_EQ(modifierRole(XK_Hyper_R), ModifierRole::rightCommand);
  EXPECT_EQ(modifierRole(XK_Num_Lock), ModifierRole::none);
  EXPECT_EQ(modifierRole(XK_a), ModifierRole::none);
}

}  // namespace
}  // namespace orvane
