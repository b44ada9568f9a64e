/*
 * Turns rows of 32-bit words into opaque pixels of the asked layout. For each row,
 * convertServerRows runs one vector kernel over the whole groups of four or eight pixels, and the
 * kernel returns how many it did; convertTail then finishes the row from there with the same
 * result per pixel. The kernel list is probed once, on first use, and is read-only afterwards, so
 * the conversions share no changing state.
 */
#include "OrvanePlatform/X11/X11PixelConversion.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANE_X86_KERNELS 1
#endif

namespace orvane {
namespace {

// For rgba8888, 0x00112233 becomes 0xFF332211: red 0x11 moves to the low byte, green stays, blue
// 0x33 moves up. Stored little-endian, that is the bytes 11 22 33 FF.
std::uint32_t convertWord(std::uint32_t pixel, PixelLayout layout) {
  if (layout == PixelLayout::xrgb32) return pixel | 0xFF000000u;
  // R, G, B, A in memory: 0xAABBGGRR as a little-endian word.
  return ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16) | 0xFF000000u;
}

// Pixels [from, width) of one row, one at a time.
void convertTail(const std::uint8_t* source, std::uint8_t* destination, int from, int width, PixelLayout layout) {
  for (int x = from; x < width; ++x) {
    std::uint32_t pixel;
    // Copying through memcpy asks no alignment of the caller's rows.
    std::memcpy(&pixel, source + 4 * static_cast<std::size_t>(x), 4);
    const std::uint32_t word = convertWord(pixel, layout);
    std::memcpy(destination + 4 * static_cast<std::size_t>(x), &word, 4);
  }
}

#if ORVANE_X86_KERNELS
// Every x86-64 has SSE2: four pixels per step with shifts and masks.
int convertSSE2(const std::uint8_t* source, std::uint8_t* destination, int width, PixelLayout layout) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i green = _mm_set1_epi32(0xFF00);
  int x = 0;
  // Stops at the last whole group of four and never touches bytes past the row. With a width of 10
  // it returns 8, and pixels 8 and 9 are left to convertTail.
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
    __m128i result;
    if (layout == PixelLayout::xrgb32) {
      result = _mm_or_si128(pixels, opaque);
    } else {
      // Red is masked after its shift, to drop the top byte that came down with it. Blue is masked
      // before its shift, or green would land in the alpha byte.
      const __m128i red = _mm_and_si128(_mm_srli_epi32(pixels, 16), low);
      const __m128i blue = _mm_slli_epi32(_mm_and_si128(pixels, low), 16);
      result = _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(pixels, green), opaque));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * x), result);
  }
  return x;
}

// B, G, R, X bytes to R, G, B, X: one byte shuffle per four pixels.
[[gnu::target("ssse3")]] int convertSSSE3(const std::uint8_t* source, std::uint8_t* destination, int width,
                                          PixelLayout layout) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // Each entry names the source byte for that position: 2, 1, 0, 3 swaps the first and third byte
  // of a pixel and leaves the fourth, which the OR then sets to 0xFF.
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
    if (layout == PixelLayout::rgba8888) pixels = _mm_shuffle_epi8(pixels, swap);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * x), _mm_or_si128(pixels, opaque));
  }
  return x;
}

// The same eight pixels at a time (the shuffle works within each 128-bit half).
[[gnu::target("avx2")]] int convertAVX2(const std::uint8_t* source, std::uint8_t* destination, int width,
                                        PixelLayout layout) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                        10, 9, 8, 11, 14, 13, 12, 15);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
    if (layout == PixelLayout::rgba8888) pixels = _mm256_shuffle_epi8(pixels, swap);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 4 * x), _mm256_or_si256(pixels, opaque));
  }
  return x;
}
#endif

// Filled widest first, so list[0] is the default kernel. Entries past `count` hold the zero
// enumerator, which is avx2, so they must not be read as available.
struct Kernels {
  std::array<ConversionKernel, 4> list{};
  std::size_t count = 0;
  Kernels() {
#if ORVANE_X86_KERNELS
    // Needed before the support checks if this runs during static initialization.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) list[count++] = ConversionKernel::avx2;
    if (__builtin_cpu_supports("ssse3")) list[count++] = ConversionKernel::ssse3;
    list[count++] = ConversionKernel::sse2;
#endif
    list[count++] = ConversionKernel::scalar;
  }
};

const Kernels& kernels() {
  // Initialized once even with several threads calling, and alive until exit, so the span handed
  // out stays valid.
  static const Kernels probed;
  return probed;
}

}  // namespace

std::span<const ConversionKernel> availableConversionKernels() {
  const Kernels& k = kernels();
  return {k.list.data(), k.count};
}

void convertServerRows(const std::uint8_t* source, std::size_t sourceBytesPerLine, std::uint8_t* destination,
                       std::size_t destinationBytesPerLine, int width, int height, PixelLayout layout) {
  convertServerRows(source, sourceBytesPerLine, destination, destinationBytesPerLine, width, height, layout,
                    kernels().list[0]);
}

void convertServerRows(const std::uint8_t* source, std::size_t sourceBytesPerLine, std::uint8_t* destination,
                       std::size_t destinationBytesPerLine, int width, int height, PixelLayout layout,
                       ConversionKernel kernel) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = source + static_cast<std::size_t>(y) * sourceBytesPerLine;
    std::uint8_t* out = destination + static_cast<std::size_t>(y) * destinationBytesPerLine;
    int done = 0;
    switch (kernel) {
#if ORVANE_X86_KERNELS
      case ConversionKernel::avx2:
        done = convertAVX2(row, out, width, layout);
        break;
      case ConversionKernel::ssse3:
        done = convertSSSE3(row, out, width, layout);
        break;
      case ConversionKernel::sse2:
        done = convertSSE2(row, out, width, layout);
        break;
#endif
      // The scalar kernel leaves `done` at 0, and the tail below converts the whole row.
      default:
        break;
    }
    convertTail(row, out, done, width, layout);
  }
}

}  // namespace orvane
