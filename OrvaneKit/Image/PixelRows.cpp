/*
 * Copies borrowed pixel rows into packed RGBA and compares two views by colour. toRGBA and
 * samePixels check isWellFormed before reading a row, because copyRowAsRGBA and rgba check no
 * bounds themselves.
 */
#include "OrvaneKit/Image/PixelRows.h"

#include <cstring>

namespace orvane {

void PixelRows::copyRowAsRGBA(int y, std::uint8_t* destination) const {
  const std::uint8_t* source = row(y);
  if (order == PixelOrder::rgba) {
    std::memcpy(destination, source, static_cast<std::size_t>(width) * 4);
    return;
  }
  for (int x = 0; x < width; ++x, source += 4, destination += 4) {
    destination[0] = source[2];
    destination[1] = source[1];
    destination[2] = source[0];
    destination[3] = 0xFF;
  }
}

RGBAImage PixelRows::toRGBA() const {
  RGBAImage out;
  if (!isWellFormed()) return out;
  out.width = width;
  out.height = height;
  // Each side is widened before multiplying, so the byte count is not computed in int.
  out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * RGBAImage::bytesPerPixel);
  const std::size_t line = static_cast<std::size_t>(width) * RGBAImage::bytesPerPixel;
  for (int y = 0; y < height; ++y) copyRowAsRGBA(y, out.pixels.data() + static_cast<std::size_t>(y) * line);
  return out;
}

bool PixelRows::samePixels(const PixelRows& other) const {
  if (width != other.width || height != other.height) return false;
  // Two malformed views of equal size count as the same; a malformed and a well-formed one do not.
  if (!isWellFormed() || !other.isWellFormed()) return isWellFormed() == other.isWellFormed();
  for (int y = 0; y < height; ++y) {
    // Two bgrx rows can differ in the meaningless fourth byte yet show equal colours, so only rgba
    // pairs take memcmp.
    if (order == other.order && order == PixelOrder::rgba) {
      if (std::memcmp(row(y), other.row(y), static_cast<std::size_t>(width) * 4) != 0) return false;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      if (rgba(x, y) != other.rgba(x, y)) return false;
    }
  }
  return true;
}

}  // namespace orvane
