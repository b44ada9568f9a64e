#include "OrvanePlatform/Image/LibpngImageCodec.h"

#include <png.h>

#include <limits>
#include <memory>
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
  if (!image.isWellFormed()) return std::nullopt;
  return encodeRows(image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4,
                    RowOrder::rgba);
}

std::optional<std::vector<std::uint8_t>> LibpngImageCodec::encodeRows(const std::uint8_t* rows, int width, int height,
                                                                      std::size_t bytesPerLine, RowOrder order) {
  if (!rows || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4 ||
      bytesPerLine < static_cast<std::size_t>(width) * 4 ||
      bytesPerLine > static_cast<std::size_t>(std::numeric_limits<png_int_32>::max())) {
    return std::nullopt;
  }
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(width);
  header.height = static_cast<png_uint_32>(height);
  header.format = order == RowOrder::bgra ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
  // Unfiltered rows at zlib level 3: screenshots go to a model within the
  // same step, so encoding time counts more than bytes.
  header.flags = PNG_IMAGE_FLAG_FAST;
  // The stride counts components, one byte each here.
  const auto stride = static_cast<png_int_32>(bytesPerLine);

  // One pass into a buffer of the worst-case size; its pages are touched only
  // as far as the PNG reaches, and the result is copied out at its own size.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(header);
  std::unique_ptr<std::uint8_t[]> buffer;
  try {
    buffer.reset(new std::uint8_t[size]);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const bool written = png_image_write_to_memory(&header, buffer.get(), &size, 0, rows, stride, nullptr);
  png_image_free(&header);
  if (!written || size == 0) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

}  // namespace orvane
