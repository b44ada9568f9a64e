/*
 * Checks that a screenshot region is snapped to whole pixels, clipped to the image and enlarged to
 * a given long side, and that the returned step maps source points to the matching points of the
 * cut-out. The tests generate a PNG whose colours encode pixel positions, crop it, and decode the
 * result to compare sizes and colours with what the step claims.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "OrvaneAgent/QImageRegionTiler.h"

namespace orvane {
namespace {

// A PNG whose pixel (x, y) has red = x % 256 and green = y % 256, so a cut-out
// shows which source pixels it came from.
std::vector<std::uint8_t> gradientPNG(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, 0));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The buffer has to be open for writing before the image can be saved into it.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// If decoding fails the image stays null with size 0 × 0, so the size checks fail instead of
// crashing.
QImage decoded(const std::vector<std::uint8_t>& png) {
  QImage image;
  image.loadFromData(png.data(), static_cast<int>(png.size()));
  return image;
}

TEST(QImageRegionTiler, SnapsAFractionalRegionOutwards) {
  // The near edges round down and the far edges round up. The right edge is 10.2 + 99.5 = 109.7,
  // which becomes 110, so the width is 110 - 10 = 100; the bottom 70.8 becomes 71, so the height
  // is 51.
  EXPECT_EQ(QImageRegionTiler::snappedRegion({10.2, 20.7, 99.5, 50.1}, {1920, 1080}), (Rect{10, 20, 100, 51}));
  // Beyond the right edge: clipped first. Wholly outside: nothing.
  EXPECT_EQ(QImageRegionTiler::snappedRegion({1900, 0, 100, 10}, {1920, 1080}), (Rect{1900, 0, 20, 10}));
  EXPECT_FALSE(QImageRegionTiler::snappedRegion({2000, 0, 100, 10}, {1920, 1080}));
  // A region with no width is refused even though it lies inside the image.
  EXPECT_FALSE(QImageRegionTiler::snappedRegion({10, 10, 0, 5}, {1920, 1080}));
}

TEST(QImageRegionTiler, QuadrantsScaleToTheLongSideWithTheCropStep) {
  QImageRegionTiler tiler;
  const auto png = gradientPNG(1920, 1080);

  const auto topLeft = tiler.crop(png, {0, 0, 960, 540}, 1920, {});
  ASSERT_TRUE(topLeft);
  EXPECT_EQ(topLeft->size, (Size{1920, 1080}));
  EXPECT_EQ(topLeft->step.scale, (PixelTransform::Vector{2, 2}));
  EXPECT_EQ(topLeft->step.offset, (Point{0, 0}));
  EXPECT_EQ(topLeft->step.label, "crop0,0");
  const QImage topLeftImage = decoded(topLeft->png);
  EXPECT_EQ(topLeftImage.size(), QSize(1920, 1080));

  // The offset is the negated origin after scaling: -960 × 2 = -1920 and -540 × 2 = -1080. Point
  // (1000, 600) thus maps to 2000 - 1920 = 80 and 1200 - 1080 = 120.
  const auto bottomRight = tiler.crop(png, {960, 540, 960, 540}, 1920, {});
  ASSERT_TRUE(bottomRight);
  EXPECT_EQ(bottomRight->step.offset, (Point{-1920, -1080}));
  EXPECT_EQ(bottomRight->step.label, "crop960,540");
  EXPECT_EQ(bottomRight->step.apply({1000, 600}), (Point{80, 120}));
  // The cut-out really holds the source pixels the step names: (80, 120)
  // shows source (1000, 600), red 1000 % 256 = 232, green 600 % 256 = 88.
  const QRgb pixel = decoded(bottomRight->png).pixel(81, 121);
  // The tolerance of 2 leaves room for smoothing, which may blend in neighbours whose values
  // differ by 1.
  EXPECT_NEAR(qRed(pixel), 232, 2);
  EXPECT_NEAR(qGreen(pixel), 88, 2);
}

TEST(QImageRegionTiler, TinyRegionsAndClippedRegions) {
  QImageRegionTiler tiler;
  const auto png = gradientPNG(200, 100);

  // The long side grows from 3 to 10, a scale of 10/3. The height 1 × 10/3 = 3.33 becomes 3 whole
  // pixels, while the step keeps the unrounded scale.
  const auto thin = tiler.crop(png, {5, 5, 3, 1}, 10, {});
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->size, (Size{10, 3}));
  EXPECT_DOUBLE_EQ(thin->step.scale.dx, 10.0 / 3.0);
  EXPECT_EQ(decoded(thin->png).size(), QSize(10, 3));

  const auto clipped = tiler.crop(png, {150, 50, 100, 100}, 100, {});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->size, (Size{100, 100}));  // 50 × 50 after clipping, doubled
  EXPECT_EQ(clipped->step.label, "crop150,50");

  EXPECT_FALSE(tiler.crop(png, {300, 0, 10, 10}, 100, {}));
}

TEST(QImageRegionTiler, RefusesWhatIsNotAnImageOrABadLength) {
  QImageRegionTiler tiler;
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(tiler.crop(text, {0, 0, 10, 10}, 100, {}));
  EXPECT_FALSE(tiler.crop({}, {0, 0, 10, 10}, 100, {}));
  const auto png = gradientPNG(20, 20);
  // A target length of 0 or infinity gives no usable scale, so it is refused even for a valid
  // image.
  EXPECT_FALSE(tiler.crop(png, {0, 0, 10, 10}, 0, {}));
  EXPECT_FALSE(tiler.crop(png, {0, 0, 10, 10}, std::numeric_limits<double>::infinity(), {}));
}

}  // namespace
}  // namespace orvane
