#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OrvaneKit/Actions/ActionRisk.h"

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/Input/KeyCode.h"
#include "OrvaneKit/Input/Modifier.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// Stored and shown by raw name, equal to the case name.
enum class MouseButton { left, right, middle };

// Stored and shown by raw name, equal to the case name.
enum class ScrollDirection { up, down, left, right };

// The standard application shortcuts the agent may press by name. The raw name
// is the case name ("selectAll"); models use the snake-case tool name.
enum class StandardHotkey { newTab, newWindow, closeWindow, save, copy, paste, cut, selectAll, undo, redo, find };

std::string_view toString(MouseButton button);
template <>
std::optional<MouseButton> fromString<MouseButton>(std::string_view text);
template <>
std::span<const MouseButton> allCases<MouseButton>();

std::string_view toString(ScrollDirection direction);
template <>
std::optional<ScrollDirection> fromString<ScrollDirection>(std::string_view text);
template <>
std::span<const ScrollDirection> allCases<ScrollDirection>();

std::string_view toString(StandardHotkey hotkey);
template <>
std::optional<StandardHotkey> fromString<StandardHotkey>(std::string_view text);
template <>
std::span<const StandardHotkey> allCases<StandardHotkey>();

// The name models use ("new_tab").
std::string_view toolName(StandardHotkey hotkey);
// The chord the executor presses, in key-chord parser syntax ("ctrl+shift+z");
// the tool catalogue shows it to the model.
std::string_view chordString(StandardHotkey hotkey);
ActionRisk risk(StandardHotkey hotkey);
// The first shortcut whose tool name equals the text exactly; raw names and
// other spellings give nothing.
std::optional<StandardHotkey> standardHotkeyFromToolName(std::string_view name);

// One thing the agent can do on the desktop. Points are desktop points (top-left
// global). Equality is by case and payload.
struct AgentAction {
  struct RaiseWindow {
    WindowInfo window;
    bool operator==(const RaiseWindow&) const = default;
  };
  struct MaximizeWindow {
    bool operator==(const MaximizeWindow&) const = default;
  };
  struct MinimizeWindow {
    bool operator==(const MinimizeWindow&) const = default;
  };
  struct SnapWindow {
    SnapZone zone;
    bool operator==(const SnapWindow&) const = default;
  };
  struct MoveMouse {
    Point to;
    bool operator==(const MoveMouse&) const = default;
  };
  struct Click {
    Point at;
    MouseButton button = MouseButton::left;
    bool operator==(const Click&) const = default;
  };
  struct DoubleClick {
    Point at;
    MouseButton button = MouseButton::left;
    bool operator==(const DoubleClick&) const = default;
  };
  struct TripleClick {
    Point at;
    MouseButton button = MouseButton::left;
    bool operator==(const TripleClick&) const = default;
  };
  struct Drag {
    Point from;
    Point to;
    MouseButton button = MouseButton::left;
    bool operator==(const Drag&) const = default;
  };
  struct Scroll {
    Point at;
    ScrollDirection direction = ScrollDirection::down;
    std::int64_t amount = 0;
    bool operator==(const Scroll&) const = default;
  };
  struct TypeText {
    std::string text;
    bool pressEnter = false;
    bool operator==(const TypeText&) const = default;
  };
  struct KeyChord {
    std::vector<Modifier> modifiers;
    KeyCode key;
    bool operator==(const KeyChord&) const = default;
  };
  struct Hotkey {
    StandardHotkey hotkey;
    bool operator==(const Hotkey&) const = default;
  };
  struct HoldKey {
    KeyCode key;
    std::int64_t ms = 0;
    bool operator==(const HoldKey&) const = default;
  };
  struct Wait {
    std::int64_t ms = 0;
    bool operator==(const Wait&) const = default;
  };
  struct Done {
    std::string reason;
    // Whether the goal was reached; a planner giving up sets it false. It is
    // not shown in the preview and models never write it.
    bool goalReached = true;
    bool operator==(const Done&) const = default;
  };

  using Value = std::variant<RaiseWindow, MaximizeWindow, MinimizeWindow, SnapWindow, MoveMouse, Click, DoubleClick,
                             TripleClick, Drag, Scroll, TypeText, KeyChord, Hotkey, HoldKey, Wait, Done>;
  Value value;

  static AgentAction raiseWindow(WindowInfo window) { return {RaiseWindow{std::move(window)}}; }
  static AgentAction maximizeWindow() { return {MaximizeWindow{}}; }
  static AgentAction minimizeWindow() { return {MinimizeWindow{}}; }
  static AgentAction snapWindow(SnapZone zone) { return {SnapWindow{zone}}; }
  static AgentAction moveMouse(Point to) { return {MoveMouse{to}}; }
  static AgentAction click(Point at, MouseButton button = MouseButton::left) { return {Click{at, button}}; }
  static AgentAction doubleClick(Point at, MouseButton button = MouseButton::left) { return {DoubleClick{at, button}}; }
  static AgentAction tripleClick(Point at, MouseButton button = MouseButton::left) { return {TripleClick{at, button}}; }
  static AgentAction drag(Point from, Point to, MouseButton button = MouseButton::left) {
    return {Drag{from, to, button}};
  }
  static AgentAction scroll(Point at, ScrollDirection direction, std::int64_t amount) {
    return {Scroll{at, direction, amount}};
  }
  static AgentAction typeText(std::string text, bool pressEnter = false) { return {TypeText{std::move(text), pressEnter}}; }
  static AgentAction keyChord(std::vector<Modifier> modifiers, KeyCode key) { return {KeyChord{std::move(modifiers), key}}; }
  static AgentAction hotkey(StandardHotkey hotkey) { return {Hotkey{hotkey}}; }
  static AgentAction holdKey(KeyCode key, std::int64_t ms) { return {HoldKey{key, ms}}; }
  static AgentAction wait(std::int64_t ms) { return {Wait{ms}}; }
  static AgentAction done(std::string reason, bool goalReached = true) { return {Done{std::move(reason), goalReached}}; }

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value);
  }

  ActionRisk risk() const;
  // False for wait and done only.
  bool hasOSEffect() const;
  // Whether the loop waits for the interface to settle after executing it:
  // false for moveMouse, holdKey, wait and done.
  bool benefitsFromSettle() const;
  // The one-line text shown in logs, notes, feedback to planners and votes.
  std::string previewDescription() const;
  // The text a confirmation prompt shows. Typed text is shown whole (with
  // control and direction-override characters escaped) and keys by name, so
  // the user sees what is approved; every other action shows its preview.
  std::string confirmationDescription() const;
  // The text the progress panel and a dry run's list show a person: the
  // preview, with keys and chords in PC key names as the confirmation says
  // them ("key Ctrl + Return"), never glyphs or key codes.
  std::string displayDescription() const;

  // Modifier glyphs in the order ⌃⌥⇧⌘ (whatever the list order), then "key#<code>".
  static std::string chordLabel(const std::vector<Modifier>& modifiers, KeyCode key);
  // Line feeds as ⏎, then at most `max` user-perceived characters and "…" when cut.
  static std::string redactedPreview(std::string_view text, std::size_t max);

  bool operator==(const AgentAction&) const = default;
};

}  // namespace orvane
