#include "OrvanePlatform/Image/LibpngImageCodec.h"

#include <png.h>

#include <limits>
#include <new>

namespace orvane {
namespace {

// png_image owns libpng's read state until finished or freed.
struct ImageGuard {
  png_image image{};
  ImageGuard() { image.version = PNG_IMAGE_VERSION; }
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;
  ~ImageGuard() { png_image_free(&image); }
};

}  // namespace

std::optional<RGBAImage> LibpngImageCodec::decode(std::span<const std::uint8_t> png) const {
  if (png.empty()) return std::nullopt;
  ImageGuard guard;
  if (!png_image_begin_read_from_memory(&guard.image, png.data(), png.size())) return std::nullopt;
  guard.image.format = PNG_FORMAT_RGBA;
  const png_uint_32 width = guard.image.width;
  const png_uint_32 height = guard.image.height;
  if (width == 0 || height == 0 || width > static_cast<png_uint_32>(std::numeric_limits<int>::max() / 4) ||
      height > static_cast<png_uint_32>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  RGBAImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  try {
    image.pixels.resize(static_cast<std::size_t>(width) * height * RGBAImage::bytesPerPixel);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!png_image_finish_read(&guard.image, nullptr, image.pixels.data(), 0, nullptr)) return std::nullopt;
  return image;
}

std::optional<std::vector<std::uint8_t>> LibpngImageCodec::encode(const RGBAImage& image) const {
  if (!image.isWellFormed() || image.width > std::numeric_limits<int>::max() / 4) return std::nullopt;
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(image.width);
  header.height = static_cast<png_uint_32>(image.height);
  header.format = PNG_FORMAT_RGBA;

  // The first call only measures.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&header, nullptr, &size, 0, image.pixels.data(), 0, nullptr) || size == 0) {
    png_image_free(&header);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&header, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&header);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace orvane
