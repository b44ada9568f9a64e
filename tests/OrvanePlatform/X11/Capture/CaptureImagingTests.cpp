#include "OrvanePlatform/X11/Capture/CaptureImaging.h"

#include <QPainter>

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

// The fill that covers excluded windows writes what a painter clipped to the
// same region writes, and nothing else: every pixel of the region, none
// outside it or past the image, whatever the fourth byte held before. A
// region with holes (a window over the excluded one) or in several parts,
// partly or wholly outside the image, and rows with padding after them.
TEST(CaptureImaging, FillingARegionSetsExactlyItsPixels) {
  struct Case {
    const char* name;
    QRegion area;
    QImage::Format format;
    int bytesPerLine;  // 0: the image's own
  };
  const QRegion holed = QRegion(10, 5, 30, 20) - QRegion(15, 8, 6, 4);
  const Case cases[] = {
      {"a rectangle", QRegion(3, 2, 20, 7), QImage::Format_RGB32, 0},
      {"with a hole", holed, QImage::Format_RGB32, 0},
      {"two parts", QRegion(0, 0, 5, 5) + QRegion(40, 20, 8, 10), QImage::Format_RGB32, 0},
      {"past the edges", QRegion(-5, -3, 20, 12) + QRegion(45, 25, 30, 30), QImage::Format_RGB32, 0},
      {"outside", QRegion(60, 0, 10, 10), QImage::Format_RGB32, 0},
      {"empty", QRegion(), QImage::Format_RGB32, 0},
      {"padded rows", holed, QImage::Format_RGB32, 50 * 4 + 12},
      {"with alpha", holed, QImage::Format_ARGB32, 0},
      {"other byte order", holed, QImage::Format_RGBA8888, 0},
  };
  // Not a grey, so a byte order taken wrongly shows.
  const QRgb colour = qRgb(0x30, 0x60, 0x90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = 50, height = 30;
    const int stride = c.bytesPerLine ? c.bytesPerLine : width * 4;
    // Rows the way the server writes them: any bytes, the fourth one too,
    // with rows of the buffer around them that must stay as they are.
    const int guard = 3;
    std::vector<std::uint8_t> bytes(std::size_t(stride) * (height + 2 * guard)), expected;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 131 + i / 7);
    expected = bytes;
    const std::size_t first = std::size_t(stride) * guard;
    QImage mine(bytes.data() + first, width, height, stride, c.format);
    QImage painted(expected.data() + first, width, height, stride, c.format);
    capture::fillRegion(mine, c.area, colour);
    {
      QPainter painter(&painted);
      painter.setClipRegion(c.area);
      painter.fillRect(painted.rect(), QColor(colour));
    }
    // Written in place, into the caller's rows.
    ASSERT_EQ(mine.constBits(), bytes.data() + first);
    for (int y = -guard; y < height + guard; ++y) {
      for (int x = 0; x < stride; ++x) {
        const std::size_t at = first + std::ptrdiff_t(y) * stride + x;
        ASSERT_EQ(unsigned(bytes[at]), unsigned(expected[at])) << "row " << y << " byte " << x;
      }
    }
  }
}

}  // namespace
}  // namespace orvane
