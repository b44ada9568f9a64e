#include "OrvanePlatform/Capture/CaptureImaging.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Halving averages each 2 × 2 block per channel, rounded, the fourth byte
// too; odd output widths take the last pixels one at a time. Whole, or in
// bands of rows run in any order (here the last band first), as the observer
// runs them on its threads.
TEST(CaptureImaging, HalfSizeIsTheRoundedMeanOfEachBlock) {
  const capture::Parallel backwards = [](int count, const std::function<void(int)>& job) {
    for (int i = count - 1; i >= 0; --i) job(i);
  };
  struct Case {
    int width, height;
    bool inBands;
  };
  for (const Case c : {Case{2, 6, false}, Case{10, 6, false}, Case{14, 6, false}, Case{34, 6, false},
                       Case{34, 6, true}, Case{14, 90, true}, Case{2, 2, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.inBands ? " in bands" : ""));
    const int width = c.width;
    QImage image(width, c.height, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = image.scanLine(y);
      for (int i = 0; i < width * 4; ++i) line[i] = std::uint8_t(i * 37 + y * 101 + (i % 3) * 200);
    }
    const int rows = c.height / 2;
    const QImage half = capture::scaledTo(image, width / 2, rows, c.inBands ? backwards : capture::Parallel{});
    ASSERT_EQ(half.size(), QSize(width / 2, rows));
    for (int y = 0; y < rows; ++y) {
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
