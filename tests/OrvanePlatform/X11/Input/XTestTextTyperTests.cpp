/*
 * Runs XTestTextTyper against a fake poster that records key postings as strings, so a test
 * compares whole sequences without a display. keyboard() fills the fake's key map, typeText()
 * works through it, and the test, which shares the poster with the typer, then reads back what was
 * sent.
 */
#include "OrvanePlatform/X11/Input/XTestTextTyper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeInputPoster.h"

namespace orvane {
namespace {

// A keyboard with a, A (Shift), space and two spare keys.
std::shared_ptr<test::FakeInputPoster> keyboard(std::vector<std::uint8_t> spares = {200, 201}) {
  auto poster = std::make_shared<test::FakeInputPoster>();
  // A stroke is a keycode plus the keycodes held around it: 'A' is key 38 with 50 down.
  poster->map.strokes = {{'a', {38, {}}}, {'A', {38, {50}}}, {' ', {65, {}}}};
  poster->map.spareKeycodes = std::move(spares);
  return poster;
}

TEST(XTestTextTyper, TypesEachCharacterWithItsLevelAndBorrowsKeysForTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint8_t> spares;
    bool typed;
    std::vector<std::string> postings;
  };
  // Clearing waits until the spares run out or the text ends: the repeated é reuses key 200
  // without a new bind, while ñ finds 200 and 201 taken, so both are cleared before 200 is bound
  // again. The last case posts nothing even for its leading 'a', so the missing key has to be
  // noticed before the first press.
  const std::vector<Case> cases = {
      {"keys of the map, Shift held for a capital", "a A", {200, 201}, true,
       {"press 38", "release 38", "press 65", "release 65", "press 50", "press 38", "release 38", "release 50"}},
      {"a character the map lacks goes on a spare key, cleared after", "\u00e9a\u00e9", {200, 201}, true,
       {"bind 200=0xe9", "press 200", "release 200", "press 38", "release 38", "press 200", "release 200",
        "clear 200"}},
      {"more missing characters than spare keys: the keys are given back and borrowed again", "\u00e9\u00fc\u00f1",
       {200, 201}, true,
       {"bind 200=0xe9", "press 200", "release 200", "bind 201=0xfc", "press 201", "release 201", "clear 200 201",
        "bind 200=0xf1", "press 200", "release 200", "clear 200"}},
      {"no spare key for a missing character: nothing is sent", "a\u00e9", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto poster = keyboard(c.spares);
    XTestTextTyper typer(poster);
    EXPECT_EQ(typer.typeText(c.text, {}), c.typed);
    EXPECT_EQ(poster->postings(), c.postings);
    EXPECT_TRUE(poster->bound.empty()) << "a borrowed key kept its symbol";
    EXPECT_TRUE(poster->keysDown.empty()) << "a key was left down";
  }
}

TEST(XTestTextTyper, TheClientReadsBorrowedKeysBeforeTheyAreCleared) {
  auto poster = keyboard();
  XTestTextTyper typer(poster);
  ASSERT_TRUE(typer.typeText("\u00e9", {}));
  const auto& calls = poster->calls;
  // A client looks up the symbol when it handles the key event, so an earlier clear could lose the
  // character. This call is in calls but not in postings().
  const auto caughtUp = std::find(calls.begin(), calls.end(), "catch up");
  const auto cleared = std::find(calls.begin(), calls.end(), "clear 200");
  ASSERT_NE(caughtUp, calls.end());
  EXPECT_LT(caughtUp, cleared);
}

TEST(XTestTextTyper, WithoutADisplayOrWhenPostingFailsItSaysSo) {
  auto empty = std::make_shared<test::FakeInputPoster>();
  EXPECT_FALSE(XTestTextTyper(empty).typeText("a", {}));
  EXPECT_TRUE(empty->postings().empty());

  auto failing = keyboard();
  failing->failAt = 2;  // the release of the first key
  EXPECT_FALSE(XTestTextTyper(failing).typeText("aa", {}));
}

}  // namespace
}  // namespace orvane
