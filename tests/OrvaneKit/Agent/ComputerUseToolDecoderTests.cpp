/*
 * Checks how model tool calls become agent actions, by comparing whole std::expected values, so a
 * wrong action and a wrong error both fail. JSON text goes through ComputerToolInput::fromJSON and
 * then decode, while WireToolCall values enter decode directly with a name and raw argument text.
 * Both routes use a shared coordinate mapping, except for one case that builds a scaled grid. Key
 * chords are also tested on their own through KeyChordParser, without a tool call around them.
 */
#include "OrvaneKit/Agent/ComputerUseToolDecoder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/AgentPrinting.h"

namespace orvane {

namespace {

// Image-pixel space leaves points as they are here: [100,200] is expected back as {100, 200}. The
// stub observation supplies the bounds, and x = 1001 falls outside them.
const CoordinateMapping kMapping{ModelCoordinateSpace::imagePixels(), AgentObservation::testStub()};

// Runs both stages and returns whichever error comes first, so a table row need not say which
// stage refused it. The text must be valid JSON, because nlohmann's parse throws on a syntax error
// instead of returning a PlanningError.
std::expected<AgentAction, PlanningError> decodeJSON(const std::string& text) {
  auto input = ComputerToolInput::fromJSON(nlohmann::json::parse(text));
  if (!input) return std::unexpected(input.error());
  return ComputerUseToolDecoder::decode(*input, kMapping);
}

using Expected = std::expected<AgentAction, PlanningError>;
// Builds the expected failure. The message takes part in the comparison, so rewording an error in
// the decoder means changing the matching rows.
Expected bad(std::string why) { return std::unexpected(PlanningError::malformedToolOutput(std::move(why))); }

// Coordinates may be a two-number array or a string holding numbers. The string "x=120 y=340 z=9"
// yields its first two numbers, yet the array [1,2,3] is refused, as is [1,"2"]. Action names are
// case-sensitive: "Left_Click" is unsupported, and the error repeats it unchanged.
TEST(ComputerUseToolDecoder, Table) {
  struct Row {
    std::string json;
    Expected expected;
  };
  // Scroll amounts are rounded and held within 1 to 50: 2.5 gives 3, -5 gives 1 and 80 gives 50.
  // An absent or unreadable amount such as "7a" gives 3. Wait durations are seconds turned into
  // milliseconds within 0 to 5000, so 0.0005 rounds to 1 and 10 becomes 5000. The 1e300 rows need
  // the limit applied before conversion to an integer, which could not hold the product. Check
  // order shows in the errors: a drag reports start_coordinate before coordinate, and a scroll
  // reports its direction first.
  const Row rows[] = {
      {R"j({"action":"mouse_move","coordinate":[1,2]})j", AgentAction::moveMouse({1, 2})},
      {R"j({"action":"left_click","coordinate":[100,200]})j", AgentAction::click({100, 200})},
      {R"j({"action":"right_click","coordinate":[1.5,2]})j", AgentAction::click({1.5, 2}, MouseButton::right)},
      {R"j({"action":"middle_click","coordinate":"(120, 340)"})j", AgentAction::click({120, 340}, MouseButton::middle)},
      {R"j({"action":"double_click","coordinate":"120,340"})j", AgentAction::doubleClick({120, 340})},
      {R"j({"action":"triple_click","coordinate":"x=120 y=340 z=9"})j", AgentAction::tripleClick({120, 340})},
      {R"j({"action":"left_click","coordinate":"[100, 200]"})j", AgentAction::click({100, 200})},
      {R"j({"action":"left_click","coordinate":"100"})j", bad("missing/invalid coordinate")},
      {R"j({"action":"left_click","coordinate":[1,2,3]})j", bad("missing/invalid coordinate")},
      {R"j({"action":"left_click","coordinate":[1,"2"]})j", bad("missing/invalid coordinate")},
      {R"j({"action":"left_click"})j", bad("missing/invalid coordinate")},
      {R"j({"action":"left_click","coordinate":[1001,2]})j", std::unexpected(PlanningError::coordinatesOutOfBounds())},
      {R"j({"action":"left_click_drag"})j", bad("missing/invalid start_coordinate")},
      {R"j({"action":"left_click_drag","start_coordinate":[1,1]})j", bad("missing/invalid coordinate")},
      {R"j({"action":"left_click_drag","start_coordinate":[1,1],"coordinate":[5,6]})j", AgentAction::drag({1, 1}, {5, 6})},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"down"})j",
       AgentAction::scroll({1, 1}, ScrollDirection::down, 3)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":0})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 1)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":-5})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 1)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":80})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 50)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":"7"})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 7)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":"+7"})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 7)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":2.5})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 3)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":4.0})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 4)},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"up","scroll_amount":"7a"})j",
       AgentAction::scroll({1, 1}, ScrollDirection::up, 3)},
      {R"j({"action":"scroll","scroll_direction":"sideways"})j", bad("scroll requires a valid scroll_direction")},
      {R"j({"action":"scroll","coordinate":[1,1],"scroll_direction":"Up"})j", bad("scroll requires a valid scroll_direction")},
      {R"j({"action":"scroll","scroll_direction":"up"})j", bad("missing/invalid coordinate")},
      {R"j({"action":"type","text":"hi"})j", AgentAction::typeText("hi")},
      {R"j({"action":"type","text":"ls","press_enter":true})j", AgentAction::typeText("ls", true)},
      {R"j({"action":"type","text":"ls","press_enter":"true"})j", AgentAction::typeText("ls")},
      {R"j({"action":"type","text":""})j", AgentAction::typeText("")},
      {R"j({"action":"type"})j", bad("type requires text")},
      {R"j({"action":"type","text":5})j", bad("type requires text")},
      {R"j({"action":"key","text":"Cmd+Shift+S"})j", AgentAction::keyChord({Modifier::command, Modifier::shift}, KeyCode(1))},
      {R"j({"action":"key"})j", bad("key requires text")},
      {R"j({"action":"hold_key","text":"cmd+a"})j", AgentAction::holdKey(KeyCode(0), 100)},
      {R"j({"action":"hold_key","text":"a","duration":0.25})j", AgentAction::holdKey(KeyCode(0), 250)},
      {R"j({"action":"hold_key"})j", bad("hold_key requires text")},
      {R"j({"action":"wait","duration":0.0004})j", AgentAction::wait(0)},
      {R"j({"action":"wait","duration":0.0005})j", AgentAction::wait(1)},
      {R"j({"action":"wait","duration":-1})j", AgentAction::wait(0)},
      {R"j({"action":"wait","duration":10})j", AgentAction::wait(5000)},
      {R"j({"action":"wait","duration":1e300})j", AgentAction::wait(5000)},
      {R"j({"action":"wait","duration":-1e300})j", AgentAction::wait(0)},
      {R"j({"action":"wait"})j", AgentAction::wait(500)},
      {R"j({"action":"wait","duration":"2"})j", AgentAction::wait(500)},
      {R"j({"action":"window_maximize"})j", AgentAction::maximizeWindow()},
      {R"j({"action":"window_minimize"})j", AgentAction::minimizeWindow()},
      {R"j({"action":"window_snap","zone":"left_half"})j", AgentAction::snapWindow(SnapZone::leftHalf)},
      {R"j({"action":"window_snap","zone":"topRight"})j", AgentAction::snapWindow(SnapZone::topRight)},
      {R"j({"action":"window_snap","zone":"nowhere"})j", bad("window_snap requires a valid zone")},
      {R"j({"action":"window_snap"})j", bad("window_snap requires a valid zone")},
      {R"j({"action":"screenshot"})j", AgentAction::wait(0)},
      {R"j({"action":"done"})j", AgentAction::done("complete")},
      {R"j({"action":"done","text":""})j", AgentAction::done("")},
      {R"j({"action":"new_tab"})j", AgentAction::hotkey(StandardHotkey::newTab)},
      {R"j({"action":"redo"})j", AgentAction::hotkey(StandardHotkey::redo)},
      {R"j({"action":"Left_Click","coordinate":[1,1]})j", bad("unsupported action: Left_Click")},
      {R"j({"action":"newTab"})j", bad("unsupported action: newTab")},
      {R"j({"coordinate":[1,1]})j", bad("missing action")},
  };
  // The rows share this one assertion, so the JSON is printed to identify the failing one.
  // EXPECT_EQ carries on after a failure, letting a single run report every mismatch.
  for (const Row& row : rows) EXPECT_EQ(decodeJSON(row.json), row.expected) << row.json;
}

TEST(ComputerUseToolDecoder, ToolCalls) {
  // The tool name supplies the action, so unparsable arguments do not fail a call that needs none;
  // "done" falls back to its default text.
  EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"done", "not json"}, kMapping), AgentAction::done("complete"));
  // The same unparsable text behaves like absent fields here, and the error names the missing
  // coordinate, not the bad JSON.
  EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"left_click", "not json"}, kMapping),
            bad("missing/invalid coordinate"));
  // An "action" field inside the arguments does not override the tool name.
  EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"done", R"j({"action":"left_click","coordinate":[1,1]})j"}, kMapping),
            AgentAction::done("complete"));
  // Valid JSON that is not an object is also treated as having no fields; the bare array is not
  // taken as a coordinate.
  EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"left_click", R"j([1,2])j"}, kMapping),
            bad("missing/invalid coordinate"));
  EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"type", R"j({"text":"hello"})j"}, kMapping),
            AgentAction::typeText("hello"));
  // A grid space maps through the observation.
  const CoordinateMapping grid{ModelCoordinateSpace::downsampledPixels({100, 100}), AgentObservation::testStub()};
  // The 100 by 100 grid is scaled by 10 on both axes for this observation, so [50,25] becomes
  // {500, 250}.
  EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"left_click", R"j({"coordinate":[50,25]})j"}, grid),
            AgentAction::click({500, 250}));
}

TEST(ComputerUseToolDecoder, ArgumentsNestedTooDeeplyAreRefusedNotFollowed) {
  // 100,000 levels once ended the whole application in a recursive dump.
  const auto nested = [](int depth, bool closed) {
    // The outer object counts as one level, so depth 511 reaches exactly 512 and depth 512 reaches
    // 513.
    std::string text = R"j({"text":"hi","extra":)j" + std::string(static_cast<std::size_t>(depth), '[');
    // Without the closers the text is invalid JSON, yet the depth error is still expected. Depth
    // therefore has to be judged before a syntax error can turn the arguments into absent fields.
    if (closed) text += std::string(static_cast<std::size_t>(depth), ']') + "}";
    return text;
  };
  // The message carries the tool name, which is why the rows are all decoded as "type".
  const Expected tooDeep = bad("tool call type: arguments nest deeper than 512 levels");
  struct Row {
    const char* name;
    std::string arguments;
    Expected expected;
  };
  // The accepted rows guard against an over-eager limit: 512 levels still decode, and 100,000
  // brackets within a string literal are plain text that must come back whole.
  const std::vector<Row> rows = {
      {"100,000 closed levels", nested(100'000, true), tooDeep},
      {"100,000 unclosed levels", nested(100'000, false), tooDeep},
      {"unclosed objects", std::string(50'000, '{') + std::string(50'000, '"'), tooDeep},
      {"the limit itself, with the outer object", nested(511, true), AgentAction::typeText("hi")},
      {"one past the limit", nested(512, true), tooDeep},
      {"brackets inside a string do not count", R"j({"text":")j" + std::string(100'000, '[') + "\"}",
       AgentAction::typeText(std::string(100'000, '['))},
  };
  // Prints the short row name, since the arguments can run past 100,000 characters.
  for (const auto& row : rows) {
    EXPECT_EQ(ComputerUseToolDecoder::decode(WireToolCall{"type", row.arguments}, kMapping), row.expected)
        << row.name;
  }
}

// Chords are split at "+", with surrounding blanks dropped and case ignored. Modifiers keep their
// order and repeats, as "shift+shift+esc" shows, and when several keys appear the last one wins:
// "a+b" gives the code for b.
TEST(KeyChordParser, Chords) {
  using Chord = KeyChordParser::Chord;
  using Parsed = std::expected<Chord, PlanningError>;
  // The error quotes the entire chord as it was passed in, not just the part that failed to match.
  auto unsupported = [](std::string t) -> Parsed {
    return std::unexpected(PlanningError::malformedToolOutput("unsupported key in chord: " + t));
  };
  struct Row {
    std::string text;
    Parsed expected;
  };
  const Row rows[] = {
      {"Cmd+Shift+S", Chord{{Modifier::command, Modifier::shift}, KeyCode(1)}},
      {" cmd + return ", Chord{{Modifier::command}, KeyCode(36)}},
      {"ctrl+alt+delete", Chord{{Modifier::control, Modifier::option}, KeyCode(51)}},
      {"a+b", Chord{{}, KeyCode(11)}},
      {"Return", Chord{{}, KeyCode(36)}},
      {"super+meta+win+opt+control+option+command", unsupported("super+meta+win+opt+control+option+command")},
      {"shift+shift+esc", Chord{{Modifier::shift, Modifier::shift}, KeyCode(53)}},
      {"\tup\t", Chord{{}, KeyCode(126)}},
      {"cmd+0", Chord{{Modifier::command}, KeyCode(29)}},
      {"cmd+", unsupported("cmd+")},
      {"+", std::unexpected(PlanningError::malformedToolOutput("empty key chord"))},
      {"++", std::unexpected(PlanningError::malformedToolOutput("empty key chord"))},
      {"f5", unsupported("f5")},
      {"plus", unsupported("plus")},
      {"é", unsupported("é")},
      // One user-perceived character, looked up by its first scalar.
      {"cmd+E\u0301", Chord{{Modifier::command}, KeyCode(14)}},
      {"a\u0301", Chord{{}, KeyCode(0)}},
      {"1\uFE0F\u20E3", Chord{{}, KeyCode(18)}},
      {"ae", unsupported("ae")},
      {"a\u0301b", unsupported("a\u0301b")},
      {"", unsupported("")},
  };
  for (const Row& row : rows) EXPECT_EQ(KeyChordParser::parse(row.text), row.expected) << row.text;
  // Aliases share codes with the names used in the table: backspace matches delete at 51, and
  // enter matches return at 36.
  EXPECT_EQ(KeyChordParser::keyCode("backspace"), KeyCode(51));
  EXPECT_EQ(KeyChordParser::keyCode("enter"), KeyCode(36));
  EXPECT_EQ(KeyChordParser::keyCode("9"), KeyCode(25));
  // The lookup itself does not fold case, although parse accepts "Return" and "S"; a direct caller
  // has to pass lower-case names.
  EXPECT_EQ(KeyChordParser::keyCode("F"), std::nullopt);
}

}  // namespace
}  // namespace orvane
