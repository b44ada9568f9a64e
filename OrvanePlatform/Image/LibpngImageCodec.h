#pragma once

#include <cstddef>

#include "OrvaneKit/Image/PNGCoding.h"

namespace orvane {

// PNG decoding and encoding with libpng's simplified API. Stateless, so one
// instance serves every thread.
class LibpngImageCodec final : public PNGCoding {
public:
  // Any PNG libpng reads (palette, grey, 16-bit, interlaced), converted to
  // 8-bit RGBA; none for bytes that are not a complete PNG.
  std::optional<RGBAImage> decode(std::span<const std::uint8_t> png) const override;
  // An 8-bit RGBA PNG of the image, written for speed (unfiltered, zlib
  // level 3); none for a malformed image.
  std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& image) const override;
  // Either order, read where the rows are.
  std::optional<std::vector<std::uint8_t>> encodePixels(const PixelRows& rows) const override;

  // How the bytes of one 4-byte pixel are ordered in memory:
  //   rgba  R, G, B, A (RGBAImage)
  //   bgra  B, G, R, A (a native 0xAARRGGBB word on a little-endian machine,
  //         as in QImage's ARGB32)
  //   bgrx  B, G, R and a byte that is not read (QImage's RGB32, an X
  //         server's 24-bit pixels): written as bgra rows with every A 0xFF
  //         would be, byte for byte
  enum class RowOrder { rgba, bgra, bgrx };
  // The same for rows held elsewhere, `bytesPerLine` apart (a multiple of 4,
  // at least 4 × `width`), without copying them first.
  static std::optional<std::vector<std::uint8_t>> encodeRows(const std::uint8_t* rows, int width, int height,
                                                             std::size_t bytesPerLine, RowOrder order);
};

}  // namespace orvane
