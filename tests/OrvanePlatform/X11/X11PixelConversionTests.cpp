#include <gtest/gtest.h>

#include "OrvanePlatform/X11/X11PixelConversion.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orvane {
namespace {

const char* nameOf(ConversionKernel kernel) {
  switch (kernel) {
    case ConversionKernel::avx2:
      return "avx2";
    case ConversionKernel::ssse3:
      return "ssse3";
    case ConversionKernel::sse2:
      return "sse2";
    case ConversionKernel::scalar:
      return "scalar";
  }
  return "?";
}

// The server's word of pixel (x, y): every channel and the top byte differ
// from pixel to pixel and from each other, and the top byte is junk.
std::uint32_t serverWord(int x, int y) {
  const std::uint32_t r = (x * 7 + y * 3 + 1) & 0xFF, g = (x * 13 + y * 5 + 2) & 0xFF, b = (x * 29 + y * 11 + 3) & 0xFF;
  const std::uint32_t junk = (x * 31 + y * 17 + 0x5A) & 0xFF;
  return junk << 24 | r << 16 | g << 8 | b;
}

// Every kernel this processor has, both layouts, widths on both sides of each
// kernel's step (4 and 8 pixels), rows with padding on both sides: each pixel
// lands in its place with R, G, B where the layout wants them and A 0xFF, and
// the padding of the destination rows is left alone.
TEST(X11PixelConversion, EveryKernelPutsEachChannelOfEachPixelInPlace) {
  const auto kernels = availableConversionKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.back(), ConversionKernel::scalar);
#if defined(__x86_64__)
  // SSE2 is part of x86-64: the vector loop is always there.
  EXPECT_NE(std::find(kernels.begin(), kernels.end(), ConversionKernel::sse2), kernels.end());
#endif
  constexpr std::uint8_t untouched = 0xC3;
  for (const ConversionKernel kernel : kernels) {
    for (const PixelLayout layout : {PixelLayout::rgba8888, PixelLayout::xrgb32}) {
      for (const int width : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 37}) {
        SCOPED_TRACE(std::string(nameOf(kernel)) + (layout == PixelLayout::rgba8888 ? " rgba " : " xrgb32 ") +
                     std::to_string(width));
        const int height = 5;
        const std::size_t sourceStride = static_cast<std::size_t>(width) * 4 + 12;
        const std::size_t destinationStride = static_cast<std::size_t>(width) * 4 + 8;
        std::vector<std::uint8_t> source(sourceStride * height, 0xEE);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const std::uint32_t word = serverWord(x, y);
            std::memcpy(&source[y * sourceStride + x * 4], &word, 4);
          }
        }
        std::vector<std::uint8_t> destination(destinationStride * height, untouched);
        convertServerRows(source.data(), sourceStride, destination.data(), destinationStride, width, height, layout,
                          kernel);
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const std::uint32_t word = serverWord(x, y);
            const std::uint8_t r = word >> 16 & 0xFF, g = word >> 8 & 0xFF, b = word & 0xFF;
            const std::uint8_t* p = &destination[y * destinationStride + x * 4];
            if (layout == PixelLayout::rgba8888) {
              ASSERT_EQ(p[0], r) << x << "," << y;
              ASSERT_EQ(p[1], g) << x << "," << y;
              ASSERT_EQ(p[2], b) << x << "," << y;
              ASSERT_EQ(p[3], 0xFF) << x << "," << y;
            } else {
              std::uint32_t out = 0;
              std::memcpy(&out, p, 4);
              ASSERT_EQ(out, 0xFF000000u | (word & 0xFFFFFFu)) << x << "," << y;
            }
          }
          for (std::size_t pad = static_cast<std::size_t>(width) * 4; pad < destinationStride; ++pad) {
            ASSERT_EQ(destination[y * destinationStride + pad], untouched) << "row " << y;
          }
        }
      }
    }
  }
}

// The kernel picked by default is the widest one there.
TEST(X11PixelConversion, TheDefaultIsTheWidestKernel) {
  const int width = 21, height = 3;
  std::vector<std::uint8_t> source(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint8_t> picked(source.size()), widest(source.size()), scalar(source.size());
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  convertServerRows(source.data(), stride, picked.data(), stride, width, height, PixelLayout::rgba8888);
  convertServerRows(source.data(), stride, widest.data(), stride, width, height, PixelLayout::rgba8888,
                    availableConversionKernels().front());
  convertServerRows(source.data(), stride, scalar.data(), stride, width, height, PixelLayout::rgba8888,
                    ConversionKernel::scalar);
  EXPECT_EQ(picked, widest);
  EXPECT_EQ(picked, scalar);
}

}  // namespace
}  // namespace orvane
