#include "OrvanePlatform/X11/X11PixelReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

// One channel of a TrueColor pixel as 8 bits.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 8;
  explicit Channel(unsigned long m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
  std::uint8_t of(unsigned long pixel) const {
    if (!mask) return 0;
    const unsigned long value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>((value * 255) / ((1ul << bits) - 1));
  }
};

// One row of the usual 24-bit TrueColor (0x??RRGGBB words) into the caller's
// layout: RGB32 is the same bar the padding byte, RGBA swaps red and blue.
// Four pixels at a time where SSE2 is there (every x86-64), since the
// compiler's -O2 cost model leaves this loop scalar.
void convertRow(const std::uint32_t* row, std::uint8_t* dst, int width, PixelLayout layout) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i green = _mm_set1_epi32(0xFF00);
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    __m128i result;
    if (layout == PixelLayout::xrgb32) {
      result = _mm_or_si128(pixels, opaque);
    } else {
      const __m128i red = _mm_and_si128(_mm_srli_epi32(pixels, 16), low);
      const __m128i blue = _mm_slli_epi32(_mm_and_si128(pixels, low), 16);
      result = _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(pixels, green), opaque));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), result);
  }
#endif
  for (; x < width; ++x) {
    const std::uint32_t pixel = row[x];
    const std::uint32_t word = layout == PixelLayout::xrgb32
                                   ? pixel | 0xFF000000u
                                   : ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16) | 0xFF000000u;
    std::memcpy(dst + 4 * x, &word, 4);
  }
}

// Converts an image into the caller's rows in one pass. An image of a pixmap
// carries no colour masks (a pixmap has no visual): they come from the visual
// of the window it was named from.
void convert(XImage* image, const Visual* visual, PixelDestination out) {
  const bool ownMasks = image->red_mask || image->green_mask || image->blue_mask;
  const Channel red(ownMasks ? image->red_mask : visual->red_mask);
  const Channel green(ownMasks ? image->green_mask : visual->green_mask);
  const Channel blue(ownMasks ? image->blue_mask : visual->blue_mask);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  const bool usual = direct && std::endian::native == std::endian::little && red.mask == 0xFF0000 &&
                     green.mask == 0xFF00 && blue.mask == 0xFF;
  const int width = image->width;
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
    std::uint8_t* dst = out.data + static_cast<std::size_t>(y) * out.bytesPerLine;
    if (usual) {
      convertRow(row, dst, width, out.layout);
    } else {
      for (int x = 0; x < width; ++x, dst += 4) {
        const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
        const std::uint8_t r = red.of(pixel), g = green.of(pixel), b = blue.of(pixel);
        if (out.layout == PixelLayout::xrgb32) {
          const std::uint32_t word = 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
          std::memcpy(dst, &word, 4);
        } else {
          dst[0] = r;
          dst[1] = g;
          dst[2] = b;
          dst[3] = 0xFF;
        }
      }
    }
  }
}

}  // namespace

bool supportsSharedMemoryImages(Display* display) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  return XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
}

Visual* visualOfID(Display* display, unsigned long visualID) {
  for (int s = 0; s < ScreenCount(display); ++s) {
    const Screen* screen = ScreenOfDisplay(display, s);
    for (int d = 0; d < screen->ndepths; ++d) {
      const Depth& depth = screen->depths[d];
      for (int v = 0; v < depth.nvisuals; ++v) {
        if (depth.visuals[v].visualid == visualID) return &depth.visuals[v];
      }
    }
  }
  return nullptr;
}

X11PixelReader::X11PixelReader(Display* display, bool allowSharedMemory)
    : display_(display), shm_(allowSharedMemory && supportsSharedMemoryImages(display)) {}

X11PixelReader::~X11PixelReader() { releaseSegment(); }

void X11PixelReader::releaseSegment() {
  if (capacity_ == 0) return;
  if (!isDisplayDead(display_)) {
    XShmDetach(display_, &segment_);
    // The server must let go before the memory does.
    XSync(display_, False);
  }
  shmdt(segment_.shmaddr);
  segment_ = {};
  capacity_ = 0;
}

bool X11PixelReader::ensureSegment(std::size_t bytes) {
  if (capacity_ >= bytes && capacity_ / 4 <= bytes) return true;
  releaseSegment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  segment_.shmid = id;
  segment_.shmaddr = static_cast<char*>(address);
  segment_.readOnly = False;
  XErrorTrap trap(display_);
  const bool attached = XShmAttach(display_, &segment_) && !trap.failed();
  // Marked for removal once the server holds it, so it goes even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    // A server that cannot reach our memory (another host) never will.
    shmdt(address);
    segment_ = {};
    shm_ = false;
    return false;
  }
  capacity_ = bytes;
  return true;
}

bool X11PixelReader::readShared(Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height,
                                PixelDestination out) {
  // The image header is client-side only; the segment behind it is reused.
  XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return false;
  bool ok = false;
  if (ensureSegment(static_cast<std::size_t>(image->bytes_per_line) * image->height)) {
    image->data = segment_.shmaddr;
    image->obdata = reinterpret_cast<char*>(&segment_);
    // XShmGetImage waits for its reply, so an error it raised is read by then.
    XErrorTrap trap(display_);
    if (XShmGetImage(display_, drawable, image, x, y, AllPlanes) && !trap.errorsSeen()) {
      convert(image, visual, out);
      ok = true;
    }
  }
  image->data = nullptr;
  XDestroyImage(image);
  return ok;
}

std::expected<void, unsigned char> X11PixelReader::read(Drawable drawable, Visual* visual, int depth, int x, int y,
                                                        int width, int height, PixelDestination out) {
  if (shm_ && readShared(drawable, visual, depth, x, y, width, height, out)) return {};
  XErrorTrap trap(display_);
  XImage* image = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image || trap.errorsSeen()) {
    if (image) XDestroyImage(image);
    return std::unexpected(trap.lastErrorCode() ? trap.lastErrorCode() : static_cast<unsigned char>(BadImplementation));
  }
  convert(image, visual, out);
  XDestroyImage(image);
  return {};
}

std::expected<void, unsigned char> X11PixelReader::read(Drawable drawable, Visual* visual, int depth, int x, int y,
                                                        int width, int height, RGBAImage& out) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // Only a buffer of another size is touched before the read.
  if (out.width != width || out.height != height || out.pixels.size() != bytes) {
    out.width = width;
    out.height = height;
    out.pixels.resize(bytes);
  }
  return read(drawable, visual, depth, x, y, width, height,
              PixelDestination{out.pixels.data(), static_cast<std::size_t>(width) * 4, PixelLayout::rgba8888});
}

std::expected<RGBAImage, unsigned char> readDrawablePixels(Display* display, bool useSharedMemory, Drawable drawable,
                                                           Visual* visual, int depth, int x, int y, int width,
                                                           int height) {
  X11PixelReader reader(display, useSharedMemory);
  RGBAImage out;
  auto read = reader.read(drawable, visual, depth, x, y, width, height, out);
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace orvane
