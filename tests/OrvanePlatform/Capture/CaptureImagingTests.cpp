#include "OrvanePlatform/Capture/CaptureImaging.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Halving averages each 2 × 2 block per channel, rounded, the fourth byte
// too; odd output widths take the last pixels one at a time.
TEST(CaptureImaging, HalfSizeIsTheRoundedMeanOfEachBlock) {
  for (const int width : {2, 10, 14, 34}) {
    QImage image(width, 6, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = image.scanLine(y);
      for (int i = 0; i < width * 4; ++i) line[i] = std::uint8_t(i * 37 + y * 101 + (i % 3) * 200);
    }
    const QImage half = capture::scaledTo(image, width / 2, 3);
    ASSERT_EQ(half.size(), QSize(width / 2, 3));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        for (int c = 0; c < 4; ++c) {
          const auto at = [&](int sx, int sy) { return unsigned(image.constScanLine(sy)[sx * 4 + c]); };
          const unsigned mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                 at(2 * x + 1, 2 * y + 1) + 2) / 4;
          ASSERT_EQ(half.constScanLine(y)[x * 4 + c], mean) << width << " " << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane
