#pragma once

#include "OrvaneKit/Agent/RegionLocating.h"

namespace orvane {

// Cuts a rectangle out of an encoded image, scales it so its longer side has
// the asked length, and returns it as PNG with the transform from the source
// image to the cut-out. Decoding, smooth scaling and encoding through QImage,
// which needs no display. Stateless: any number of crops may run at once.
class QImageRegionTiler final : public TileImaging {
public:
  // `region` is clipped to the image and snapped outwards to whole pixels
  // before cutting. Nothing when the bytes are not an image, the snapped
  // region is empty, `targetLongSide` is not a positive finite number, or any
  // step fails. Never logs.
  std::optional<CroppedImage> crop(std::span<const std::uint8_t> image, Rect region, double targetLongSide,
                                   std::stop_token stop) override;

  // The clipped and snapped rectangle of `region` over an image of `imageSize`;
  // nothing when it is narrower or lower than one pixel.
  static std::optional<Rect> snappedRegion(Rect region, Size imageSize);
};

}  // namespace orvane
