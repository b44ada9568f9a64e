#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "OrvaneKit/Image/RGBAImage.h"

namespace orvane {

// How the four bytes of a pixel are ordered:
//   rgba  R, G, B, A (RGBAImage)
//   bgrx  B, G, R and a byte that means nothing: a display server's 24-bit
//         pixels (native 0x??RRGGBB words on a little-endian machine), opaque
enum class PixelOrder { rgba, bgrx };

// Rows of 4-byte pixels held elsewhere, `bytesPerLine` apart. A view: whoever
// hands one out says how long the bytes stay.
struct PixelRows {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t bytesPerLine = 0;
  PixelOrder order = PixelOrder::rgba;

  static PixelRows of(const RGBAImage& image) {
    return {image.pixels.data(), image.width, image.height,
            static_cast<std::size_t>(image.width) * RGBAImage::bytesPerPixel, PixelOrder::rgba};
  }

  const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * bytesPerLine; }
  // Pixel (x, y) as R, G, B, A; a bgrx pixel is opaque.
  std::array<std::uint8_t, 4> rgba(int x, int y) const {
    const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
    if (order == PixelOrder::rgba) return {p[0], p[1], p[2], p[3]};
    return {p[2], p[1], p[0], 0xFF};
  }
  // True when the sides are positive and each row holds its pixels.
  bool isWellFormed() const {
    return data && width > 0 && height > 0 && bytesPerLine >= static_cast<std::size_t>(width) * 4;
  }
  // Row y as RGBA into `width` × 4 bytes at `destination`.
  void copyRowAsRGBA(int y, std::uint8_t* destination) const;
  // A copy as RGBA, in one pass; an empty image for malformed rows.
  RGBAImage toRGBA() const;
  // The same pixels, whatever the order and the padding of either.
  bool samePixels(const PixelRows& other) const;
};

}  // namespace orvane
