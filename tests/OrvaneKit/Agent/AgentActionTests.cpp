/*
 * Pins how an agent action describes and classifies itself, along with the hotkey table, the raw
 * names of the enumerations and the text of planning errors. One action has three descriptions: a
 * short preview with key codes, a confirmation text that shows typed input in full, and a display
 * text that names keys but keeps the preview's cut. Risk, effect and settling are derived from the
 * action's case, and for hotkeys the risk comes from the table. The expected strings are exact, so
 * a wording change has to be made here as well.
 */
#include "OrvaneKit/Actions/AgentAction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OrvaneKit/Actions/PlanningError.h"

namespace orvane {
namespace {

// The title is optional because the preview treats a missing title and an empty one differently:
// "Files" against "Files — ".
WindowInfo window(std::optional<std::string> title) {
  WindowInfo w;
  w.windowID = 7;
  w.appName = "Files";
  w.title = std::move(title);
  w.bundleID = "org.gnome.nautilus";
  return w;
}

TEST(AgentAction, PreviewOfEveryCase) {
  struct Row {
    AgentAction action;
    std::string preview;
  };
  const double huge = 1e300;
  // Coordinates are cut toward zero, NaN becomes 0 and huge values stop at the signed 64-bit
  // limits, unlike the log labels, which print "nan" or "1e+300". Typed text is cut after 24
  // characters, and the ellipsis appears just when something was left out. Modifiers print in the
  // fixed order ⌃⌥⇧⌘ with duplicates merged, whatever order they were given in.
  const Row rows[] = {
      {AgentAction::raiseWindow(window("Downloads")), "raise window Files — Downloads"},
      {AgentAction::raiseWindow(window(std::nullopt)), "raise window Files"},
      {AgentAction::raiseWindow(window("")), "raise window Files — "},
      {AgentAction::maximizeWindow(), "maximize frontmost window"},
      {AgentAction::minimizeWindow(), "minimize frontmost window"},
      {AgentAction::snapWindow(SnapZone::topLeft), "snap frontmost window → top-left quarter"},
      {AgentAction::snapWindow(SnapZone::leftHalf), "snap frontmost window → left half"},
      {AgentAction::moveMouse({12.9, -3.7}), "move mouse → (12, -3)"},
      {AgentAction::click({99.99, -0.5}), "left click @ (99, 0)"},
      {AgentAction::click({1, 2}, MouseButton::right), "right click @ (1, 2)"},
      {AgentAction::doubleClick({3, 4}, MouseButton::middle), "middle double-click @ (3, 4)"},
      {AgentAction::tripleClick({5, 6}), "left triple-click @ (5, 6)"},
      {AgentAction::drag({1, 2}, {3, 4}), "left drag (1, 2) → (3, 4)"},
      {AgentAction::scroll({10, 20}, ScrollDirection::down, 3), "scroll down ×3 @ (10, 20)"},
      {AgentAction::typeText("hello"), "type \"hello\""},
      {AgentAction::typeText("a\nb", true), "type \"a⏎b\" then ⏎"},
      {AgentAction::typeText("abcdefghijklmnopqrstuvwx"), "type \"abcdefghijklmnopqrstuvwx\""},
      {AgentAction::typeText("abcdefghijklmnopqrstuvwxy"), "type \"abcdefghijklmnopqrstuvwx…\""},
      // The line feed is replaced before counting: it is one of the 24.
      {AgentAction::typeText("abcdefghijklmnopqrstuvw\nx"), "type \"abcdefghijklmnopqrstuvw⏎…\""},
      // A combining mark counts with its base letter.
      {AgentAction::typeText("abcdefghijklmnopqrstuvwe\u0301"), "type \"abcdefghijklmnopqrstuvwe\u0301\""},
      {AgentAction::typeText("abcdefghijklmnopqrstuvwe\u0301z"), "type \"abcdefghijklmnopqrstuvwe\u0301…\""},
      {AgentAction::keyChord({Modifier::command, Modifier::shift}, KeyCode(1)), "key ⇧⌘key#1"},
      {AgentAction::keyChord({Modifier::shift, Modifier::command}, KeyCode(1)), "key ⇧⌘key#1"},
      {AgentAction::keyChord({}, KeyCode(36)), "key key#36"},
      {AgentAction::keyChord({Modifier::command, Modifier::option, Modifier::control, Modifier::control}, KeyCode(12)),
       "key ⌃⌥⌘key#12"},
      {AgentAction::hotkey(StandardHotkey::redo), "hotkey redo (ctrl+shift+z)"},
      {AgentAction::hotkey(StandardHotkey::selectAll), "hotkey select_all (ctrl+a)"},
      {AgentAction::holdKey(KeyCode(0), 100), "hold key 100ms"},
      {AgentAction::wait(0), "wait 0ms"},
      {AgentAction::done("all set"), "done — all set"},
      {AgentAction::done("target not found: x", false), "done — target not found: x"},
      // Coordinates that are not numbers or overflow never make a preview fail.
      {AgentAction::click({std::nan(""), huge}), "left click @ (0, 9223372036854775807)"},
      {AgentAction::click({-huge, -std::numeric_limits<double>::infinity()}),
       "left click @ (-9223372036854775808, -9223372036854775808)"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.action.previewDescription(), row.preview);
}

// Settling is narrower than having an effect: moving the mouse and holding a key act on the
// desktop but ask for no settle, while wait and done do neither. Two hotkey rows are needed
// because copy is low risk and redo is high.
TEST(AgentAction, RiskEffectAndSettling) {
  struct Row {
    AgentAction action;
    ActionRisk risk;
    bool effect;
    bool settle;
  };
  const Row rows[] = {
      {AgentAction::raiseWindow(window("t")), ActionRisk::low, true, true},
      {AgentAction::maximizeWindow(), ActionRisk::low, true, true},
      {AgentAction::minimizeWindow(), ActionRisk::low, true, true},
      {AgentAction::snapWindow(SnapZone::center), ActionRisk::low, true, true},
      {AgentAction::moveMouse({}), ActionRisk::low, true, false},
      {AgentAction::click({}), ActionRisk::elevated, true, true},
      {AgentAction::doubleClick({}), ActionRisk::elevated, true, true},
      {AgentAction::tripleClick({}), ActionRisk::elevated, true, true},
      {AgentAction::drag({}, {}), ActionRisk::high, true, true},
      {AgentAction::scroll({}, ScrollDirection::up, 50), ActionRisk::low, true, true},
      {AgentAction::typeText("x"), ActionRisk::high, true, true},
      {AgentAction::keyChord({Modifier::command}, KeyCode(8)), ActionRisk::high, true, true},
      {AgentAction::hotkey(StandardHotkey::copy), ActionRisk::low, true, true},
      {AgentAction::hotkey(StandardHotkey::redo), ActionRisk::high, true, true},
      {AgentAction::holdKey(KeyCode(0), 5), ActionRisk::elevated, true, false},
      {AgentAction::wait(0), ActionRisk::none, false, false},
      {AgentAction::done("x"), ActionRisk::none, false, false},
  };
  for (const Row& row : rows) {
    // Names the action in any failure below, as the three checks would otherwise not say which row
    // they belong to.
    SCOPED_TRACE(row.action.previewDescription());
    EXPECT_EQ(row.action.risk(), row.risk);
    EXPECT_EQ(row.action.hasOSEffect(), row.effect);
    EXPECT_EQ(row.action.benefitsFromSettle(), row.settle);
  }
  // Equality must look at the case even when it has no data, and at the button as well as the
  // point.
  EXPECT_NE(AgentAction::maximizeWindow(), AgentAction::minimizeWindow());
  EXPECT_NE(AgentAction::click({1, 1}, MouseButton::left), AgentAction::click({1, 1}, MouseButton::right));
}

TEST(AgentAction, RiskOrderAndRawValues) {
  EXPECT_LT(ActionRisk::none, ActionRisk::low);
  // The order matters as much as the names, since it lets risks be compared against a threshold.
  EXPECT_LT(ActionRisk::low, ActionRisk::elevated);
  EXPECT_LT(ActionRisk::elevated, ActionRisk::high);
  EXPECT_EQ(actionRiskFromRawValue(3), ActionRisk::high);
  EXPECT_EQ(actionRiskFromRawValue(0), ActionRisk::none);
  // Numbers outside 0 to 3 give no value and are not clamped to the nearest risk.
  EXPECT_EQ(actionRiskFromRawValue(4), std::nullopt);
  EXPECT_EQ(actionRiskFromRawValue(-1), std::nullopt);
}

TEST(StandardHotkey, Table) {
  struct Row {
    StandardHotkey hotkey;
    std::string raw, tool, chord;
    ActionRisk risk;
  };
  // Each hotkey has two spellings, a raw name such as "newTab" and a tool name such as "new_tab".
  // The rows follow the enumeration's own order, which the loop compares index by index.
  const Row rows[] = {
      {StandardHotkey::newTab, "newTab", "new_tab", "ctrl+t", ActionRisk::low},
      {StandardHotkey::newWindow, "newWindow", "new_window", "ctrl+n", ActionRisk::low},
      {StandardHotkey::closeWindow, "closeWindow", "close_window", "ctrl+w", ActionRisk::high},
      {StandardHotkey::save, "save", "save", "ctrl+s", ActionRisk::high},
      {StandardHotkey::copy, "copy", "copy", "ctrl+c", ActionRisk::low},
      {StandardHotkey::paste, "paste", "paste", "ctrl+v", ActionRisk::high},
      {StandardHotkey::cut, "cut", "cut", "ctrl+x", ActionRisk::high},
      {StandardHotkey::selectAll, "selectAll", "select_all", "ctrl+a", ActionRisk::low},
      {StandardHotkey::undo, "undo", "undo", "ctrl+z", ActionRisk::high},
      {StandardHotkey::redo, "redo", "redo", "ctrl+shift+z", ActionRisk::high},
      {StandardHotkey::find, "find", "find", "ctrl+f", ActionRisk::low},
  };
  // Stops the test when a hotkey is added without a row, and keeps the indexing in the loop within
  // both lists.
  ASSERT_EQ(allCases<StandardHotkey>().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(allCases<StandardHotkey>()[i], row.hotkey);
    EXPECT_EQ(toString(row.hotkey), row.raw);
    EXPECT_EQ(fromString<StandardHotkey>(row.raw), row.hotkey);
    EXPECT_EQ(toolName(row.hotkey), row.tool);
    EXPECT_EQ(standardHotkeyFromToolName(row.tool), row.hotkey);
    EXPECT_EQ(chordString(row.hotkey), row.chord);
    EXPECT_EQ(risk(row.hotkey), row.risk);
    // The action must report the same risk as the table, so that the two can't drift apart.
    EXPECT_EQ(AgentAction::hotkey(row.hotkey).risk(), row.risk);
  }
  // Tool names match exactly: other capitals, spaces and the raw spelling are refused, as is an
  // empty name.
  for (const char* name : {"New_Tab", "new tab", "newTab", "selectAll", ""}) {
    EXPECT_EQ(standardHotkeyFromToolName(name), std::nullopt) << name;
  }
}

TEST(AgentAction, RawNamesOfTheEnumerations) {
  EXPECT_EQ(fromString<MouseButton>("middle"), MouseButton::middle);
  EXPECT_EQ(fromString<MouseButton>("Left"), std::nullopt);
  EXPECT_EQ(toString(MouseButton::right), "right");
  EXPECT_EQ(fromString<ScrollDirection>("up"), ScrollDirection::up);
  EXPECT_EQ(fromString<ScrollDirection>("UP"), std::nullopt);
  EXPECT_EQ(toString(ScrollDirection::left), "left");
  EXPECT_EQ(allCases<ScrollDirection>().size(), 4u);
  EXPECT_EQ(allCases<MouseButton>().size(), 3u);
  // The reverse also holds: the raw-name lookup does not accept the tool spelling.
  EXPECT_EQ(fromString<StandardHotkey>("new_tab"), std::nullopt);
}

TEST(AgentAction, ConfirmationShowsWhatIsApproved) {
  struct Row {
    AgentAction action;
    std::string text;
  };
  const Row rows[] = {
      {AgentAction::typeText("rm -rf ~/Documents/projects/all\n", true), "type \"rm -rf ~/Documents/projects/all⏎\" then ⏎"},
      {AgentAction::typeText("a\tb\x1b[0m\u202Eevil\u2066"), "type \"a\\u{9}b\\u{1B}[0m\\u{202E}evil\\u{2066}\""},
      {AgentAction::typeText("caf\u00e9 \u2014 ok"), "type \"caf\u00e9 \u2014 ok\""},
      // Chords in PC key names, as the executor presses them: command is Ctrl.
      {AgentAction::keyChord({Modifier::command}, KeyCode(12)), "key Ctrl + Q"},
      {AgentAction::keyChord({Modifier::option, Modifier::control}, KeyCode(51)), "key Ctrl + Alt + Delete"},
      {AgentAction::keyChord({Modifier::command, Modifier::control, Modifier::shift}, KeyCode(1)),
       "key Ctrl + Shift + S"},
      {AgentAction::keyChord({}, KeyCode(36)), "key Return"},
      {AgentAction::keyChord({Modifier::shift}, KeyCode(122)), "key Shift + key#122"},
      {AgentAction::holdKey(KeyCode(12), 100), "hold key Q 100ms"},
      {AgentAction::holdKey(KeyCode(999), 5), "hold key key#999 5ms"},
      {AgentAction::click({1, 2}), "left click @ (1, 2)"},
      {AgentAction::hotkey(StandardHotkey::save), "hotkey save (Ctrl + S)"},
      {AgentAction::hotkey(StandardHotkey::redo), "hotkey redo (Ctrl + Shift + Z)"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.action.confirmationDescription(), row.text);
}

TEST(AgentAction, DisplayDescriptionNamesKeysAsThePromptDoesAndKeepsThePreviewOtherwise) {
  struct Row {
    AgentAction action;
    std::string text;
  };
  const Row rows[] = {
      {AgentAction::keyChord({}, KeyCode(36)), "key Return"},
      {AgentAction::keyChord({Modifier::shift, Modifier::command}, KeyCode(1)), "key Ctrl + Shift + S"},
      {AgentAction::keyChord({Modifier::option, Modifier::control}, KeyCode(51)), "key Ctrl + Alt + Delete"},
      {AgentAction::holdKey(KeyCode(12), 100), "hold key Q 100ms"},
      {AgentAction::hotkey(StandardHotkey::copy), "hotkey copy (Ctrl + C)"},
      // Typed text stays cut as in the preview: the panel is no prompt.
      {AgentAction::typeText("a very long line of typed text that goes on", true),
       "type \"a very long line of type…\" then ⏎"},
      {AgentAction::click({1, 2}), "left click @ (1, 2)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.action.displayDescription(), row.text);
    // None of the Mac modifier glyphs or raw key codes may leak into the display text. The rows
    // use key codes that have names, so the numeric fallback does not come into play.
    for (std::string_view glyph : {"⌃", "⌥", "⇧", "⌘", "key#"}) {
      EXPECT_EQ(row.action.displayDescription().find(glyph), std::string::npos) << row.text;
    }
  }
}

// The limit counts what a reader sees as one character, neither bytes nor code points, so a cut
// can't split a flag or an accented letter. Line feeds turn into ⏎ and count as one.
TEST(AgentAction, RedactedPreviewCountsUserPerceivedCharacters) {
  EXPECT_EQ(AgentAction::redactedPreview("", 24), "");
  EXPECT_EQ(AgentAction::redactedPreview("\n", 24), "⏎");
  // Flags are one character of two code points each.
  EXPECT_EQ(AgentAction::redactedPreview("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1), "\U0001F1E9\U0001F1EA…");
  // Text exactly as long as the limit keeps its form; the ellipsis starts with the first character
  // beyond it.
  EXPECT_EQ(AgentAction::redactedPreview("abc", 3), "abc");
  EXPECT_EQ(AgentAction::redactedPreview("abcd", 3), "abc…");
}

TEST(PlanningError, Descriptions) {
  EXPECT_EQ(PlanningError::modelUnavailable().description(), "modelUnavailable");
  EXPECT_EQ(PlanningError::coordinatesOutOfBounds().description(), "coordinatesOutOfBounds");
  EXPECT_EQ(PlanningError::malformedToolOutput("missing/invalid coordinate").description(),
            "malformedToolOutput(\"missing/invalid coordinate\")");
  EXPECT_EQ(PlanningError::refused("say \"no\"\\\n\r\t\x1b!").description(),
            "refused(\"say \\\"no\\\"\\\\\\n\\r\\t\\u{1B}!\")");
  EXPECT_EQ(PlanningError::refused("").description(), "refused(\"\")");
  // Printable characters outside ASCII pass through unescaped.
  EXPECT_EQ(PlanningError::refused("h\u00e9").description(), "refused(\"h\u00e9\")");
}

}  // namespace
}  // namespace orvane
