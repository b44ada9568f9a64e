#pragma once

#include <variant>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Input/KeyCode.h"
#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// One global input event as a tap hands it on. Points are in top-left global
// screen points, the space the window engine works in. Build one with the
// factories and read it with `std::visit`/`std::get_if` on `value`, or with the
// `as…` accessors.
struct InputEvent {
  // A modifier key went down or up; `modifiers` is the whole held set afterwards.
  struct ModifiersChanged {
    Modifier modifiers;
    Point at;
    bool operator==(const ModifiersChanged&) const = default;
  };
  // A left, right or other button went down.
  struct MouseDown {
    Point at;
    bool operator==(const MouseDown&) const = default;
  };
  // The pointer moved, with no button or with the left or right button held.
  struct MouseMoved {
    Point at;
    bool operator==(const MouseMoved&) const = default;
  };
  struct KeyDown {
    KeyCode key;
    Modifier modifiers;
    bool operator==(const KeyDown&) const = default;
  };
  struct KeyUp {
    KeyCode key;
    Modifier modifiers;
    bool operator==(const KeyUp&) const = default;
  };

  using Value = std::variant<ModifiersChanged, MouseDown, MouseMoved, KeyDown, KeyUp>;
  Value value;

  static InputEvent modifiersChanged(Modifier modifiers, Point at) { return {ModifiersChanged{modifiers, at}}; }
  static InputEvent mouseDown(Point at) { return {MouseDown{at}}; }
  static InputEvent mouseMoved(Point at) { return {MouseMoved{at}}; }
  static InputEvent keyDown(KeyCode key, Modifier modifiers) { return {KeyDown{key, modifiers}}; }
  static InputEvent keyUp(KeyCode key, Modifier modifiers) { return {KeyUp{key, modifiers}}; }

  const ModifiersChanged* asModifiersChanged() const { return std::get_if<ModifiersChanged>(&value); }
  const MouseDown* asMouseDown() const { return std::get_if<MouseDown>(&value); }
  const MouseMoved* asMouseMoved() const { return std::get_if<MouseMoved>(&value); }
  const KeyDown* asKeyDown() const { return std::get_if<KeyDown>(&value); }
  const KeyUp* asKeyUp() const { return std::get_if<KeyUp>(&value); }

  bool operator==(const InputEvent&) const = default;
};

}  // namespace orvane
