#include <gtest/gtest.h>

#include "OrvanePlatform/Wayland/Screencopy/ScreencopyGeometry.h"

namespace orvane {
namespace {

TEST(ScreencopyGeometry, CropsTheFrameToTheOutputShowingMostOfIt) {
  // Two outputs side by side, the right one lower.
  const std::vector<Rect> outputs = {Rect(0, 0, 1440, 900), Rect(1440, 100, 1280, 1024)};
  struct Case {
    const char* name;
    Rect frame;
    std::optional<ScreencopyCrop> crop;
  };
  const Case cases[] = {
      {"inside the first", Rect(100, 200, 300, 400), ScreencopyCrop{0, 100, 200, 300, 400, Rect(100, 200, 300, 400)}},
      {"past the first's right edge", Rect(1300, 50, 200, 100),
       // 140 wide on the first, 60 × 50 on the second: the first wins.
       ScreencopyCrop{0, 1300, 50, 140, 100, Rect(1300, 50, 140, 100)}},
      {"mostly on the second", Rect(1400, 500, 400, 100),
       ScreencopyCrop{1, 0, 400, 360, 100, Rect(1440, 500, 360, 100)}},
      {"fractional points round outwards", Rect(10.5, 20.25, 99.5, 50.5),
       ScreencopyCrop{0, 10, 20, 100, 51, Rect(10, 20, 100, 51)}},
      {"above every output", Rect(0, -500, 100, 100), std::nullopt},
      {"an empty frame", Rect(10, 10, 0, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cropFor(c.frame, outputs), c.crop) << c.name;
  }
}

TEST(ScreencopyGeometry, RegionsInImagePixelsFollowTheImageScale) {
  // A 200 × 100 point region read at scale 2.
  const Rect shown(100, 100, 200, 100);
  EXPECT_EQ(pixelRegion(Rect(102, 125, 196, 75), shown, 400, 200), (CapturedImage::Region{4, 50, 392, 150}));
  // Cut to the image; outside it, nothing.
  EXPECT_EQ(pixelRegion(Rect(250, 50, 100, 100), shown, 400, 200), (CapturedImage::Region{300, 0, 100, 100}));
  EXPECT_EQ(pixelRegion(Rect(0, 0, 50, 50), shown, 400, 200), std::nullopt);
}

TEST(ScreencopyGeometry, CoverageCountsOverlappingCoversOnce) {
  const Rect frame(0, 0, 100, 100);
  EXPECT_DOUBLE_EQ(coverageOf(frame, frame, {}), 1.0);
  // Half the frame off screen.
  EXPECT_DOUBLE_EQ(coverageOf(frame, Rect(0, 0, 50, 100), {}), 0.5);
  // Two covers overlapping in a 10 × 10 square: 40 × 40 + 40 × 40 - 100.
  const std::vector<Rect> covers = {Rect(0, 0, 40, 40), Rect(30, 30, 40, 40)};
  EXPECT_DOUBLE_EQ(unionArea(covers, frame), 3100);
  EXPECT_DOUBLE_EQ(coverageOf(frame, frame, covers), (10000 - 3100) / 10000.0);
  // A cover beyond what is shown takes nothing more.
  EXPECT_DOUBLE_EQ(coverageOf(frame, Rect(0, 0, 50, 100), std::vector<Rect>{Rect(60, 0, 40, 100)}), 0.5);
  EXPECT_DOUBLE_EQ(captureFactor(0.5, 1), 1.0);
  EXPECT_DOUBLE_EQ(captureFactor(0.5, 2), 0.5);
  EXPECT_DOUBLE_EQ(captureFactor(0.25, 1), 0.5);
}

TEST(ScreencopyGeometry, PixelsBecomeOpaqueRGBAAndAverageDown) {
  // Two rows of two bgrx pixels with a padded stride and a junk fourth byte.
  const std::uint8_t bgrx[] = {
      0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00, 0xEE, 0xEE, 0xEE, 0xEE,
      0x70, 0x80, 0x90, 0x00, 0xA0, 0xB0, 0xC0, 0x00, 0xEE, 0xEE, 0xEE, 0xEE,
  };
  const PixelRows rows{bgrx, 2, 2, 12, PixelOrder::bgrx};
  const RGBAImage upright = toRGBA(rows, false);
  EXPECT_EQ(upright.pixels, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0xFF,
                                                        0x90, 0x80, 0x70, 0xFF, 0xC0, 0xB0, 0xA0, 0xFF}));
  const RGBAImage flipped = toRGBA(rows, true);
  EXPECT_EQ(flipped.pixels[0], 0x90);  // the last row first
  const RGBAImage one = downscaled(upright, 1, 1);
  ASSERT_EQ(one.pixels.size(), 4u);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{0x78, 0x68, 0x58, 0xFF}));
  EXPECT_EQ(downscaled(upright, 4, 4), upright);  // never scaled up

  RGBAImage painted = upright;
  fillGrey(painted, {1, 0, 5, 1}, 0x80);  // cut to the image
  EXPECT_EQ(painted.pixels[4], 0x80);
  EXPECT_EQ(painted.pixels[0], 0x30);
  EXPECT_EQ(painted.pixels[8], 0x90);
}

TEST(ScreencopyGeometry, HalvingTheRowsMatchesTheGeneralAverage) {
  // A 5 × 4 bgrx image of varied bytes (the odd column is dropped), read
  // upright and flipped.
  std::vector<std::uint8_t> bytes(5 * 4 * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 % 251);
  const PixelRows rows{bytes.data(), 5, 4, 20, PixelOrder::bgrx};
  for (bool flipped : {false, true}) {
    SCOPED_TRACE(flipped ? "flipped" : "upright");
    RGBAImage even = toRGBA(rows, flipped);
    // The general path on the same four columns.
    RGBAImage cut;
    cut.width = 4;
    cut.height = 4;
    for (int y = 0; y < 4; ++y) {
      cut.pixels.insert(cut.pixels.end(), even.pixels.begin() + even.offset(0, y), even.pixels.begin() + even.offset(4, y));
    }
    EXPECT_EQ(halved(rows, flipped), downscaled(cut, 2, 2));
  }
}

}  // namespace
}  // namespace orvane
