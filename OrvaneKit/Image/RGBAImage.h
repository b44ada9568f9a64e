#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// A decoded image: 8-bit red, green, blue and alpha per pixel (alpha not
// premultiplied), rows top to bottom without padding.
struct RGBAImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes

  static constexpr std::size_t bytesPerPixel = 4;

  // Byte offset of pixel (x, y); the caller keeps x and y inside the image.
  std::size_t offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
           bytesPerPixel;
  }
  // True when the sides are positive and the buffer holds exactly every pixel.
  bool isWellFormed() const {
    return width > 0 && height > 0 &&
           pixels.size() ==
               static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytesPerPixel;
  }

  bool operator==(const RGBAImage&) const = default;
};

}  // namespace orvane
