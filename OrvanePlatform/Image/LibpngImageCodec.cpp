#include "OrvanePlatform/Image/LibpngImageCodec.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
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

// The writer's bytes, appended as libpng hands them over.
struct MemorySink {
  std::vector<std::uint8_t> bytes;
  bool failed = false;
};

void appendToSink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
  try {
    sink->bytes.insert(sink->bytes.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    sink->failed = true;
  }
  if (sink->failed) png_error(png, "out of memory");
}

void flushSink(png_structp) {}

// Rows of B, G, R and an unread byte, through libpng's full API with the
// settings the simplified writer uses for an 8-bit sRGB BGRA image with
// PNG_IMAGE_FLAG_FAST, so the bytes are those of the opaque image. Each row is
// made opaque in a buffer of one row on its way in, instead of in a pass of
// its own over the image.
bool writeOpaqueRows(const std::uint8_t* rows, int width, int height, std::size_t bytesPerLine, MemorySink& sink) {
  std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, appendToSink, flushSink);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_NO_FILTERS);
  png_set_compression_level(png, 3);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = rows + static_cast<std::size_t>(y) * bytesPerLine;
    std::memcpy(row.data(), source, row.size() * 4);
    // The fourth byte is the top one of a little-endian word.
    for (auto& pixel : row) pixel |= 0xFF000000u;
    png_write_row(png, reinterpret_cast<png_const_bytep>(row.data()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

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

std::optional<std::vector<std::uint8_t>> LibpngImageCodec::encodePixels(const PixelRows& rows) const {
  if (!rows.isWellFormed()) return std::nullopt;
  return encodeRows(rows.data, rows.width, rows.height, rows.bytesPerLine,
                    rows.order == PixelOrder::rgba ? RowOrder::rgba : RowOrder::bgrx);
}

std::optional<std::vector<std::uint8_t>> LibpngImageCodec::encodeRows(const std::uint8_t* rows, int width, int height,
                                                                      std::size_t bytesPerLine, RowOrder order) {
  if (!rows || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4 ||
      bytesPerLine < static_cast<std::size_t>(width) * 4 ||
      bytesPerLine > static_cast<std::size_t>(std::numeric_limits<png_int_32>::max())) {
    return std::nullopt;
  }
  if (order == RowOrder::bgrx) {
    static_assert(std::endian::native == std::endian::little);
    MemorySink sink;
    try {
      sink.bytes.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 + 1024);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    if (!writeOpaqueRows(rows, width, height, bytesPerLine, sink)) return std::nullopt;
    return std::move(sink.bytes);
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
