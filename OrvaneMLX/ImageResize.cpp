/*
 * Scales an RGBA image by sampling four neighbouring source pixels for each output pixel and
 * blending them by distance. Column positions are computed up front, then the row loop combines
 * them with its own vertical weight.
 */
#include "OrvaneMLX/ImageResize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane {

RGBAImage resizedImage(const RGBAImage& image, int width, int height) {
  if (!image.isWellFormed() || width < 1 || height < 1) return {};
  if (image.width == width && image.height == height) return image;
  RGBAImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;

  // Source columns and weights depend only on x: work them out once.
  struct Tap {
    int x0, x1;
    double w;
  };
  std::vector<Tap> columns(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    // Pixel centres are mapped, not corners: shrinking 4 columns to 2 gives sx = 2, so x = 0 lands
    // on 0.5, halfway between columns 0 and 1. The clamp keeps enlargements from sampling outside
    // the first or last column.
    const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, static_cast<double>(image.width - 1));
    const int x0 = static_cast<int>(fx);
    // At the right edge x0 + 1 would leave the row, so both taps name the last column.
    columns[static_cast<std::size_t>(x)] = {x0, std::min(x0 + 1, image.width - 1), fx - x0};
  }
  for (int y = 0; y < height; ++y) {
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, static_cast<double>(image.height - 1));
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(y0 + 1, image.height - 1);
    const double wy = fy - y0;
    const std::uint8_t* row0 = image.pixels.data() + image.offset(0, y0);
    const std::uint8_t* row1 = image.pixels.data() + image.offset(0, y1);
    std::uint8_t* dst = out.pixels.data() + out.offset(0, y);
    for (int x = 0; x < width; ++x) {
      const Tap& t = columns[static_cast<std::size_t>(x)];
      for (int c = 0; c < 4; ++c) {
        const double top = row0[t.x0 * 4 + c] * (1 - t.w) + row0[t.x1 * 4 + c] * t.w;
        const double bottom = row1[t.x0 * 4 + c] * (1 - t.w) + row1[t.x1 * 4 + c] * t.w;
        // Blending stays in double until here, so rounding happens once per channel.
        dst[x * 4 + c] = static_cast<std::uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
  return out;
}

}  // namespace orvane
