#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OrvanePlatform/KWin/KWinKeyStates.h"

namespace orvane {
namespace {

using Key = KWinKeyStates::Key;
using State = KWinKeyStates::State;

struct KeyEvent {
  Key key;
  State state;
};

struct KeyStatesCase {
  const char* name;
  std::vector<KeyEvent> events;
  // The held set after each event that changed it, in order.
  std::vector<Modifier> changes;
};

class KWinKeyStatesTest : public ::testing::TestWithParam<KeyStatesCase> {};

TEST_P(KWinKeyStatesTest, FollowsEachModifierPressAndRelease) {
  KWinKeyStates states;
  std::vector<Modifier> changes;
  for (const KeyEvent& event : GetParam().events) {
    if (states.apply(static_cast<std::uint32_t>(event.key), static_cast<std::uint32_t>(event.state))) {
      changes.push_back(states.held());
    }
  }
  EXPECT_EQ(changes, GetParam().changes);
}

const Modifier superAlt = Modifier::fn | Modifier::option;

INSTANTIATE_TEST_SUITE_P(
    Holds, KWinKeyStatesTest,
    ::testing::Values(
        KeyStatesCase{"superThenAltReleasedInEitherOrder",
                      {{Key::meta, State::pressed}, {Key::alt, State::pressed}, {Key::meta, State::unlocked},
                       {Key::alt, State::unlocked}},
                      {Modifier::fn, superAlt, Modifier::option, Modifier()}},
        KeyStatesCase{"controlAndShift",
                      {{Key::control, State::pressed}, {Key::shift, State::pressed}, {Key::shift, State::unlocked}},
                      {Modifier::control, Modifier::control | Modifier::shift, Modifier::control}},
        // KWin tells every modifier's state again after fetchStates: a state
        // told twice changes nothing.
        KeyStatesCase{"repeatedStatesChangeNothing",
                      {{Key::shift, State::unlocked}, {Key::meta, State::pressed}, {Key::meta, State::pressed},
                       {Key::alt, State::unlocked}},
                      {Modifier::fn}},
        // The locks take no part in a chord, whatever their state.
        KeyStatesCase{"locksAreNoModifiers",
                      {{Key::capsLock, State::locked}, {Key::numLock, State::locked}, {Key::scrollLock, State::latched},
                       {Key::capsLock, State::pressed}},
                      {}},
        // AltGr is the right option; Alt and AltGr share the option kind,
        // so the one still down keeps it.
        KeyStatesCase{"altGrBesideAlt",
                      {{Key::altGr, State::pressed}, {Key::alt, State::pressed}, {Key::altGr, State::unlocked},
                       {Key::alt, State::unlocked}},
                      {Modifier::option | Modifier::rightOption, Modifier::option, Modifier()}},
        KeyStatesCase{"altReleasedWhileAltGrHeld",
                      {{Key::alt, State::pressed}, {Key::altGr, State::pressed}, {Key::alt, State::unlocked}},
                      {Modifier::option, Modifier::option | Modifier::rightOption}},
        // A latched or locked modifier (sticky keys) is not held.
        KeyStatesCase{"latchedIsNotHeld", {{Key::shift, State::latched}, {Key::shift, State::locked}}, {}}),
    [](const ::testing::TestParamInfo<KeyStatesCase>& info) { return std::string(info.param.name); });

TEST(KWinKeyStatesTests, KeysNewerThanTheProtocolAreIgnored) {
  KWinKeyStates states;
  EXPECT_FALSE(states.apply(8, static_cast<std::uint32_t>(State::pressed)));
  EXPECT_FALSE(states.apply(0xffffffffu, static_cast<std::uint32_t>(State::pressed)));
  EXPECT_TRUE(states.held().isEmpty());
}

}  // namespace
}  // namespace orvane
