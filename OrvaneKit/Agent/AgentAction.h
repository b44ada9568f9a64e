/*
 * Describes one desktop action as a value: a variant whose alternative is the kind of action and
 * whose payload holds only what that kind needs. The payloads are plain data and check nothing, so
 * limits on amounts and durations belong to the code that reads them.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Config/Modifier.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/STT/KeyCode.h"
#include "OrvaneKit/WindowSearch/WindowInfo.h"

namespace orvane {

// The switches over this enum in ActionNotes have no default label and fall back to left, so a new
// button needs its own case there.
enum class MouseButton { left, right, middle };

// A direction without a case in ActionNotes::xWheelButton would scroll down.
enum class ScrollDirection { up, down, left, right };

// The standard application shortcuts the agent may press by name.
enum class StandardHotkey { newTab, newWindow, closeWindow, save, copy, paste, cut, selectAll, undo, redo, find };

// One thing the agent can do on the desktop. Points are desktop points (top-left
// global). Equality is by case and payload.
struct AgentAction {
  struct RaiseWindow {
    WindowInfo window;
    bool operator==(const RaiseWindow&) const = default;
  };
  // Names no window, unlike RaiseWindow, so any two of these are equal.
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
  // Click, DoubleClick and TripleClick have the same fields but are separate types, so the variant
  // tells them apart even at one point with one button.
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
    // Kept as given; ActionNotes::scrollClicks maps the default 0 to one click.
    std::int64_t amount = 0;
    bool operator==(const Scroll&) const = default;
  };
  struct TypeText {
    std::string text;
    bool pressEnter = false;
    bool operator==(const TypeText&) const = default;
  };
  struct KeyChord {
    // Order and duplicates count in equality: the same two modifiers listed the other way round
    // make a different chord.
    std::vector<Modifier> modifiers;
    KeyCode key;
    bool operator==(const KeyChord&) const = default;
  };
  struct Hotkey {
    // Has no default initialiser, so set it whenever a Hotkey is built.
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
    bool operator==(const Done&) const = default;
  };

  using Value = std::variant<RaiseWindow, MaximizeWindow, MinimizeWindow, SnapWindow, MoveMouse, Click, DoubleClick,
                             TripleClick, Drag, Scroll, TypeText, KeyChord, Hotkey, HoldKey, Wait, Done>;
  // Equality compares the alternative first, then its payload. A default-constructed action holds
  // the first alternative, RaiseWindow, so moving another type to the front changes that.
  Value value;

  bool operator==(const AgentAction&) const = default;
};

}  // namespace orvane
