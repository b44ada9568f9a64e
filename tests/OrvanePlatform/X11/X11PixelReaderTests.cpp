// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/X11PixelReader.h"

#include <X11/Xlib.h>

#include <array>
#include <cstring>

#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using test::TestWindow;
using test::XvfbDisplay;

struct Rectangle {
  const char* name;
  int x, y, width, height;
};

std::array<std::uint8_t, 4> rgbaAt(const RGBAImage& image, int x, int y) {
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), image.pixels.data() + image.offset(x, y), 4);
  return out;
}

// Two flat windows side by side on the shared screen (no window manager), read
// through one reader at growing and shrinking sizes: the segment is reused or
// made anew, and every read must match XGetImage's pixel for pixel.
TEST(X11PixelReader, SharedReadsOfEverySizeMatchXGetImageInBothLayouts) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  TestWindow::Options left;
  left.geometry = Rect(40, 40, 100, 80);
  left.background = 0x123456;
  TestWindow::Options right = left;
  right.geometry = Rect(140, 40, 100, 80);
  right.background = 0xABCDEF;
  auto a = TestWindow::create(x, left);
  auto b = TestWindow::create(x, right);
  ASSERT_TRUE(a && b);

  X11PixelReader shared(x);
  X11PixelReader plain(x, false);
  ASSERT_TRUE(shared.usesSharedMemory());
  EXPECT_FALSE(plain.usesSharedMemory());
  const int s = DefaultScreen(x);
  const Window root = DefaultRootWindow(x);
  const Rectangle rows[] = {
      {"both windows", 40, 40, 200, 80},
      {"the whole screen: a larger segment", 0, 0, DisplayWidth(x, s), DisplayHeight(x, s)},
      {"a sliver: far smaller, a segment of its own", 130, 60, 20, 3},
      {"the same sliver again", 130, 60, 20, 3},
      {"one pixel of each", 139, 79, 2, 1},
  };
  RGBAImage kept;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* before = kept.pixels.data();
    const bool sameSize = kept.width == row.width && kept.height == row.height;
    ASSERT_TRUE(shared.read(root, DefaultVisual(x, s), DefaultDepth(x, s), row.x, row.y, row.width, row.height, kept));
    EXPECT_EQ(kept.width, row.width);
    EXPECT_EQ(kept.height, row.height);
    ASSERT_TRUE(kept.isWellFormed());
    // An image of the size already is written in place.
    if (sameSize) EXPECT_EQ(kept.pixels.data(), before);
    RGBAImage reference;
    ASSERT_TRUE(plain.read(root, DefaultVisual(x, s), DefaultDepth(x, s), row.x, row.y, row.width, row.height,
                           reference));
    EXPECT_EQ(kept, reference);

    // The RGB32 words of the same rectangle, in rows with padding.
    const std::size_t stride = static_cast<std::size_t>(row.width) * 4 + 12;
    std::vector<std::uint8_t> words(stride * row.height, 0);
    ASSERT_TRUE(shared.read(root, DefaultVisual(x, s), DefaultDepth(x, s), row.x, row.y, row.width, row.height,
                            PixelDestination{words.data(), stride, PixelLayout::xrgb32}));
    for (int py = 0; py < row.height; ++py) {
      for (int px = 0; px < row.width; ++px) {
        std::uint32_t word = 0;
        std::memcpy(&word, words.data() + py * stride + px * 4, 4);
        const auto rgba = rgbaAt(kept, px, py);
        ASSERT_EQ(word, 0xFF000000u | (std::uint32_t(rgba[0]) << 16) | (std::uint32_t(rgba[1]) << 8) | rgba[2])
            << px << "," << py;
      }
    }
  }
  // The last row straddles the two windows.
  EXPECT_EQ(rgbaAt(kept, 0, 0), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0xFF}));
  EXPECT_EQ(rgbaAt(kept, 1, 0), (std::array<std::uint8_t, 4>{0xAB, 0xCD, 0xEF, 0xFF}));
}

TEST(X11PixelReader, AReadOfAWindowThatIsGoneIsItsXError) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  TestWindow::Options options;
  options.geometry = Rect(300, 300, 50, 50);
  auto window = TestWindow::create(x, options);
  ASSERT_TRUE(window);
  const Window gone = (*window)->id();
  window->reset();
  XSync(x, False);
  const int s = DefaultScreen(x);
  for (const bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "XGetImage");
    X11PixelReader reader(x, shm);
    RGBAImage image;
    const auto read = reader.read(gone, DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, 50, 50, image);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), BadDrawable);
    // The reader stays usable after the error.
    EXPECT_TRUE(reader.read(DefaultRootWindow(x), DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, 8, 8, image));
  }
}

}  // namespace
}  // namespace orvane
