/*
 * Turns action values into audit text, event type numbers, X button numbers and pixel positions.
 * The labels and notes share one coordinate formatter, so they write the same point with the same
 * digits. The functions keep no state and can be called in any order.
 */
#include "OrvaneKit/Agent/ActionNotes.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace orvane {

ActionNotes::MouseEventTypes ActionNotes::eventTypes(MouseButton button) {
  switch (button) {
    case MouseButton::left: return {1, 2, 6};
    case MouseButton::right: return {3, 4, 7};
    case MouseButton::middle: return {25, 26, 27};
  }
  // Reached only by a value outside the three enumerators; it is treated as the left button.
  return {1, 2, 6};
}

std::string ActionNotes::coordinate(double value) {
  // 2^63 is the first double outside the range; the lower end is exact.
  constexpr double limit = 9223372036854775808.0;
  // Converting a double outside the 64-bit range to an integer is undefined, so the check must
  // precede the cast. 640.9 becomes "640" and -0.5 becomes "0".
  if (std::isfinite(value) && value >= -limit && value < limit) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return fmt::format("{}", value);
}

std::string ActionNotes::point(Point p) { return "(" + coordinate(p.x) + ", " + coordinate(p.y) + ")"; }

// Labels truncate while pixel() rounds: x = 640.7 reads 640 here but gives pixel 641.
std::string ActionNotes::mouseLabel(int eventType, Point p) {
  return "mouse " + std::to_string(eventType) + " @" + coordinate(p.x) + "," + coordinate(p.y);
}

std::string ActionNotes::keyLabel(KeyCode key, bool down) {
  return "key " + std::to_string(key.rawValue) + (down ? " down" : " up");
}

std::string ActionNotes::charName(std::string_view character) {
  return character == " " ? std::string("char ' ' (space)") : "char '" + std::string(character) + "'";
}

std::string ActionNotes::charLabel(std::string_view character, bool down) {
  return charName(character) + (down ? " down" : " up");
}

std::string ActionNotes::scrollLabel(ScrollDirection direction) { return "scroll " + std::string(toString(direction)); }

std::string_view ActionNotes::buttonName(MouseButton button) { return toString(button); }

unsigned ActionNotes::xButton(MouseButton button) {
  switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
}

unsigned ActionNotes::xWheelButton(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up: return 4;
    case ScrollDirection::down: return 5;
    case ScrollDirection::left: return 6;
    case ScrollDirection::right: return 7;
  }
  return 5;
}

// Zero and negative amounts still scroll one click; 500 becomes 50.
std::int64_t ActionNotes::scrollClicks(std::int64_t amount) { return std::clamp<std::int64_t>(amount, 1, 50); }

std::array<Point, 6> ActionNotes::dragPoints(Point from, Point to) {
  std::array<Point, 6> points;
  for (int i = 0; i < 6; ++i) {
    const double t = std::fma(double(i), 0.2, 0.0);
    // From x = 100 to x = 200, i = 1 gives 120 and i = 5 gives 200, so both ends are among the six
    // points.
    points[i] = Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
  }
  return points;
}

int ActionNotes::pixel(double value) {
  // Must come first: clamping leaves NaN as it is, and casting NaN to int is undefined. Infinities
  // need no such test, as the clamp brings them to the range ends.
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), -32768.0, 32767.0));
}

}  // namespace orvane
