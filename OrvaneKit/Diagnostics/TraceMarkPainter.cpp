#include "OrvaneKit/Diagnostics/TraceMarkPainter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

constexpr double markAlpha = 0.9;
// Samples per pixel side when measuring how much of a pixel the ring covers.
constexpr int ringSamples = 4;

// Length of [a, b) that lies inside [lo, hi).
double overlap(double a, double b, double lo, double hi) {
  return std::max(0.0, std::min(b, hi) - std::max(a, lo));
}

std::uint8_t toByte(double unit) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

// First and one-past-last pixel index touched by [lo, hi) on an axis of `size` pixels.
std::pair<int, int> pixelSpan(double lo, double hi, int size) {
  const double first = std::clamp(std::floor(lo), 0.0, static_cast<double>(size));
  const double last = std::clamp(std::ceil(hi), 0.0, static_cast<double>(size));
  return {static_cast<int>(first), static_cast<int>(last)};
}

// Source-over of opaque red with `coverage` of the mark's alpha onto one pixel.
void blendRed(RGBAImage& image, int x, int y, double coverage) {
  if (!(coverage > 0)) return;
  const double sa = markAlpha * std::min(coverage, 1.0);
  std::uint8_t* p = image.pixels.data() + image.offset(x, y);
  const double da = p[3] / 255.0;
  const double outA = sa + da * (1 - sa);
  if (outA <= 0) return;
  const auto channel = [&](double source, std::uint8_t destination) {
    return (source * sa + destination / 255.0 * da * (1 - sa)) / outA;
  };
  p[0] = toByte(channel(1, p[0]));
  p[1] = toByte(channel(0, p[1]));
  p[2] = toByte(channel(0, p[2]));
  p[3] = toByte(outA);
}

// One stroke of both lines: where they cross, the pixel is covered once.
void strokeCrosshair(RGBAImage& image, Point centre, double width) {
  const double half = width / 2;
  const double top = centre.y - half, bottom = centre.y + half;
  const double left = centre.x - half, right = centre.x + half;
  const auto [rowBegin, rowEnd] = pixelSpan(top, bottom, image.height);
  const auto [columnBegin, columnEnd] = pixelSpan(left, right, image.width);
  const auto columnCoverage = [&](int x) { return overlap(x, x + 1.0, left, right); };

  for (int y = 0; y < image.height; ++y) {
    const double rowCoverage = y >= rowBegin && y < rowEnd ? overlap(y, y + 1.0, top, bottom) : 0.0;
    if (rowCoverage > 0) {
      for (int x = 0; x < image.width; ++x) {
        const double cv = columnCoverage(x);
        blendRed(image, x, y, rowCoverage + cv - rowCoverage * cv);
      }
    } else {
      for (int x = columnBegin; x < columnEnd; ++x) blendRed(image, x, y, columnCoverage(x));
    }
  }
}

void strokeRing(RGBAImage& image, Point centre, double radius, double width) {
  const double half = width / 2;
  const double reach = radius + half;
  const auto [rowBegin, rowEnd] = pixelSpan(centre.y - reach, centre.y + reach, image.height);
  const auto [columnBegin, columnEnd] = pixelSpan(centre.x - reach, centre.x + reach, image.width);
  for (int y = rowBegin; y < rowEnd; ++y) {
    for (int x = columnBegin; x < columnEnd; ++x) {
      int inside = 0;
      for (int sy = 0; sy < ringSamples; ++sy) {
        for (int sx = 0; sx < ringSamples; ++sx) {
          const double px = x + (sx + 0.5) / ringSamples;
          const double py = y + (sy + 0.5) / ringSamples;
          const double distance = std::hypot(px - centre.x, py - centre.y);
          if (std::abs(distance - radius) <= half) ++inside;
        }
      }
      blendRed(image, x, y, static_cast<double>(inside) / (ringSamples * ringSamples));
    }
  }
}

}  // namespace

double TraceMarkPainter::lineWidth(int imageWidth) {
  return std::max(imageWidth / 400.0, 2.0);
}

double TraceMarkPainter::ringRadius(int imageWidth) {
  return std::max(imageWidth / 80.0, 8.0);
}

void TraceMarkPainter::draw(RGBAImage& image, std::span<const Point> points) {
  if (!image.isWellFormed()) return;
  const double width = lineWidth(image.width);
  const double radius = ringRadius(image.width);
  for (const Point& point : points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
    strokeCrosshair(image, point, width);
    strokeRing(image, point, radius, width);
  }
}

}  // namespace orvane
