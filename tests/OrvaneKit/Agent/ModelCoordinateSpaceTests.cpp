#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

using Space = ModelCoordinateSpace;

TEST(ModelCoordinateSpace, MapsModelPointsToImagePixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    Space space;
    Point model;
    Size image;
    Point expected;
  };
  const Row rows[] = {
      {"a 0…1000 grid", Space::downsampledPixels({1000, 1000}), {500, 500}, {3024, 1964}, {1512, 982}},
      {"grid corner", Space::downsampledPixels({1000, 1000}), {1000, 1000}, {3024, 1964}, {3024, 1964}},
      {"fractions", Space::normalizedUnit(), {0.5, 0.5}, {3024, 1964}, {1512, 982}},
      {"pixels stay", Space::imagePixels(), {12.5, -3}, {3024, 1964}, {12.5, -3}},
      {"empty grid keeps the point", Space::downsampledPixels({0, 0}), {7, 9}, {3024, 1964}, {7, 9}},
      {"one unusable side", Space::downsampledPixels({-5, 982}), {7, 491}, {3024, 1964}, {7, 982}},
      {"NaN side", Space::downsampledPixels({nan, 1000}), {7, 500}, {3024, 1964}, {7, 982}},
      {"fractions beyond the image are not clamped",
       Space::normalizedUnit(),
       {1.5, -0.5},
       {100, 10},
       {150, -5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Point p = row.space.toImagePixels(row.model, row.image);
    EXPECT_DOUBLE_EQ(p.x, row.expected.x);
    EXPECT_DOUBLE_EQ(p.y, row.expected.y);
  }
}

TEST(ModelCoordinateSpace, EqualityComparesTheGridOnlyWhenThereIsOne) {
  EXPECT_EQ(Space::downsampledPixels({1000, 1000}), Space::downsampledPixels({1000, 1000}));
  EXPECT_NE(Space::downsampledPixels({1000, 1000}), Space::downsampledPixels({1000, 999}));
  EXPECT_NE(Space::downsampledPixels({0, 0}), Space::imagePixels());
  EXPECT_NE(Space::imagePixels(), Space::normalizedUnit());
  // A stray grid on a case without one plays no part.
  EXPECT_EQ((Space{Space::Kind::imagePixels, {3, 4}}), Space::imagePixels());
}

}  // namespace
}  // namespace orvane
