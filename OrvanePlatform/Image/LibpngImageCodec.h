#pragma once

#include "OrvaneKit/Diagnostics/PNGCoding.h"

namespace orvane {

// PNG decoding and encoding with libpng's simplified API. Stateless, so one
// instance serves every thread.
class LibpngImageCodec final : public PNGCoding {
public:
  // Any PNG libpng reads (palette, grey, 16-bit, interlaced), converted to
  // 8-bit RGBA; none for bytes that are not a complete PNG.
  std::optional<RGBAImage> decode(std::span<const std::uint8_t> png) const override;
  // An 8-bit RGBA PNG of the image; none for a malformed image.
  std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& image) const override;
};

}  // namespace orvane
