/*
 * Does the arithmetic around a capture: which part of which output to read, which pixels a
 * rectangle covers, how much of a window is visible, and how raw rows become an upright, opaque or
 * smaller image. The functions keep no state and depend on their arguments alone. Rectangles are
 * in points as doubles, while regions and images are in whole pixels, and pixelRegion is the step
 * between the two. For turned frames, uprightSize gives the sides and framePixelOf finds the
 * source of each pixel, and toUprightRGBA is built on both.
 */
#include "OrvanePlatform/Wayland/Screencopy/ScreencopyGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

// With outputs (0, 0, 1920, 1080) and (1920, 0, 1920, 1080), the frame (1800.5, 10, 300, 200) has
// 119.5 points of width on the first and 180.5 on the second. The second wins with x 0, y 10,
// width 181, height 200, and `shown` is (1920, 10, 181, 200).
std::optional<ScreencopyCrop> cropFor(Rect frame, std::span<const Rect> outputs) {
  std::optional<ScreencopyCrop> best;
  double bestArea = 0;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Rect cut = frame.intersection(outputs[i]);
    if (cut.isNull() || cut.width() <= 0 || cut.height() <= 0) continue;
    const double area = cut.width() * cut.height();
    // On equal areas the earlier output stays, so the order of `outputs` settles ties.
    if (area <= bestArea) continue;
    const Rect& o = outputs[i];
    const double left = std::floor(cut.minX() - o.minX()), top = std::floor(cut.minY() - o.minY());
    // Rounding up could step past the output's far edge, so the result is held to its size.
    const double right = std::min(std::ceil(cut.maxX() - o.minX()), o.width());
    const double bottom = std::min(std::ceil(cut.maxY() - o.minY()), o.height());
    if (right <= left || bottom <= top) continue;
    bestArea = area;
    best = ScreencopyCrop{i,
                          static_cast<int>(left),
                          static_cast<int>(top),
                          static_cast<int>(right - left),
                          static_cast<int>(bottom - top),
                          Rect(o.minX() + left, o.minY() + top, right - left, bottom - top)};
  }
  return best;
}

std::optional<CapturedImage::Region> pixelRegion(Rect part, Rect shown, int imageWidth, int imageHeight) {
  if (shown.width() <= 0 || shown.height() <= 0 || imageWidth <= 0 || imageHeight <= 0) return std::nullopt;
  const double sx = imageWidth / shown.width(), sy = imageHeight / shown.height();
  const int left = std::clamp(static_cast<int>(std::lround((part.minX() - shown.minX()) * sx)), 0, imageWidth);
  const int top = std::clamp(static_cast<int>(std::lround((part.minY() - shown.minY()) * sy)), 0, imageHeight);
  const int right = std::clamp(static_cast<int>(std::lround((part.maxX() - shown.minX()) * sx)), 0, imageWidth);
  const int bottom = std::clamp(static_cast<int>(std::lround((part.maxY() - shown.minY()) * sy)), 0, imageHeight);
  // Clamping folds a part outside the image to zero width or height. A sliver whose two edges
  // round to the same pixel ends here too.
  if (right <= left || bottom <= top) return std::nullopt;
  return CapturedImage::Region{left, top, right - left, bottom - top};
}

// The edges of the cut rectangles form a grid. (0, 0, 10, 10) and (5, 5, 10, 10) give edges 0, 5,
// 10, 15 on both axes, so nine cells of 25, of which seven are covered: 175, which is 100 + 100 -
// 25. The work grows with the cube of the number of rectangles, so it suits short lists.
double unionArea(std::span<const Rect> rects, Rect within) {
  // Coordinate compression: the union is exact for any overlap.
  std::vector<Rect> cut;
  std::vector<double> xs, ys;
  for (const Rect& r : rects) {
    const Rect c = r.intersection(within);
    if (c.isNull() || c.width() <= 0 || c.height() <= 0) continue;
    cut.push_back(c);
    xs.insert(xs.end(), {c.minX(), c.maxX()});
    ys.insert(ys.end(), {c.minY(), c.maxY()});
  }
  if (cut.empty()) return 0;
  std::ranges::sort(xs);
  std::ranges::sort(ys);
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  double area = 0;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      // No rectangle edge runs through a cell, so its midpoint speaks for all of it. Being
      // strictly inside, it also does not depend on whether contains() counts borders.
      const Point mid{(xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2};
      if (std::ranges::any_of(cut, [&](const Rect& c) { return c.contains(mid); })) {
        area += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
      }
    }
  }
  return area;
}

// Divides by the whole frame, so what lies outside `shown` counts as missing, just like what is
// covered. For a 100 × 100 frame shown by half, with 1000 square points of that covered, the
// result is (5000 - 1000) / 10000 = 0.4.
double coverageOf(Rect frame, Rect shown, std::span<const Rect> covering) {
  const double whole = frame.width() * frame.height();
  if (whole <= 0) return 0;
  const Rect visible = frame.intersection(shown);
  if (visible.isNull() || visible.width() <= 0 || visible.height() <= 0) return 0;
  const double own = visible.width() * visible.height() - unionArea(covering, visible);
  // The clamp takes up rounding errors of the subtraction.
  return std::clamp(own / whole, 0.0, 1.0);
}

// A capture scale of 0.5 gives 1 on an output of scale 1 and 0.5 on one of scale 2. A scale of
// zero or less is treated as 1, which also avoids dividing by zero.
double captureFactor(double captureScale, double outputScale) {
  if (outputScale <= 0) outputScale = 1;
  return std::min(1.0, captureScale * 2.0 / outputScale);
}

// Malformed rows give an empty image, which callers have to expect.
RGBAImage toRGBA(const PixelRows& rows, bool yInverted) {
  RGBAImage out;
  if (!rows.isWellFormed()) return out;
  out.width = rows.width;
  out.height = rows.height;
  out.pixels.resize(static_cast<std::size_t>(rows.width) * rows.height * 4);
  for (int y = 0; y < rows.height; ++y) {
    std::uint8_t* row = out.pixels.data() + out.offset(0, y);
    rows.copyRowAsRGBA(yInverted ? rows.height - 1 - y : y, row);
    // What an output shows is opaque, whatever its fourth byte says.
    for (int x = 0; x < rows.width; ++x) row[x * 4 + 3] = 0xFF;
  }
  return out;
}

// `width` and `height` are the upright sides, not the frame's. For a 4 × 3 frame under transform 1
// the upright image is 3 × 4: its pixel (0, 0) comes from frame pixel (0, 2), and its (2, 3) from
// (3, 0).
std::pair<int, int> framePixelOf(std::int32_t transform, int x, int y, int width, int height) {
  // The compositor turns the layout into its buffer by the inverse of the
  // output's transform: a quarter turn one way is undone by one the other.
  switch (transform & 7) {
    case 1: return {y, width - 1 - x};                 // 90
    case 2: return {width - 1 - x, height - 1 - y};    // 180
    case 3: return {height - 1 - y, x};                // 270
    case 4: return {width - 1 - x, y};                 // flipped
    case 5: return {y, x};                             // flipped 90
    case 6: return {x, height - 1 - y};                // flipped 180
    case 7: return {height - 1 - y, width - 1 - x};    // flipped 270
    default: return {x, y};
  }
}

// The odd transforms are the quarter turns, so bit 0 alone decides. Swapping twice restores the
// sides, so the same call also leads from upright sides back to the frame's.
std::pair<int, int> uprightSize(std::int32_t transform, int width, int height) {
  return (transform & 1) != 0 ? std::pair{height, width} : std::pair{width, height};
}

RGBAImage toUprightRGBA(const PixelRows& rows, bool yInverted, std::int32_t transform,
                        const CapturedImage::Region& part) {
  RGBAImage out;
  if (!rows.isWellFormed()) return out;
  const auto [width, height] = uprightSize(transform, rows.width, rows.height);
  // A part reaching over the border is cut to the image, so the result can be smaller than `part`.
  const int x0 = std::clamp(part.x, 0, width), x1 = std::clamp(part.x + part.width, 0, width);
  const int y0 = std::clamp(part.y, 0, height), y1 = std::clamp(part.y + part.height, 0, height);
  if (x1 <= x0 || y1 <= y0) return out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* q = out.pixels.data() + out.offset(0, y - y0);
    for (int x = x0; x < x1; ++x, q += 4) {
      auto [fx, fy] = framePixelOf(transform, x, y, width, height);
      // The flip comes after the turn is undone, because it concerns the rows of the frame as
      // stored; hence rows.height and not the upright height.
      if (yInverted) fy = rows.height - 1 - fy;
      const auto p = rows.rgba(fx, fy);
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = 0xFF;
    }
  }
  return out;
}

RGBAImage toUprightRGBA(const PixelRows& rows, bool yInverted, std::int32_t transform) {
  // Without a turn the rows can be copied whole, which spares the lookup for each pixel.
  if ((transform & 7) == 0) return toRGBA(rows, yInverted);
  const auto [width, height] = uprightSize(transform, rows.width, rows.height);
  return toUprightRGBA(rows, yInverted, transform, CapturedImage::Region{0, 0, width, height});
}

// Each side is limited on its own: 100 × 50 asked down to 200 × 25 becomes 100 × 25. Alpha is
// averaged like the colours.
RGBAImage downscaled(const RGBAImage& image, int width, int height) {
  if (!image.isWellFormed() || width <= 0 || height <= 0 || (width >= image.width && height >= image.height)) {
    return image;
  }
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  RGBAImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  for (int ty = 0; ty < height; ++ty) {
    // A block ends where the next begins, so each source row is used exactly once even when the
    // sizes do not divide: 5 rows to 2 gives rows 0 to 1 and rows 2 to 4.
    const int y0 = ty * image.height / height, y1 = std::max(y0 + 1, (ty + 1) * image.height / height);
    for (int tx = 0; tx < width; ++tx) {
      const int x0 = tx * image.width / width, x1 = std::max(x0 + 1, (tx + 1) * image.width / width);
      unsigned sum[4] = {0, 0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = image.pixels.data() + image.offset(x0, y);
        for (int x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* q = out.pixels.data() + out.offset(tx, ty);
      // Adding half the count rounds to the nearest value: a sum of 10 over 4 pixels gives 3, not
      // 2.
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

RGBAImage halved(const PixelRows& rows, bool yInverted) {
  RGBAImage out;
  if (!rows.isWellFormed() || rows.width < 2 || rows.height < 2) return out;
  out.width = rows.width / 2;
  out.height = rows.height / 2;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  // Byte offsets of red, green and blue in a source pixel.
  const bool bgrx = rows.order == PixelOrder::bgrx;
  const int r = bgrx ? 2 : 0, b = bgrx ? 0 : 2;
  for (int y = 0; y < out.height; ++y) {
    // Counts blocks from the bottom when inverted, so an odd height drops the row that is last as
    // seen. With 5 rows the pairs are 3 and 4, then 1 and 2, and stored row 0 is left out.
    const int sy = yInverted ? rows.height - 2 - 2 * y : 2 * y;
    const std::uint8_t* top = rows.row(sy);
    const std::uint8_t* bottom = rows.row(sy + 1);
    std::uint8_t* q = out.pixels.data() + out.offset(0, y);
    // Each step passes two source pixels of four bytes. Green is byte 1 in both orders, so only
    // red and blue need offsets.
    for (int x = 0; x < out.width; ++x, top += 8, bottom += 8, q += 4) {
      q[0] = static_cast<std::uint8_t>((top[r] + top[r + 4] + bottom[r] + bottom[r + 4] + 2) >> 2);
      q[1] = static_cast<std::uint8_t>((top[1] + top[5] + bottom[1] + bottom[5] + 2) >> 2);
      q[2] = static_cast<std::uint8_t>((top[b] + top[b + 4] + bottom[b] + bottom[b + 4] + 2) >> 2);
      q[3] = 0xFF;
    }
  }
  return out;
}

// The area is cut to the image first, so one partly or wholly outside writes nothing beyond the
// pixels.
void fillGrey(RGBAImage& image, const CapturedImage::Region& area, std::uint8_t grey) {
  const int x0 = std::clamp(area.x, 0, image.width), x1 = std::clamp(area.x + area.width, 0, image.width);
  const int y0 = std::clamp(area.y, 0, image.height), y1 = std::clamp(area.y + area.height, 0, image.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = image.pixels.data() + image.offset(x, y);
      p[0] = p[1] = p[2] = grey;
      p[3] = 0xFF;
    }
  }
}

}  // namespace orvane
