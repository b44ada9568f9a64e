#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/Image/RGBAImage.h"

namespace orvane {

// Turns PNG bytes into pixels and back. The agent trace marks its screenshots
// through this; the live codec sits in the platform layer, since this library
// links no image library.
class PNGCoding {
public:
  PNGCoding() = default;
  PNGCoding(const PNGCoding&) = delete;
  PNGCoding& operator=(const PNGCoding&) = delete;
  virtual ~PNGCoding() = default;

  // The first image of the data as RGBA; none when the bytes are not a PNG the
  // codec can read. Any thread, concurrently.
  virtual std::optional<RGBAImage> decode(std::span<const std::uint8_t> png) const = 0;
  // The image as one PNG; none when the image is malformed or encoding fails.
  // Any thread, concurrently.
  virtual std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& image) const = 0;
  // The same for rows of either order held elsewhere. This copies them into
  // RGBA first; a codec that reads both orders skips the copy.
  virtual std::optional<std::vector<std::uint8_t>> encodePixels(const PixelRows& rows) const {
    if (!rows.isWellFormed()) return std::nullopt;
    return encode(rows.toRGBA());
  }
};

}  // namespace orvane
