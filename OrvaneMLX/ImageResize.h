#pragma once

#include "OrvaneKit/Image/RGBAImage.h"

namespace orvane {

// The image scaled to exactly width × height with bilinear filtering (the
// aspect ratio is not kept). A malformed image or a size below 1 gives an
// empty image.
RGBAImage resizedImage(const RGBAImage& image, int width, int height);

}  // namespace orvane
