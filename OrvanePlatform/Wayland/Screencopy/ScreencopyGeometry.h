#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Image/CapturedImage.h"
#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/Image/RGBAImage.h"

namespace orvane {

// Where a window is read from: the output that shows most of its frame and
// the region of that output, in the output's own logical coordinates (whole
// points, the frame's part on it rounded outwards).
struct ScreencopyCrop {
  std::size_t output = 0;  // index into the outputs given
  int x = 0, y = 0, width = 0, height = 0;
  Rect shown;              // the region in global points
  bool operator==(const ScreencopyCrop&) const = default;
};

// The crop for `frame` over outputs with these logical rectangles; nothing
// when no output shows any of it.
std::optional<ScreencopyCrop> cropFor(Rect frame, std::span<const Rect> outputs);

// The rectangle `part` (global points) as pixels of an image of
// `imageWidth` × `imageHeight` that shows `shown`, cut to the image; nothing
// when it holds none of it.
std::optional<CapturedImage::Region> pixelRegion(Rect part, Rect shown, int imageWidth, int imageHeight);

// The area of the union of `rects`, each cut to `within`.
double unionArea(std::span<const Rect> rects, Rect within);

// The share of `frame` that a capture showing `shown`, with `covering` drawn
// above the window, holds of the window itself, 0…1.
double coverageOf(Rect frame, Rect shown, std::span<const Rect> covering);

// The factor a capture's pixel sides are multiplied by: the stored scale
// assumes two pixels per point, so it is doubled and divided by the output's
// scale, at most 1.
double captureFactor(double captureScale, double outputScale);

// The pixels as opaque RGBA: from the order the compositor wrote them, rows
// flipped when `yInverted`.
RGBAImage toRGBA(const PixelRows& rows, bool yInverted);

// A rotated or mirrored output (wl_output's transform, 0…7) hands its frames
// over as its own buffer holds them, not as the layout shows them: the
// pixels as opaque RGBA the way they are seen, rows first flipped when
// `yInverted`. A quarter turn swaps the sides. Transform 0 is `toRGBA`.
RGBAImage toUprightRGBA(const PixelRows& rows, bool yInverted, std::int32_t transform);
// The same for `part` (pixels of the upright image) alone; empty when the
// part lies outside it.
RGBAImage toUprightRGBA(const PixelRows& rows, bool yInverted, std::int32_t transform,
                        const CapturedImage::Region& part);

// The sides of the upright image of a frame of `width` × `height` under
// `transform`.
std::pair<int, int> uprightSize(std::int32_t transform, int width, int height);

// Where the pixel (x, y) of an upright image of `width` × `height` lies in
// the frame the compositor wrote for it under `transform` (the frame's rows
// already in order).
std::pair<int, int> framePixelOf(std::int32_t transform, int x, int y, int width, int height);

// `image` averaged down to `width` × `height` (each target pixel the mean of
// the source pixels it covers); unchanged when not smaller.
RGBAImage downscaled(const RGBAImage& image, int width, int height);

// The rows at half their size on each side (odd last rows and columns
// dropped), each pixel the mean of a 2 × 2 block, as opaque RGBA; rows
// flipped when `yInverted`. What `downscaled` gives for an exact half, in one
// pass over the compositor's rows.
RGBAImage halved(const PixelRows& rows, bool yInverted);

// Paints `area` (image pixels) of `image` in opaque `grey`.
void fillGrey(RGBAImage& image, const CapturedImage::Region& area, std::uint8_t grey);

}  // namespace orvane
