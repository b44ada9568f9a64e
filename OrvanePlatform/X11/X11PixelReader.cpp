#include "OrvanePlatform/X11/X11PixelReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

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

struct Masks {
  Channel red, green, blue;
};

// An image of a pixmap carries no colour masks (a pixmap has no visual): they
// come from the visual of the window it was named from.
Masks masksOf(const XImage* image, const Visual* visual) {
  const bool ownMasks = image->red_mask || image->green_mask || image->blue_mask;
  return {Channel(ownMasks ? image->red_mask : visual->red_mask),
          Channel(ownMasks ? image->green_mask : visual->green_mask),
          Channel(ownMasks ? image->blue_mask : visual->blue_mask)};
}

bool directWords(const XImage* image) { return image->bits_per_pixel == 32 && image->byte_order == LSBFirst; }

// The usual 24-bit TrueColor: native 0x??RRGGBB words.
bool usualLayout(const XImage* image, const Masks& masks) {
  return directWords(image) && std::endian::native == std::endian::little && masks.red.mask == 0xFF0000 &&
         masks.green.mask == 0xFF00 && masks.blue.mask == 0xFF;
}

// Converts an image into the caller's rows in one pass.
void convert(XImage* image, const Visual* visual, PixelDestination out) {
  const Masks masks = masksOf(image, visual);
  const int width = image->width;
  if (usualLayout(image, masks)) {
    convertServerRows(reinterpret_cast<const std::uint8_t*>(image->data),
                      static_cast<std::size_t>(image->bytes_per_line), out.data, out.bytesPerLine, width,
                      image->height, out.layout);
    return;
  }
  const bool direct = directWords(image);
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
    std::uint8_t* dst = out.data + static_cast<std::size_t>(y) * out.bytesPerLine;
    for (int x = 0; x < width; ++x, dst += 4) {
      const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      const std::uint8_t r = masks.red.of(pixel), g = masks.green.of(pixel), b = masks.blue.of(pixel);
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
                                const std::function<void(XImage*)>& take) {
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
      take(image);
      ok = true;
    }
  }
  image->data = nullptr;
  XDestroyImage(image);
  return ok;
}

std::expected<void, unsigned char> X11PixelReader::readPlain(Drawable drawable, Visual* visual, int x, int y, int width,
                                                             int height, PixelDestination out) {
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
                                                        int width, int height, PixelDestination out) {
  if (shm_ && readShared(drawable, visual, depth, x, y, width, height,
                         [&](XImage* image) { convert(image, visual, out); })) {
    return {};
  }
  return readPlain(drawable, visual, x, y, width, height, out);
}

std::expected<ServerRows, unsigned char> X11PixelReader::readInPlace(Drawable drawable, Visual* visual, int depth,
                                                                     int x, int y, int width, int height) {
  const std::size_t bytesPerLine = static_cast<std::size_t>(width) * 4;
  // Rows of another layout are converted once, into rows the reader keeps.
  const auto keptRows = [&] {
    kept_.resize(bytesPerLine * static_cast<std::size_t>(height));
    return PixelDestination{kept_.data(), bytesPerLine, PixelLayout::xrgb32};
  };
  std::optional<ServerRows> rows;
  if (shm_ && readShared(drawable, visual, depth, x, y, width, height, [&](XImage* image) {
        if (usualLayout(image, masksOf(image, visual))) {
          rows = ServerRows{reinterpret_cast<std::uint8_t*>(image->data),
                            static_cast<std::size_t>(image->bytes_per_line), width, height};
        } else {
          convert(image, visual, keptRows());
          rows = ServerRows{kept_.data(), bytesPerLine, width, height};
        }
      })) {
    return *rows;
  }
  auto read = readPlain(drawable, visual, x, y, width, height, keptRows());
  if (!read) return std::unexpected(read.error());
  return ServerRows{kept_.data(), bytesPerLine, width, height};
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
