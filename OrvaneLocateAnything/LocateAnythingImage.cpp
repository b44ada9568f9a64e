/*
 * Reads a PNG's size, shrinks the picture when its long edge is too great, and computes the frame
 * that a model's boxes are measured in. prepare asks headerSize first, so pixels are decoded only
 * when the picture must shrink; it then goes through decoding, a box-filter downscale and
 * encoding. modelInputFrame is plain arithmetic and expects the size of the picture actually sent
 * to the model. Failures come back as short texts.
 */
#include "OrvaneLocateAnything/LocateAnythingImage.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <pixman.h>
#include <png.h>

#include "OrvanePlatform/Image/LibpngImageCodec.h"

namespace orvane {
namespace {

// A read position over bytes owned by the caller, which must stay alive until libpng has finished
// with them.
struct MemoryReader {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

// Errors end the read through the jump buffer; their text is not printed.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // libpng expects exactly `length` bytes. png_error does not return here: it jumps out through
  // quietError, so the copy below never runs past the end of the data.
  if (reader->offset + length > reader->data.size()) png_error(png, "truncated");
  std::memcpy(out, reader->data.data() + reader->offset, length);
  reader->offset += length;
}

// Area-averaged downscale of an RGBA image with pixman's box filter.
std::optional<RGBAImage> downscale(const RGBAImage& source, int width, int height) {
  // pixman works on premultiplied pixels; a8b8g8r8 is RGBA byte order here.
  std::vector<std::uint32_t> src(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
  // Averaging premultiplied colours weighs each pixel by its opacity, so the colour of transparent
  // pixels does not bleed into their neighbours. Adding 127 rounds to the nearest value: colour
  // 101 at alpha 128 gives 13055 / 255 = 51, where plain division would give 50.
  for (std::size_t i = 0; i < src.size(); ++i) {
    const std::uint8_t* p = &source.pixels[i * 4];
    const unsigned a = p[3];
    const auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
    src[i] = (a << 24) | (pre(p[2]) << 16) | (pre(p[1]) << 8) | pre(p[0]);
  }
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  pixman_image_t* in = pixman_image_create_bits(PIXMAN_a8b8g8r8, source.width, source.height, src.data(),
                                                source.width * 4);
  pixman_image_t* out = pixman_image_create_bits(PIXMAN_a8b8g8r8, width, height, dst.data(), width * 4);
  // Either creation may have failed alone, so only the image that exists is released.
  if (in == nullptr || out == nullptr) {
    if (in) pixman_image_unref(in);
    if (out) pixman_image_unref(out);
    return std::nullopt;
  }
  // pixman's transform maps destination positions back to the source, so the scale is source over
  // destination: 4000 pixels to 1000 gives 4.0, not 0.25.
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(in, &transform);
  int count = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
  pixman_image_set_filter(in, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  // pixman keeps its own copy of the filter parameters, so the array can be released at once.
  free(params);
  // Samples beyond the border repeat the edge pixel; otherwise transparent black would mix into
  // the outer rows and columns.
  pixman_image_set_repeat(in, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, width, height);
  pixman_image_unref(in);
  pixman_image_unref(out);

  RGBAImage result;
  result.width = width;
  result.height = height;
  result.pixels.resize(dst.size() * 4);
  for (std::size_t i = 0; i < dst.size(); ++i) {
    const std::uint32_t v = dst[i];
    const unsigned a = v >> 24;
    // Undoes the premultiplication, rounding to nearest. Alpha 0 has no colour to recover and
    // would divide by zero, so it gives black; the cap holds values that rounding pushed above
    // 255. Colour 51 at alpha 128 gives (13005 + 64) / 128 = 102.
    const auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
    std::uint8_t* p = &result.pixels[i * 4];
    p[0] = static_cast<std::uint8_t>(un(v & 0xFF));
    p[1] = static_cast<std::uint8_t>(un((v >> 8) & 0xFF));
    p[2] = static_cast<std::uint8_t>(un((v >> 16) & 0xFF));
    p[3] = static_cast<std::uint8_t>(a);
  }
  return result;
}

}  // namespace

std::expected<Size, std::string> LocateAnythingImage::headerSize(std::span<const std::uint8_t> data) {
  // The length test comes first because the signature check reads eight bytes.
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return std::unexpected("could not decode image buffer");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  if (png == nullptr) return std::unexpected("could not decode image buffer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected("could not decode image buffer");
  }
  MemoryReader reader{data};
  png_uint_32 width = 0, height = 0;
  bool ok = true;
  // A libpng error returns here a second time with a non-zero value, so the jump target must be
  // set before the reading calls. Width and height may be indeterminate after such a jump; the
  // test below checks `ok` first and then does not look at them.
  if (setjmp(png_jmpbuf(png))) {
    ok = false;
  } else {
    png_set_read_fn(png, &reader, readFromMemory);
    // Only the header chunk is read; the pixels stay untouched.
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
  }
  // Both the normal path and the error path pass through here, so the libpng structures are
  // released exactly once.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok || width == 0 || height == 0) return std::unexpected("could not read image dimensions");
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

std::expected<PreparedImage, std::string> LocateAnythingImage::prepare(std::span<const std::uint8_t> data,
                                                                       double inputScale, double threshold,
                                                                       double maxLongEdge) {
  if (data.empty()) return std::unexpected("empty image buffer");
  auto size = headerSize(data);
  if (!size) return std::unexpected(size.error());
  const double longEdge = std::max(size->width, size->height);
  // With threshold 1000, scale 0.5 and maximum 2000, a long edge of 900 is left alone and 1500
  // becomes 750. With scale 1, 1500 is left alone and 3000 becomes 2000.
  const bool shrink = longEdge > threshold && (inputScale < 1 || longEdge > maxLongEdge);
  if (!shrink) return PreparedImage{{data.begin(), data.end()}, *size};

  const double target = std::max(1.0, std::round(std::min(maxLongEdge, inputScale * longEdge)));
  const double factor = target / longEdge;
  // One factor for both sides keeps the proportions, and the floor of 1 keeps very thin pictures
  // valid: 4000 × 1 with target 1000 rounds to a height of 0 and is raised to 1.
  const int width = std::max(1, static_cast<int>(std::lround(size->width * factor)));
  const int height = std::max(1, static_cast<int>(std::lround(size->height * factor)));
  const LibpngImageCodec codec;
  const auto decoded = codec.decode(data);
  if (!decoded) return std::unexpected("could not downscale image buffer");
  const auto small = downscale(*decoded, width, height);
  if (!small) return std::unexpected("could not downscale image buffer");
  auto png = codec.encode(*small);
  if (!png) return std::unexpected("could not encode downscaled image");
  return PreparedImage{std::move(*png), {static_cast<double>(width), static_cast<double>(height)}};
}

// Whole patches are counted per side. For 4000 × 3000 that is 285 × 214 = 60990, over the limit,
// so both sides shrink by sqrt(25600 / 60990), about 0.648, to 2591 × 1943, and then round up to
// 2604 × 1960. A 1000 × 500 picture is under the limit and becomes 1008 × 504.
Size LocateAnythingImage::modelInputFrame(Size size) {
  auto w = static_cast<std::int64_t>(size.width);
  auto h = static_cast<std::int64_t>(size.height);
  const std::int64_t patches = (w / 14) * (h / 14);
  if (patches > 25600) {
    const double f = std::sqrt(25600.0 / static_cast<double>(patches));
    w = static_cast<std::int64_t>(static_cast<double>(w) * f);
    h = static_cast<std::int64_t>(static_cast<double>(h) * f);
  }
  const auto up = [](std::int64_t v) { return std::max<std::int64_t>(28, (v + 27) / 28 * 28); };
  return {static_cast<double>(up(w)), static_cast<double>(up(h))};
}

}  // namespace orvane
