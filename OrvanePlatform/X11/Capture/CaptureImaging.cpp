#include "OrvanePlatform/X11/Capture/CaptureImaging.h"

#include <QPainter>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "OrvanePlatform/Image/LibpngImageCodec.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace orvane::capture {

QImage toQImage(const RGBAImage& image) {
  QImage out(image.width, image.height, QImage::Format_RGBA8888);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(out.scanLine(y), image.pixels.data() + image.offset(0, y), static_cast<std::size_t>(image.width) * 4);
  }
  return out.convertToFormat(QImage::Format_RGB32);
}

void drawCursorImage(const std::uint32_t* pixels, int width, int height, QPoint hot, QPoint at, QRect area,
                     QImage& image) {
  if (!pixels || width <= 0 || height <= 0) return;
  QImage sprite(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    std::memcpy(sprite.scanLine(y), pixels + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width) * 4);
  }
  QPainter painter(&image);
  painter.drawImage(at - hot - area.topLeft(), sprite);
}

void fillRegion(QImage& image, const QRegion& area, QRgb colour) {
  // Words 0xAARRGGBB: an opaque colour is the same word in each of them.
  const bool words = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32 ||
                     image.format() == QImage::Format_ARGB32_Premultiplied;
  if (!words || qAlpha(colour) != 0xFF) {
    QPainter painter(&image);
    painter.setClipRegion(area);
    painter.fillRect(image.rect(), QColor::fromRgba(colour));
    return;
  }
  const std::uint32_t word = colour;
  for (const QRect& rect : area.intersected(image.rect())) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y)) + rect.left();
      std::fill_n(row, rect.width(), word);
    }
  }
}

void drawCursor(Display* display, QRect area, QImage& image) {
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) return;
  if (cursor->width > 0 && cursor->height > 0) {
    // Xlib hands the words out as longs.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(cursor->width) * cursor->height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
    drawCursorImage(pixels.data(), cursor->width, cursor->height, QPoint(cursor->xhot, cursor->yhot),
                    QPoint(cursor->x, cursor->y), area, image);
  }
  XFree(cursor);
}

namespace {

// Each pixel the mean of a 2 × 2 block, per channel, rounded: what area
// averaging gives at exactly half size, in one pass over the rows. Opaque
// (RGB32) images only, where no channel weighs another. This writes rows
// [from, to) of the half-size image, `width` pixels each, `stride` bytes
// apart from `bits`.
void halveRows(const QImage& image, std::uint8_t* bits, qsizetype stride, int width, int from, int to) {
  for (int y = from; y < to; ++y) {
    const std::uint8_t* top = image.constScanLine(2 * y);
    const std::uint8_t* bottom = image.constScanLine(2 * y + 1);
    std::uint8_t* line = bits + stride * y;
    int x = 0;
#if defined(__SSE2__)
    // Two pixels out of four in and four below: the channels widened to 16
    // bits, each 2 × 2 block summed, rounded and narrowed again.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (; x + 2 <= width; x += 2, top += 16, bottom += 16, line += 8) {
      const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
      const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
      const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
      const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
      const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
      const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(line), _mm_packus_epi16(means, means));
    }
#endif
    for (; x < width; ++x, top += 8, bottom += 8, line += 4) {
      for (int c = 0; c < 4; ++c) {
        line[c] = std::uint8_t((unsigned(top[c]) + top[c + 4] + bottom[c] + bottom[c + 4] + 2) >> 2);
      }
    }
  }
}

QImage halved(const QImage& image, const Parallel& parallel) {
  QImage out(image.width() / 2, image.height() / 2, image.format());
  if (out.isNull()) return out;
  // The rows are taken once, so no band touches the image itself.
  std::uint8_t* bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  const int rows = out.height(), width = out.width();
  const int bands = parallel ? std::min(rows, 32) : 1;
  const auto band = [&](int index) {
    halveRows(image, bits, stride, width, int(long(rows) * index / bands), int(long(rows) * (index + 1) / bands));
  };
  if (bands > 1) {
    parallel(bands, band);
  } else {
    band(0);
  }
  return out;
}

}  // namespace

void halveRowsInto(const QImage& image, std::uint8_t* bits, qsizetype stride, int from, int to) {
  halveRows(image, bits, stride, image.width() / 2, std::max(0, from), std::min(to, image.height() / 2));
}

QImage scaledTo(const QImage& image, int width, int height, const Parallel& parallel) {
  if (image.width() == width && image.height() == height) return image;
  if (image.format() == QImage::Format_RGB32 && image.width() == 2 * width && image.height() == 2 * height) {
    return halved(image, parallel);
  }
  return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<std::vector<std::uint8_t>> encodePNG(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  // RGB32 rows are B, G, R and a byte that should be 0xFF on this machine,
  // ARGB32 rows B, G, R, A: libpng takes them as they are, RGB32 as opaque
  // whatever its fourth byte holds (an image over an X server's pixels holds
  // 0 there). Other formats are converted once.
  static_assert(std::endian::native == std::endian::little);
  const QImage rows = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                          ? image
                          : image.convertToFormat(QImage::Format_RGB32);
  return LibpngImageCodec::encodeRows(
      rows.constBits(), rows.width(), rows.height(), static_cast<std::size_t>(rows.bytesPerLine()),
      rows.format() == QImage::Format_RGB32 ? LibpngImageCodec::RowOrder::bgrx : LibpngImageCodec::RowOrder::bgra);
}

}  // namespace orvane::capture
