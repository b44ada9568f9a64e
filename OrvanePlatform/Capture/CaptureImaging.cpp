#include "OrvanePlatform/Capture/CaptureImaging.h"

#include <QPainter>

#include <bit>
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

void drawCursor(Display* display, QRect area, QImage& image) {
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (!cursor) return;
  if (cursor->width > 0 && cursor->height > 0) {
    QImage sprite(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < cursor->height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(sprite.scanLine(y));
      for (int x = 0; x < cursor->width; ++x) {
        line[x] = static_cast<QRgb>(cursor->pixels[static_cast<std::size_t>(y) * cursor->width + x] & 0xFFFFFFFFu);
      }
    }
    const QPoint at(cursor->x - cursor->xhot - area.x(), cursor->y - cursor->yhot - area.y());
    QPainter painter(&image);
    painter.drawImage(at, sprite);
  }
  XFree(cursor);
}

namespace {

// Each pixel the mean of a 2 × 2 block, per channel, rounded: what area
// averaging gives at exactly half size, in one pass over the rows. Opaque
// (RGB32) images only, where no channel weighs another.
QImage halved(const QImage& image) {
  QImage out(image.width() / 2, image.height() / 2, image.format());
  if (out.isNull()) return out;
  const int width = out.width();
  for (int y = 0; y < out.height(); ++y) {
    const std::uint8_t* top = image.constScanLine(2 * y);
    const std::uint8_t* bottom = image.constScanLine(2 * y + 1);
    std::uint8_t* line = out.scanLine(y);
    for (int x = 0; x < width; ++x, top += 8, bottom += 8, line += 4) {
      for (int c = 0; c < 4; ++c) {
        line[c] = std::uint8_t((unsigned(top[c]) + top[c + 4] + bottom[c] + bottom[c + 4] + 2) >> 2);
      }
    }
  }
  return out;
}

}  // namespace

QImage scaledTo(const QImage& image, int width, int height) {
  if (image.width() == width && image.height() == height) return image;
  if (image.format() == QImage::Format_RGB32 && image.width() == 2 * width && image.height() == 2 * height) return halved(image);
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
