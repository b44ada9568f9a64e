#include "OrvaneKit/Diagnostics/TraceMarkPainter.h"

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

using test::pixelAt;
using test::RGBA;
using test::solidImage;

// Red at 90 % over opaque blue.
constexpr RGBA markedBlue{230, 0, 25, 255};
constexpr RGBA blue{0, 0, 255, 255};

TEST(TraceMarkPainter, StrokeAndRingGrowWithTheImageWidth) {
  struct Row {
    int width;
    double line;
    double radius;
  };
  for (const Row& row :
       {Row{1600, 4, 20}, Row{200, 2, 8}, Row{800, 2, 10}, Row{4000, 10, 50}, Row{0, 2, 8}}) {
    EXPECT_DOUBLE_EQ(TraceMarkPainter::lineWidth(row.width), row.line) << row.width;
    EXPECT_DOUBLE_EQ(TraceMarkPainter::ringRadius(row.width), row.radius) << row.width;
  }
}

TEST(TraceMarkPainter, DrawsAFullCrosshairThroughThePoint) {
  auto image = solidImage(200, 100, 0, 0, 255);
  const Point mark{50, 40};
  TraceMarkPainter::draw(image, std::span(&mark, 1));

  // The 2-pixel lines cover rows 39-40 and columns 49-50 from edge to edge.
  for (const auto& [x, y] : {std::pair{50, 40}, {0, 40}, {199, 39}, {150, 40}, {50, 0}, {49, 99}, {50, 70}}) {
    EXPECT_EQ(pixelAt(image, x, y), markedBlue) << x << "," << y;
  }
  // Where the lines cross the pixel is painted once, not twice.
  EXPECT_EQ(pixelAt(image, 50, 40), pixelAt(image, 150, 40));
  for (const auto& [x, y] : {std::pair{150, 41}, {150, 38}, {51, 90}, {48, 90}, {150, 90}}) {
    EXPECT_EQ(pixelAt(image, x, y), blue) << x << "," << y;
  }
}

TEST(TraceMarkPainter, DrawsARingAroundThePoint) {
  auto image = solidImage(200, 100, 0, 0, 255);
  const Point mark{50, 40};
  TraceMarkPainter::draw(image, std::span(&mark, 1));

  // Radius 8 at 45 degrees: pixel (55, 34) lies on the ring, away from the lines.
  EXPECT_EQ(pixelAt(image, 55, 34), markedBlue);
  EXPECT_EQ(pixelAt(image, 44, 45), markedBlue);
  // Inside and outside the ring the image is untouched.
  EXPECT_EQ(pixelAt(image, 53, 37), blue);
  EXPECT_EQ(pixelAt(image, 60, 28), blue);
}

TEST(TraceMarkPainter, EdgesBetweenPixelsAreBlendedByCoverage) {
  auto image = solidImage(200, 100, 0, 0, 255);
  const Point mark{50.5, 40.5};
  TraceMarkPainter::draw(image, std::span(&mark, 1));
  // The line spans y 39.5…41.5: row 40 whole, rows 39 and 41 half.
  EXPECT_EQ(pixelAt(image, 150, 40), markedBlue);
  EXPECT_EQ(pixelAt(image, 150, 39), (RGBA{115, 0, 140, 255}));
  EXPECT_EQ(pixelAt(image, 150, 41), (RGBA{115, 0, 140, 255}));
}

TEST(TraceMarkPainter, MarksATransparentImageWithTheMarkAlpha) {
  auto image = solidImage(40, 40, 0, 0, 0, 0);
  const Point mark{20, 20};
  TraceMarkPainter::draw(image, std::span(&mark, 1));
  EXPECT_EQ(pixelAt(image, 20, 20), (RGBA{255, 0, 0, 230}));
  EXPECT_EQ(pixelAt(image, 5, 5), (RGBA{0, 0, 0, 0}));
}

TEST(TraceMarkPainter, EveryMarkIsDrawnAndUnusablePointsAreSkipped) {
  auto image = solidImage(100, 100, 0, 0, 255);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Point> marks = {{10, 10}, {nan, 50}, {80, 80}, {1e300, -1e300}};
  TraceMarkPainter::draw(image, marks);
  EXPECT_EQ(pixelAt(image, 10, 10), markedBlue);
  EXPECT_EQ(pixelAt(image, 80, 80), markedBlue);
  EXPECT_EQ(pixelAt(image, 95, 10), markedBlue);  // first mark's horizontal line
  EXPECT_EQ(pixelAt(image, 50, 50), blue);        // the NaN mark drew nothing
  EXPECT_EQ(pixelAt(image, 50, 30), blue);
}

TEST(TraceMarkPainter, LeavesAMalformedImageAlone) {
  RGBAImage image{10, 10, std::vector<std::uint8_t>(12, 7)};
  const Point mark{1, 1};
  TraceMarkPainter::draw(image, std::span(&mark, 1));
  EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(12, 7));
}

}  // namespace
}  // namespace orvane
