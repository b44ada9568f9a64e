#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Input/KeyCode.h"

namespace orvane {

// The texts and numbers of the live action executor that need no display: the
// notes of its results, the labels of the events it posts (the audit log's
// "posted" column), scroll amounts, drag points and the rounding of desktop
// points to pixels.
//
// Labels keep the event type numbers of the agent's stored audit vocabulary
// (mouse moved 5; left down 1, up 2, dragged 6; right 3, 4, 7; other 25, 26,
// 27), whatever the desktop's own input events are called.
struct ActionNotes {
  // Event type numbers of the labels.
  static constexpr int mouseMoved = 5;
  struct MouseEventTypes {
    int down = 0;
    int up = 0;
    int dragged = 0;
    bool operator==(const MouseEventTypes&) const = default;
  };
  static MouseEventTypes eventTypes(MouseButton button);

  // A coordinate as notes and labels write it: truncated toward zero; a value
  // that is not finite or lies outside the 64-bit integer range as C++'s
  // shortest formatting writes it ("inf", "nan", "1e+300").
  static std::string coordinate(double value);
  // "(640, 360)".
  static std::string point(Point p);
  // "mouse 5 @640,360".
  static std::string mouseLabel(int eventType, Point p);
  // "key 36 down", "key 36 up".
  static std::string keyLabel(KeyCode key, bool down);
  // "char 'a' down"; the space reads "char ' ' (space) down".
  static std::string charLabel(std::string_view character, bool down);
  // The same without the edge: "char 'a'", "char ' ' (space)".
  static std::string charName(std::string_view character);
  // "scroll down".
  static std::string scrollLabel(ScrollDirection direction);

  // "left", "right", "middle".
  static std::string_view buttonName(MouseButton button);
  // The X pointer button: left 1, middle 2, right 3.
  static unsigned xButton(MouseButton button);
  // The X wheel button: up 4, down 5, left 6, right 7.
  static unsigned xWheelButton(ScrollDirection direction);
  // Wheel clicks of a scroll: the amount clamped into 1…50.
  static std::int64_t scrollClicks(std::int64_t amount);

  // The six dragged points of a drag from a to b: t = 0, 0.2, …, 1, each t
  // computed as i × 0.2 in one rounding, the point a + (b − a) × t.
  static std::array<Point, 6> dragPoints(Point from, Point to);

  // A desktop coordinate as a pixel to post at: rounded to the nearest pixel
  // and saturated to the X protocol's 16-bit coordinate range; not a number
  // gives 0.
  static int pixel(double value);
};

}  // namespace orvane
