/*
 * Checks that LibpngImageCodec turns pixels into PNG bytes and back without changing them, both
 * from packed RGBA images and from padded rows in several byte orders. Encoded bytes are judged by
 * decoding them again and comparing with an image built by hand; where two inputs ought to be
 * equivalent, the PNG bytes themselves are compared. Malformed input has to come back as nullopt.
 * The last test hands the codec to AgentVerbose's recorder and probes single pixels of the marked
 * screenshot it saves.
 */
#include "OrvanePlatform/Image/LibpngImageCodec.h"

#include "OrvaneKit/Diagnostics/AgentVerbose.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include <png.h>

namespace orvane {
namespace {

using test::FakeEnvironment;
using test::permissionBits;
using test::pixelAt;
using test::readBytes;
using test::RGBA;
using test::ScratchFolder;
using test::solidImage;

// A PNG in another pixel layout than RGBA, written straight through libpng.
std::vector<std::uint8_t> greyPNG(int width, int height, std::uint8_t level) {
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(width);
  header.height = static_cast<png_uint_32>(height);
  header.format = PNG_FORMAT_GRAY;
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), level);
  // libpng is called twice: with a null buffer it only reports how many bytes the PNG needs, and
  // the second call fills a buffer of that size. The row stride of 0 means rows without padding.
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&header, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&header, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call stores the count of bytes it really wrote in size, so the vector is cut to
  // that.
  out.resize(size);
  return out;
}

// The six pixels all differ, and their alpha falls from 255 to 105 (255 - 30 * 5), so swapped
// channels, swapped rows or colours altered by alpha would show.
TEST(LibpngImageCodec, RoundTripsEveryPixel) {
  RGBAImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i)
    image.pixels.insert(image.pixels.end(), {i, std::uint8_t(40 * i), 255, std::uint8_t(255 - 30 * i)});
  const LibpngImageCodec codec;
  const auto png = codec.encode(image);
  ASSERT_TRUE(png);
  // The eight bytes are the signature that opens each PNG file.
  EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  EXPECT_EQ(codec.decode(*png), image);
}

TEST(LibpngImageCodec, EncodesRowsHeldElsewhereInEitherByteOrder) {
  // 3 × 2 pixels in rows 16 bytes apart (4 bytes of padding each).
  const RGBAImage expected{3, 2, {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,
                                  1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}};
  // Two rows of 16 bytes make 32. The 0xEE filler stays only in the padding, so an encoder that
  // took padding for pixels would decode to a different image.
  std::vector<std::uint8_t> rgba(32, 0xEE), bgra(32, 0xEE);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const auto* p = &expected.pixels[expected.offset(x, y)];
      std::copy(p, p + 4, rgba.begin() + y * 16 + x * 4);
      // Red and blue change places while green and alpha stay: 10, 20, 30, 255 is stored as 30,
      // 20, 10, 255.
      const std::uint8_t swapped[4] = {p[2], p[1], p[0], p[3]};
      std::copy(swapped, swapped + 4, bgra.begin() + y * 16 + x * 4);
    }
  }
  const LibpngImageCodec codec;
  for (const auto& [rows, order] : {std::pair{&rgba, LibpngImageCodec::RowOrder::rgba},
                                    std::pair{&bgra, LibpngImageCodec::RowOrder::bgra}}) {
    const auto png = LibpngImageCodec::encodeRows(rows->data(), 3, 2, 16, order);
    ASSERT_TRUE(png);
    EXPECT_EQ(codec.decode(*png), expected);
  }
  // Rows narrower than the width, or no rows at all, are refused.
  EXPECT_EQ(LibpngImageCodec::encodeRows(rgba.data(), 3, 2, 11, LibpngImageCodec::RowOrder::rgba), std::nullopt);
  EXPECT_EQ(LibpngImageCodec::encodeRows(nullptr, 3, 2, 16, LibpngImageCodec::RowOrder::rgba), std::nullopt);
}

// Encodes through the interface's own copy into RGBA.
struct RGBAOnlyCodec final : PNGCoding {
  std::optional<RGBAImage> decode(std::span<const std::uint8_t> png) const override { return LibpngImageCodec().decode(png); }
  std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& image) const override {
    return LibpngImageCodec().encode(image);
  }
};

// Rows whose fourth byte is junk (an X server's pixels, RGB32 with a stray
// alpha) in bgrx order give the very bytes of the same rows made opaque in
// bgra order, and decode opaque. Sizes: a single pixel, an odd width with
// padded rows, and one large and noisy enough for several IDAT chunks.
TEST(LibpngImageCodec, OpaqueRowsIgnoreTheirFourthByteAndMatchTheBGRABytes) {
  // The padding is in bytes after each row's last pixel, so the three sizes below have strides of
  // 4, 64 and 1208 bytes.
  struct Size {
    int width, height;
    std::size_t padding;
  };
  // A fixed seed gives the same noise on each run, so a failure can be repeated. The unsigned
  // product wraps at 32 bits and the byte comes from bits 16 to 23; the first one is 220, which
  // becomes the fourth byte of the 1x1 image's pixel.
  std::uint32_t seed = 12345;
  const auto next = [&] { return static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  const LibpngImageCodec codec;
  for (const Size size : {Size{1, 1, 0}, Size{13, 7, 12}, Size{301, 211, 4}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::size_t stride = static_cast<std::size_t>(size.width) * 4 + size.padding;
    std::vector<std::uint8_t> junk(stride * size.height), opaque;
    RGBAImage expected{size.width, size.height, {}};
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        std::uint8_t* p = &junk[y * stride + x * 4];
        // Runs of one colour here and there, noise elsewhere.
        const bool flat = (x / 16 + y / 8) % 3 == 0;
        // In rows 0 to 7, columns 0 to 15 are flat and columns 16 to 47 are noise, then column 48
        // is flat again. The bytes run blue, green, red.
        p[0] = flat ? 0x20 : next();
        p[1] = flat ? 0x40 : next();
        p[2] = flat ? 0x60 : next();
        p[3] = next();
        expected.pixels.insert(expected.pixels.end(), {p[2], p[1], p[0], 0xFF});
      }
    }
    opaque = junk;
    for (int y = 0; y < size.height; ++y) {
      // Only the fourth bytes change, so colours and padding stay equal in both buffers.
      for (int x = 0; x < size.width; ++x) opaque[y * stride + x * 4 + 3] = 0xFF;
    }
    const auto fromJunk =
        LibpngImageCodec::encodeRows(junk.data(), size.width, size.height, stride, LibpngImageCodec::RowOrder::bgrx);
    const auto fromOpaque =
        LibpngImageCodec::encodeRows(opaque.data(), size.width, size.height, stride, LibpngImageCodec::RowOrder::bgra);
    ASSERT_TRUE(fromJunk && fromOpaque);
    // Comparing bytes is stricter than comparing pixels: filtering and compression must also come
    // out the same, which fails if a junk fourth byte reaches either step.
    EXPECT_EQ(*fromJunk, *fromOpaque);
    EXPECT_EQ(codec.decode(*fromJunk), expected);
    // The same rows as a view: encoded where they are, or, by a codec that
    // reads RGBA only, through their RGBA copy.
    const PixelRows view{junk.data(), size.width, size.height, stride, PixelOrder::bgrx};
    // The copy has to drop the row padding, reverse the colour order and set alpha to 255.
    EXPECT_EQ(view.toRGBA(), expected);
    EXPECT_EQ(codec.encodePixels(view), fromJunk);
    // The expected bytes come from encoding the packed RGBA image, because this codec's encode()
    // receives the converted copy and not the rows.
    EXPECT_EQ(RGBAOnlyCodec().encodePixels(view), codec.encode(expected));
  }
  std::vector<std::uint8_t> rows(16);
  // Three pixels need 12 bytes a row, so a stride of 11 is one short. The buffer itself holds 16
  // bytes, which leaves the stride as the reason for refusal.
  EXPECT_EQ(LibpngImageCodec::encodeRows(rows.data(), 3, 1, 11, LibpngImageCodec::RowOrder::bgrx), std::nullopt);
}

// One grey sample must spread to red, green and blue, with alpha 255 since the source has none.
// The probe at (3, 2) is the last pixel of the 4x3 image.
TEST(LibpngImageCodec, ReadsOtherLayoutsAsRGBA) {
  const auto decoded = LibpngImageCodec().decode(greyPNG(4, 3, 128));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 4);
  EXPECT_EQ(decoded->height, 3);
  EXPECT_EQ(pixelAt(*decoded, 3, 2), (RGBA{128, 128, 128, 255}));
}

TEST(LibpngImageCodec, RejectsWhatIsNotACompletePNG) {
  const LibpngImageCodec codec;
  const auto png = greyPNG(16, 16, 1);
  // Half of the file still holds the whole signature, so the refusal has to come from the data
  // that breaks off later.
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(codec.decode({}), std::nullopt);
  EXPECT_EQ(codec.decode(text), std::nullopt);
  EXPECT_EQ(codec.decode(truncated), std::nullopt);
  // A 2x2 image needs 16 bytes and this one has 3; encoding it anyway would read past the end of
  // the vector.
  EXPECT_EQ(codec.encode(RGBAImage{2, 2, std::vector<std::uint8_t>(3)}), std::nullopt);
  EXPECT_EQ(codec.encode(RGBAImage{}), std::nullopt);
}

TEST(LibpngImageCodec, TraceDumpMarksTheMappedPointInARealPNG) {
  ScratchFolder scratch;
  FakeEnvironment environment;
  environment.set("ORVANE_AGENT_VERBOSE", "1");
  const auto dumps = scratch / "orvane-agent-turns";
  AgentVerbose::TurnRecorder recorder(environment.lookup(), dumps, std::make_shared<LibpngImageCodec>());
  const auto screenshot = LibpngImageCodec().encode(solidImage(1600, 900, 255, 255, 255));
  ASSERT_TRUE(screenshot);

  // The planner answered on a 0…1000 grid.
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::downsampledPixels({1000, 1000}));
  // mapToImage goes by the active space set just before: 250 of 1000 across 1600 pixels is 400,
  // and 500 of 1000 down 900 pixels is 450.
  const AgentVerbose::Mark mark{AgentVerbose::mapToImage({250, 500}, {1600, 900}), "submit"};
  // The space is set outside the recorder, so it is changed before any later assertion can leave
  // the test; otherwise the 1000 grid could carry over into other tests.
  AgentVerbose::setActiveSpace(ModelCoordinateSpace::imagePixels());
  ASSERT_EQ(mark.point, (Point{400, 450}));

  const auto saved = recorder.saveTurn(*screenshot, std::span(&mark, 1));
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->marked);
  // The raw file has to hold the screenshot's own bytes, not a second encoding of it.
  EXPECT_EQ(readBytes(saved->raw), *screenshot);
  EXPECT_EQ(permissionBits(dumps), 0700u);
  EXPECT_EQ(permissionBits(saved->raw), 0600u);
  EXPECT_EQ(permissionBits(*saved->marked), 0600u);

  const auto marked = LibpngImageCodec().decode(readBytes(*saved->marked));
  ASSERT_TRUE(marked);
  // Green and blue keep a tenth of white's 255, which is 25.5 and is stored as 25.
  const RGBA red{255, 25, 25, 255};  // 90 % red over white
  EXPECT_EQ(pixelAt(*marked, 400, 450), red);
  EXPECT_EQ(pixelAt(*marked, 1599, 448), red);  // 4-pixel line: rows 448…451
  EXPECT_EQ(pixelAt(*marked, 1599, 452), (RGBA{255, 255, 255, 255}));
  // This point is 14 pixels right of and 14 above the mark, about 19.8 from it. The next one, 10
  // and 10 away, is about 14.1 from it and must stay white, so the ring is not filled.
  EXPECT_EQ(pixelAt(*marked, 414, 436), red);  // on the ring of radius 20
  EXPECT_EQ(pixelAt(*marked, 410, 440), (RGBA{255, 255, 255, 255}));
}

}  // namespace
}  // namespace orvane
