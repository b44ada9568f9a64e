/*
 * Checks how a picture is reduced before it reaches the model and which frame size the model's
 * boxes then refer to. Pictures are built in memory as PNGs, passed through prepare, and judged by
 * the returned size, the size in the PNG header and, for the averaging test, the decoded pixels.
 * No detection library is involved.
 */
#include "OrvaneLocateAnything/LocateAnythingImage.h"

#include <gtest/gtest.h>

#include "OrvanePlatform/Image/LibpngImageCodec.h"

namespace orvane {
namespace {

// Every byte starts at 255, which is opaque white. Stripes blacken the even columns but leave
// alpha alone.
std::vector<std::uint8_t> png(int width, int height, bool stripes = false) {
  RGBAImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255);
  if (stripes) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; x += 2) {
        std::uint8_t* p = &image.pixels[image.offset(x, y)];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  return *LibpngImageCodec().encode(image);
}

TEST(LocateAnythingImage, Preparation) {
  struct Row {
    int width, height;
    double scale, threshold, cap;
    Size prepared, frame;
    bool unchanged;
  };
  // The frame rounds each side up to a multiple of 28: 801 x 450 becomes 29 * 28 = 812 by 17 * 28
  // = 476. A width of exactly 1600 is still within the threshold, while 1601 is halved to 800.5
  // and rounded to 801.
  const Row rows[] = {
      {1600, 900, 0.5, 1600, 1536, {1600, 900}, {1624, 924}, true},
      {1601, 900, 0.5, 1600, 1536, {801, 450}, {812, 476}, false},
      {3024, 1964, 0.5, 1600, 1536, {1512, 982}, {1512, 1008}, false},
      {3024, 1964, 1, 1600, 4000, {3024, 1964}, {2800, 1820}, true},
      {10, 10, 0.5, 1600, 1536, {10, 10}, {28, 28}, true},
      // Scale 1 but over the cap: reduced to the cap.
      {2000, 1000, 1, 1600, 1536, {1536, 768}, {1540, 784}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    const auto bytes = png(row.width, row.height);
    const auto prepared = LocateAnythingImage::prepare(bytes, row.scale, row.threshold, row.cap);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->size, row.prepared);
    // Unchanged means the very same bytes, not merely the same dimensions, so re-encoding would
    // fail here.
    EXPECT_EQ(prepared->bytes == bytes, row.unchanged);
    EXPECT_EQ(LocateAnythingImage::headerSize(prepared->bytes), row.prepared);
    EXPECT_EQ(LocateAnythingImage::modelInputFrame(prepared->size), row.frame);
  }
}

TEST(LocateAnythingImage, Failures) {
  EXPECT_EQ(LocateAnythingImage::prepare({}, 0.5, 1600, 1536).error(), "empty image buffer");
  const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(LocateAnythingImage::prepare(text, 0.5, 1600, 1536).error(), "could not decode image buffer");
  // A PNG signature followed by a header of width 0.
  std::vector<std::uint8_t> zero{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0,    0,   0,   0,   0,    0,    0,    10,   8, 6, 0, 0,  0,   0, 0, 0, 0, 0};
  EXPECT_EQ(LocateAnythingImage::prepare(zero, 0.5, 1600, 1536).error(), "could not read image dimensions");
}

TEST(LocateAnythingImage, DownscaleAveragesAreas) {
  // One-pixel black and white columns: averaging gives grey, picking pixels would not.
  const auto bytes = png(3200, 100, true);
  // Half of 3200 is 1600, over the cap, so the width becomes 1536 and the height 100 * 1536 / 3200
  // = 48. Each output pixel covers about 2.08 columns, so its average stays near 127.5.
  const auto prepared = LocateAnythingImage::prepare(bytes, 0.5, 1600, 1536);
  ASSERT_TRUE(prepared);
  const auto image = LibpngImageCodec().decode(prepared->bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1536);
  EXPECT_EQ(image->height, 48);
  double sum = 0;
  int outliers = 0;
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    sum += image->pixels[i];
    if (image->pixels[i] < 80 || image->pixels[i] > 175) ++outliers;
    EXPECT_EQ(image->pixels[i + 3], 255);
  }
  EXPECT_NEAR(sum / (image->pixels.size() / 4), 127.5, 4);
  EXPECT_EQ(outliers, 0);
}

}  // namespace
}  // namespace orvane
