/*
 * Checks rectangle arithmetic where sizes are negative, zero or missing altogether. The null
 * rectangle stands for no place at all, while a rectangle of zero size still has a position, and
 * intersection and union must keep the two apart.
 */
#include "OrvaneKit/Geometry/Rect.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/GeometryPrinting.h"

namespace orvane {
namespace {

TEST(Rect, StandardizedMirrorsNegativeSizes) {
  // A negative size reaches back from the origin: 10 - 4 = 6 and 20 - 6 = 14 become the new
  // origin, and the sizes turn positive.
  EXPECT_EQ(Rect(10, 20, -4, -6).standardized(), Rect(6, 14, 4, 6));
  EXPECT_EQ(Rect(1, 2, 3, 4).standardized(), Rect(1, 2, 3, 4));
  EXPECT_TRUE(Rect::null().standardized().isNull());
}

TEST(Rect, NullReadsAsNoSize) {
  const Rect null = Rect::null();
  EXPECT_TRUE(null.isNull());
  EXPECT_EQ(null.width(), 0);
  EXPECT_EQ(null.height(), 0);
  EXPECT_EQ(null.area(), 0);
  // Zero size at the origin has the same width and height as null, so null cannot be detected by
  // size.
  EXPECT_FALSE(Rect(0, 0, 0, 0).isNull());
}

TEST(Rect, IntersectionTellsApartFromTouching) {
  struct Row {
    std::string name;
    Rect a, b;
    bool null;
    Rect expected;
  };
  // Touching rectangles give a result with zero width or height that is not null; a gap of 0.5 is
  // enough for null. The expected value is left empty in the null rows because it is not compared
  // there.
  const Row rows[] = {
      {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, false, {5, 5, 5, 5}},
      {"contained", {0, 0, 10, 10}, {2, 3, 4, 5}, false, {2, 3, 4, 5}},
      {"mirrored input", {10, 10, -10, -10}, {5, 5, 10, 10}, false, {5, 5, 5, 5}},
      {"shared vertical edge", {0, 0, 10, 10}, {10, 0, 10, 10}, false, {10, 0, 0, 10}},
      {"shared horizontal edge", {0, 0, 10, 10}, {2, 10, 4, 10}, false, {2, 10, 4, 0}},
      {"shared corner", {0, 0, 10, 10}, {10, 10, 5, 5}, false, {10, 10, 0, 0}},
      {"apart horizontally", {0, 0, 10, 10}, {10.5, 0, 10, 10}, true, {}},
      {"apart vertically", {0, 0, 10, 10}, {0, -20, 10, 10}, true, {}},
      {"with null", {0, 0, 10, 10}, Rect::null(), true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Intersects in both orders, since the result must not depend on which operand comes first.
    const Rect forward = row.a.intersection(row.b);
    const Rect backward = row.b.intersection(row.a);
    EXPECT_EQ(forward.isNull(), row.null);
    EXPECT_EQ(backward.isNull(), row.null);
    if (!row.null) {
      EXPECT_EQ(forward, row.expected);
      EXPECT_EQ(backward, row.expected);
    }
  }
}

TEST(Rect, UnionSkipsNullButNotZeroArea) {
  // The union spans x from 0 to 25 and y from -5 to 10, which gives a height of 15.
  EXPECT_EQ(Rect(0, 0, 10, 10).unionWith({20, -5, 5, 5}), Rect(0, -5, 25, 15));
  EXPECT_EQ(Rect(0, 0, 10, 10).unionWith(Rect::null()), Rect(0, 0, 10, 10));
  // The other operand comes back standardized: 4 - 2 = 2 for the origin, with positive sizes.
  EXPECT_EQ(Rect::null().unionWith({4, 4, -2, -2}), Rect(2, 2, 2, 2));
  EXPECT_TRUE(Rect::null().unionWith(Rect::null()).isNull());
  // A point-sized rectangle is still somewhere.
  EXPECT_EQ(Rect(0, 0, 10, 10).unionWith({30, 30, 0, 0}), Rect(0, 0, 30, 30));
}

}  // namespace
}  // namespace orvane
