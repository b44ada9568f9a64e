// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "OrvanePlatform/X11/X11PixelReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Two flat windows side by side from (left, top), each width × height: 0x123456
// on the left, 0xABCDEF on the right.
auto flatPair(Display* x, int left, int top, int width, int height) {
  TestWindow::Options options;
  options.geometry = Rect(left, top, width, height);
  options.background = 0x123456;
  auto first = TestWindow::create(x, options);
  options.geometry = Rect(left + width, top, width, height);
  options.background = 0xABCDEF;
  return std::pair{std::move(first), TestWindow::create(x, options)};
}

std::array<std::uint8_t, 3> rgbOfKept(const KeptRows& rows, int x, int y) {
  const std::uint8_t* p = rows.data + static_cast<std::size_t>(y) * rows.bytesPerLine + static_cast<std::size_t>(x) * 4;
  return rows.bgrx ? std::array<std::uint8_t, 3>{p[2], p[1], p[0]} : std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
}

// Two flat windows side by side on the shared screen (no window manager), read
// through one reader at growing and shrinking sizes: the segment is reused or
// made anew, and every read must match XGetImage's pixel for pixel.
TEST(X11PixelReader, SharedReadsOfEverySizeMatchXGetImageInBothLayouts) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  auto [a, b] = flatPair(x, 40, 40, 100, 80);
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

// The pixel (x, y) drawn into the pattern pixmap: every channel differs from
// pixel to pixel and from the others.
std::uint32_t patternPixel(int x, int y) {
  return std::uint32_t((x * 7 + y * 3 + 1) & 0xFF) << 16 | std::uint32_t((x * 13 + y * 5 + 2) & 0xFF) << 8 |
         std::uint32_t((x * 29 + y * 11 + 3) & 0xFF);
}

// A pixmap of known, different pixels read on every path (shared memory and
// XGetImage; RGBA, RGB32 rows with padding, and in place), whole and as a
// rectangle of odd size off its corner: a wrong channel order, row offset or
// stride shows as a wrong pixel.
TEST(X11PixelReader, EveryPathGivesEachPixelOfAPatternInPlace) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  const int s = DefaultScreen(x);
  ASSERT_EQ(DefaultDepth(x, s), 24);
  constexpr int side = 37, tall = 23;
  const Pixmap pixmap = XCreatePixmap(x, DefaultRootWindow(x), side, tall, 24);
  XImage* pattern = XCreateImage(x, DefaultVisual(x, s), 24, ZPixmap, 0, nullptr, side, tall, 32, 0);
  ASSERT_NE(pattern, nullptr);
  pattern->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(pattern->bytes_per_line) * tall));
  for (int py = 0; py < tall; ++py) {
    for (int px = 0; px < side; ++px) XPutPixel(pattern, px, py, patternPixel(px, py));
  }
  const GC gc = XCreateGC(x, pixmap, 0, nullptr);
  XPutImage(x, pixmap, gc, pattern, 0, 0, 0, 0, side, tall);
  XFreeGC(x, gc);
  XDestroyImage(pattern);
  XSync(x, False);

  const Rectangle rectangles[] = {{"the whole pixmap", 0, 0, side, tall}, {"an odd rectangle inside", 3, 2, 29, 17}};
  for (const bool shm : {true, false}) {
    X11PixelReader reader(x, shm);
    for (const auto& r : rectangles) {
      SCOPED_TRACE(std::string(shm ? "shared memory, " : "XGetImage, ") + r.name);
      const auto expected = [&](int px, int py) { return patternPixel(r.x + px, r.y + py); };
      RGBAImage rgba;
      ASSERT_TRUE(reader.read(pixmap, DefaultVisual(x, s), 24, r.x, r.y, r.width, r.height, rgba));
      const std::size_t stride = static_cast<std::size_t>(r.width) * 4 + 20;
      std::vector<std::uint8_t> words(stride * r.height, 0);
      ASSERT_TRUE(reader.read(pixmap, DefaultVisual(x, s), 24, r.x, r.y, r.width, r.height,
                              PixelDestination{words.data(), stride, PixelLayout::xrgb32}));
      for (int py = 0; py < r.height; ++py) {
        for (int px = 0; px < r.width; ++px) {
          const std::uint32_t want = expected(px, py);
          const std::array<std::uint8_t, 4> bytes{std::uint8_t(want >> 16), std::uint8_t(want >> 8),
                                                  std::uint8_t(want), 0xFF};
          ASSERT_EQ(rgbaAt(rgba, px, py), bytes) << px << "," << py;
          std::uint32_t word = 0;
          std::memcpy(&word, words.data() + py * stride + px * 4, 4);
          ASSERT_EQ(word, 0xFF000000u | want) << px << "," << py;
        }
      }
      // In place: the server's words, whatever their top byte.
      const auto rows = reader.readInPlace(pixmap, DefaultVisual(x, s), 24, r.x, r.y, r.width, r.height);
      ASSERT_TRUE(rows);
      EXPECT_EQ(rows->width, r.width);
      EXPECT_EQ(rows->height, r.height);
      ASSERT_GE(rows->bytesPerLine, static_cast<std::size_t>(r.width) * 4);
      for (int py = 0; py < r.height; ++py) {
        for (int px = 0; px < r.width; ++px) {
          std::uint32_t word = 0;
          std::memcpy(&word, rows->data + py * rows->bytesPerLine + px * 4, 4);
          ASSERT_EQ(word & 0xFFFFFFu, expected(px, py)) << px << "," << py;
        }
      }
      // In strips: each strip's rows are in once it is said to be, and the
      // strips end at the rectangle's bottom; none without shared memory.
      for (const int stripRows : {1, 5, 100}) {
        SCOPED_TRACE(testing::Message() << "strips of " << stripRows << " rows");
        auto strips =
            reader.readInPlaceInStrips(pixmap, DefaultVisual(x, s), 24, r.x, r.y, r.width, r.height, stripRows);
        ASSERT_EQ(bool(strips), shm);
        if (!strips) continue;
        ASSERT_EQ(strips->rows().height, r.height);
        int in = 0, calls = 0;
        while (in < r.height) {
          const auto next = strips->next();
          ASSERT_TRUE(next);
          ASSERT_EQ(*next, std::min(in + stripRows, r.height));
          for (int py = in; py < *next; ++py) {
            for (int px = 0; px < r.width; ++px) {
              std::uint32_t word = 0;
              std::memcpy(&word, strips->rows().data + py * strips->rows().bytesPerLine + px * 4, 4);
              ASSERT_EQ(word & 0xFFFFFFu, expected(px, py)) << px << "," << py;
            }
          }
          in = *next;
          ++calls;
        }
        EXPECT_EQ(calls, (r.height + stripRows - 1) / stripRows);
        EXPECT_EQ(strips->next(), r.height);
      }
      // Kept: the server's bytes B, G, R, X through shared memory, RGBA
      // without it.
      const auto kept = reader.readKept(pixmap, DefaultVisual(x, s), 24, r.x, r.y, r.width, r.height);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->bgrx, shm);
      EXPECT_EQ(kept->width, r.width);
      EXPECT_EQ(kept->height, r.height);
      ASSERT_GE(kept->bytesPerLine, static_cast<std::size_t>(r.width) * 4);
      for (int py = 0; py < r.height; ++py) {
        for (int px = 0; px < r.width; ++px) {
          const std::uint32_t want = expected(px, py);
          const std::array<std::uint8_t, 3> rgb{std::uint8_t(want >> 16), std::uint8_t(want >> 8), std::uint8_t(want)};
          ASSERT_EQ(rgbOfKept(*kept, px, py), rgb) << px << "," << py;
          if (!kept->bgrx) ASSERT_EQ(kept->data[py * kept->bytesPerLine + px * 4 + 3], 0xFF);
        }
      }
    }
  }
  XFreePixmap(x, pixmap);
}

// Rows lent out with their segment are the caller's: later reads never write
// into them; once let go, the segment serves the next read of a fitting size;
// rows held past the reader stay readable, and letting them go then is safe.
TEST(X11PixelReader, KeptRowsStayTheCallersUntilLetGo) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  auto [a, b] = flatPair(x, 400, 40, 60, 40);
  ASSERT_TRUE(a && b);
  const int s = DefaultScreen(x);
  const Window root = DefaultRootWindow(x);
  const std::array<std::uint8_t, 3> colourA{0x12, 0x34, 0x56}, colourB{0xAB, 0xCD, 0xEF};

  auto reader = std::make_unique<X11PixelReader>(x);
  ASSERT_TRUE(reader->usesSharedMemory());
  const auto read = [&](int left) {
    return reader->readKept(root, DefaultVisual(x, s), DefaultDepth(x, s), left, 40, 60, 40);
  };
  auto first = read(400);
  ASSERT_TRUE(first && first->bgrx);
  auto second = read(460);
  ASSERT_TRUE(second);
  EXPECT_NE(second->data, first->data);
  // Other reads on the reader leave kept rows alone.
  RGBAImage other;
  ASSERT_TRUE(reader->read(root, DefaultVisual(x, s), DefaultDepth(x, s), 460, 40, 60, 40, other));
  ASSERT_TRUE(reader->readInPlace(root, DefaultVisual(x, s), DefaultDepth(x, s), 460, 40, 60, 40));
  EXPECT_EQ(rgbOfKept(*first, 0, 0), colourA);
  EXPECT_EQ(rgbOfKept(*first, 59, 39), colourA);
  EXPECT_EQ(rgbOfKept(*second, 0, 0), colourB);

  // The first segment comes back and takes the next read.
  const std::uint8_t* firstRows = first->data;
  first->owner.reset();
  auto third = read(460);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->data, firstRows);
  EXPECT_EQ(rgbOfKept(*third, 0, 0), colourB);
  EXPECT_EQ(rgbOfKept(*second, 0, 0), colourB);

  // Held past the reader.
  reader.reset();
  EXPECT_EQ(rgbOfKept(*third, 30, 20), colourB);
  third->owner.reset();
  second->owner.reset();
  // The connection still works: nothing was detached twice.
  X11PixelReader after(x);
  auto again = after.readKept(root, DefaultVisual(x, s), DefaultDepth(x, s), 400, 40, 60, 40);
  ASSERT_TRUE(again);
  EXPECT_EQ(rgbOfKept(*again, 0, 0), colourA);
}

// A read queued on the connection is answered as readKept answers: its own
// rows, in the order asked or not; a drawable gone is its X error; a read
// dropped unanswered gives its segment back, and the server's write into it
// comes before that of the next read that takes it.
TEST(X11PixelReader, QueuedReadsAreAnsweredAsKeptReadsAre) {
  auto display = XvfbDisplay::shared();
  ASSERT_TRUE(display) << display.error();
  auto connection = (*display)->connect();
  Display* x = connection.get();
  auto [a, b] = flatPair(x, 400, 40, 60, 40);
  ASSERT_TRUE(a && b);
  const int s = DefaultScreen(x);
  const Window root = DefaultRootWindow(x);
  Visual* visual = DefaultVisual(x, s);
  const int depth = DefaultDepth(x, s);
  const std::array<std::uint8_t, 3> colourA{0x12, 0x34, 0x56}, colourB{0xAB, 0xCD, 0xEF};

  X11PixelReader reader(x);
  ASSERT_TRUE(reader.usesSharedMemory());
  auto left = reader.sendKept(root, visual, depth, 400, 40, 60, 40);
  auto right = reader.sendKept(root, visual, depth, 460, 40, 60, 40);
  ASSERT_TRUE(left && right);
  auto rightRows = reader.receive(*right);
  auto leftRows = reader.receive(*left);
  ASSERT_TRUE(leftRows && rightRows);
  EXPECT_TRUE(leftRows->bgrx);
  EXPECT_NE(leftRows->data, rightRows->data);
  EXPECT_EQ(rgbOfKept(*leftRows, 0, 0), colourA);
  EXPECT_EQ(rgbOfKept(*leftRows, 59, 39), colourA);
  EXPECT_EQ(rgbOfKept(*rightRows, 0, 0), colourB);
  EXPECT_EQ(rgbOfKept(*rightRows, 59, 39), colourB);
  // Used up: asked again, it is an error, not a wait.
  EXPECT_FALSE(reader.receive(*left));

  // The only segment back is the left one: the dropped read takes it and
  // gives it back, and the read after it gets it with its own pixels.
  const std::uint8_t* leftData = leftRows->data;
  leftRows->owner.reset();
  ASSERT_TRUE(reader.sendKept(root, visual, depth, 400, 40, 60, 40));
  auto after = reader.readKept(root, visual, depth, 460, 40, 60, 40);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->data, leftData);
  EXPECT_EQ(rgbOfKept(*after, 0, 0), colourB);
  EXPECT_EQ(rgbOfKept(*after, 59, 39), colourB);
  EXPECT_EQ(rgbOfKept(*rightRows, 30, 20), colourB);

  TestWindow::Options options;
  options.geometry = Rect(300, 300, 50, 50);
  auto window = TestWindow::create(x, options);
  ASSERT_TRUE(window);
  const Window gone = (*window)->id();
  window->reset();
  XSync(x, False);
  auto queued = reader.sendKept(gone, visual, depth, 0, 0, 50, 50);
  ASSERT_TRUE(queued);
  const auto failed = reader.receive(*queued);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), BadDrawable);
  EXPECT_TRUE(reader.readKept(root, visual, depth, 0, 0, 8, 8));

  // Without shared memory nothing is queued: the caller reads on its own.
  X11PixelReader plain(x, false);
  EXPECT_FALSE(plain.sendKept(root, visual, depth, 0, 0, 8, 8));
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
    const auto kept = reader.readKept(gone, DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, 50, 50);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), BadDrawable);
    if (shm) {
      // A strip read fails at its first strip, and says so again when asked
      // on; the strips after it are let go.
      auto strips = reader.readInPlaceInStrips(gone, DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, 50, 50, 10);
      ASSERT_TRUE(strips);
      const auto next = strips->next();
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error(), BadDrawable);
      EXPECT_EQ(strips->next(), std::unexpected(static_cast<unsigned char>(BadDrawable)));
      // One given up on before its end lets go of the rest.
      auto unfinished = reader.readInPlaceInStrips(DefaultRootWindow(x), DefaultVisual(x, s), DefaultDepth(x, s), 0,
                                                   0, 64, 64, 8);
      ASSERT_TRUE(unfinished);
      EXPECT_EQ(unfinished->next(), 8);
    }
    // The reader stays usable after the error.
    EXPECT_TRUE(reader.read(DefaultRootWindow(x), DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, 8, 8, image));
    EXPECT_TRUE(reader.readKept(DefaultRootWindow(x), DefaultVisual(x, s), DefaultDepth(x, s), 0, 0, 8, 8));
  }
}

}  // namespace
}  // namespace orvane
