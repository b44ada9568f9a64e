#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// The bytes handed to the detection library and their pixel size.
struct PreparedImage {
  std::vector<std::uint8_t> bytes;
  Size size;
  bool operator==(const PreparedImage&) const = default;
};

// Image work of the detection runner, on PNG bytes.
struct LocateAnythingImage {
  // Width and height from the PNG header, without decoding pixels. Fails with
  // "could not decode image buffer" for bytes that are not PNG, and "could
  // not read image dimensions" for a header without positive sides.
  static std::expected<Size, std::string> headerSize(std::span<const std::uint8_t> png);

  // The caller's bytes unchanged when the long edge L is at most `threshold`,
  // or when inputScale is 1 and L fits `maxLongEdge`; otherwise an area-averaged
  // copy whose long edge is min(maxLongEdge, inputScale × L), rounded, as PNG.
  // Failures are the reasons of inferenceFailed.
  static std::expected<PreparedImage, std::string> prepare(std::span<const std::uint8_t> data, double inputScale,
                                                           double threshold, double maxLongEdge);

  // The frame the model's boxes refer to: sides cut to at most 25600 patches of
  // 14 pixels, then rounded up to multiples of 28 (at least 28).
  static Size modelInputFrame(Size size);
};

}  // namespace orvane
