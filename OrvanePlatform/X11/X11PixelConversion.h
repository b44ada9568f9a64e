#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane {

// How pixels are laid out in a caller's buffer:
//   rgba8888  the bytes R, G, B, A (RGBAImage)
//   xrgb32    one native 32-bit word 0xFFRRGGBB per pixel (QImage's RGB32)
enum class PixelLayout { rgba8888, xrgb32 };

// The loops that turn rows of the usual 24-bit TrueColor words (0x??RRGGBB,
// native order) into a layout, widest first. The widest one the processor has
// is picked once; the others stay callable so each can be checked.
enum class ConversionKernel { avx2, ssse3, sse2, scalar };

// The kernels this processor runs, widest first; `scalar` is always there.
std::span<const ConversionKernel> availableConversionKernels();

// `height` rows of `width` words, `sourceBytesPerLine` apart, into rows of
// `width` pixels `destinationBytesPerLine` apart. Every pixel comes out opaque
// whatever the source's top byte held. `kernel` must be one of the available.
void convertServerRows(const std::uint8_t* source, std::size_t sourceBytesPerLine, std::uint8_t* destination,
                       std::size_t destinationBytesPerLine, int width, int height, PixelLayout layout);
void convertServerRows(const std::uint8_t* source, std::size_t sourceBytesPerLine, std::uint8_t* destination,
                       std::size_t destinationBytesPerLine, int width, int height, PixelLayout layout,
                       ConversionKernel kernel);

}  // namespace orvane
