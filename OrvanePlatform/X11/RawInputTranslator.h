#pragma once

#include <cstdint>
#include <optional>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Input/InputEvent.h"
#include "OrvanePlatform/Input/X11KeyCodes.h"
#include "OrvanePlatform/X11/ModifierTracker.h"

namespace orvane {

// Where the pointer is and which core buttons are held, as the core
// protocol's key-button mask has them (the bits below).
struct PointerState {
  static constexpr unsigned int leftButton = 1u << 8;    // Button1Mask
  static constexpr unsigned int middleButton = 1u << 9;  // Button2Mask
  static constexpr unsigned int rightButton = 1u << 10;  // Button3Mask

  Point at;
  unsigned int buttons = 0;
};

// One input event, reduced to what the translation needs: a raw XInput2
// event, or the root window's own copy of a pointer move, which carries where
// the pointer went.
struct RawInput {
  enum class Type { keyPress, keyRelease, buttonPress, motion };
  Type type = Type::motion;
  // The keycode of a key event, the button number of a button press.
  std::uint32_t detail = 0;
  // Where the pointer is, when the event says so; else it is asked for.
  std::optional<PointerState> pointer = std::nullopt;
};

// Turns raw events into the input events a tap hands on, keeping the modifier
// state. Raw events carry no position, so the pointer is asked for (through
// `pointer`, a callable returning PointerState) only for events that report
// one, and for a pointer move only when `positionNeeded` and the move does not
// carry its position: otherwise the move carries the last pointer state
// known, which may be old. Modifier keys are tracked whatever the kinds,
// since key events carry the held set too.
class RawInputTranslator {
 public:
  explicit RawInputTranslator(EventKinds kinds) : kinds_(kinds) {}

  ModifierTracker& modifiers() { return tracker_; }
  const ModifierTracker& modifiers() const { return tracker_; }

  template <class PointerQuery>
  std::optional<InputEvent> translate(const RawInput& raw, PointerQuery&& pointer, bool positionNeeded = true);

  // The pointer state asked for last; what a move carries while positions are
  // not needed.
  const PointerState& lastPointer() const { return lastPointer_; }
  void notePointer(const PointerState& state) { lastPointer_ = state; }

 private:
  template <class PointerQuery>
  const PointerState& fresh(PointerQuery& pointer) {
    lastPointer_ = pointer();
    return lastPointer_;
  }

  EventKinds kinds_;
  ModifierTracker tracker_;
  PointerState lastPointer_;
};

template <class PointerQuery>
std::optional<InputEvent> RawInputTranslator::translate(const RawInput& raw, PointerQuery&& pointer,
                                                       bool positionNeeded) {
  switch (raw.type) {
    case RawInput::Type::keyPress:
    case RawInput::Type::keyRelease: {
      if (raw.detail > 255) return std::nullopt;
      const auto keycode = static_cast<std::uint8_t>(raw.detail);
      const bool down = raw.type == RawInput::Type::keyPress;
      // A modifier key makes a modifier change, never a key event.
      if (tracker_.role(keycode) != ModifierRole::none) {
        const bool changed = down ? tracker_.press(keycode) : tracker_.release(keycode);
        if (!changed || !kinds_.contains(EventKinds::flags)) return std::nullopt;
        return InputEvent::modifiersChanged(tracker_.modifiers(), fresh(pointer).at);
      }
      if (!kinds_.contains(EventKinds::keys)) return std::nullopt;
      const auto key = macKeyCode(keycode);
      if (!key) return std::nullopt;
      return down ? InputEvent::keyDown(*key, tracker_.modifiers()) : InputEvent::keyUp(*key, tracker_.modifiers());
    }
    case RawInput::Type::buttonPress: {
      // Buttons 4 to 7 are the wheel's steps, not clicks.
      if (!kinds_.contains(EventKinds::clicks) || raw.detail == 0 || (raw.detail >= 4 && raw.detail <= 7)) {
        return std::nullopt;
      }
      return InputEvent::mouseDown(fresh(pointer).at);
    }
    case RawInput::Type::motion: {
      if (!kinds_.contains(EventKinds::mouse)) return std::nullopt;
      if (raw.pointer) lastPointer_ = *raw.pointer;
      const PointerState& state = raw.pointer || !positionNeeded ? lastPointer_ : fresh(pointer);
      // Dragging with the middle button alone is not listened to.
      constexpr unsigned leftOrRight = PointerState::leftButton | PointerState::rightButton;
      if ((state.buttons & PointerState::middleButton) && !(state.buttons & leftOrRight)) return std::nullopt;
      return InputEvent::mouseMoved(state.at);
    }
  }
  return std::nullopt;
}

}  // namespace orvane
