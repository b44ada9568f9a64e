/*
 * Pins the helpers that turn action parameters into log labels, pixel values and X button numbers.
 * Text keeps odd coordinates visible, while pixel values are forced into a fixed range.
 */
#include "OrvaneKit/Agent/ActionNotes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Fractions are cut toward zero, so -0.7 prints as "0" without a sign. Values that fit a signed
// 64-bit integer print in full: -2^63 does, 2^63 does not and falls back to floating-point
// notation.
TEST(ActionNotes, CoordinatesTruncateAndNeverFail) {
  const std::pair<double, const char*> cases[] = {
      {640.9, "640"},   {-0.7, "0"},       {-12.9, "-12"},          {0, "0"},
      {1e18, "1000000000000000000"},       {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9.223372036854776e+18"},             {1e300, "1e+300"},
      {inf, "inf"},     {-inf, "-inf"},    {std::nan(""), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(ActionNotes::coordinate(value), text) << value;
  EXPECT_EQ(ActionNotes::point({640.9, 360.1}), "(640, 360)");
  EXPECT_EQ(ActionNotes::mouseLabel(5, {640.7, 360.2}), "mouse 5 @640,360");
  EXPECT_EQ(ActionNotes::mouseLabel(1, {inf, -3.5}), "mouse 1 @inf,-3");
}

// Halves round away from zero, and the result is clamped to 16 bits. NaN has no nearest pixel and
// becomes 0.
TEST(ActionNotes, PixelsRoundAndSaturate) {
  const std::pair<double, int> cases[] = {
      {640.5, 641}, {640.49, 640}, {-0.5, -1}, {1e9, 32767}, {-1e9, -32768}, {inf, 32767}, {-inf, -32768},
      {std::nan(""), 0},
  };
  for (const auto& [value, pixel] : cases) EXPECT_EQ(ActionNotes::pixel(value), pixel) << value;
}

TEST(ActionNotes, LabelsButtonsAndScrolls) {
  EXPECT_EQ(ActionNotes::keyLabel(KeyCode(36), true), "key 36 down");
  EXPECT_EQ(ActionNotes::keyLabel(KeyCode(36), false), "key 36 up");
  EXPECT_EQ(ActionNotes::charLabel("h", true), "char 'h' down");
  EXPECT_EQ(ActionNotes::charLabel(" ", true), "char ' ' (space) down");
  EXPECT_EQ(ActionNotes::charLabel(" ", false), "char ' ' (space) up");
  EXPECT_EQ(ActionNotes::scrollLabel(ScrollDirection::left), "scroll left");
  EXPECT_EQ(ActionNotes::eventTypes(MouseButton::middle), (ActionNotes::MouseEventTypes{25, 26, 27}));
  EXPECT_EQ(ActionNotes::eventTypes(MouseButton::right), (ActionNotes::MouseEventTypes{3, 4, 7}));
  EXPECT_EQ(ActionNotes::xButton(MouseButton::left), 1u);
  EXPECT_EQ(ActionNotes::xButton(MouseButton::middle), 2u);
  EXPECT_EQ(ActionNotes::xButton(MouseButton::right), 3u);
  EXPECT_EQ(ActionNotes::xWheelButton(ScrollDirection::up), 4u);
  EXPECT_EQ(ActionNotes::xWheelButton(ScrollDirection::right), 7u);
  // Clicks are clamped to 1 through 50, so zero and negative amounts still scroll once.
  for (auto [amount, clicks] : {std::pair<std::int64_t, std::int64_t>{-3, 1}, {0, 1}, {1, 1}, {50, 50}, {500, 50}}) {
    EXPECT_EQ(ActionNotes::scrollClicks(amount), clicks) << amount;
  }
}

// The comparison is exact, so the order of the arithmetic matters: 3 × 0.2 gives
// 0.6000000000000001 and hence 60.00000000000001, where 3 / 5 would land on 60.
TEST(ActionNotes, DragPointsStepByFifthsInOneRounding) {
  const auto points = ActionNotes::dragPoints({0, 0}, {100, 50});
  const std::array<Point, 6> expected = {
      Point{0, 0}, Point{20, 10}, Point{40, 20}, Point{60.00000000000001, 30.000000000000004}, Point{80, 40},
      Point{100, 50}};
  EXPECT_EQ(points, expected);
}

}  // namespace
}  // namespace orvane
