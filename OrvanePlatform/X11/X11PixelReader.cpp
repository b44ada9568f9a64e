#include "OrvanePlatform/X11/X11PixelReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstdint>
#include <cstring>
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

// An image of a pixmap carries no colour masks (a pixmap has no visual): they
// come from the visual of the window it was named from.
RGBAImage toRGBA(XImage* image, const Visual* visual) {
  RGBAImage out;
  out.width = image->width;
  out.height = image->height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  const bool ownMasks = image->red_mask || image->green_mask || image->blue_mask;
  const Channel red(ownMasks ? image->red_mask : visual->red_mask);
  const Channel green(ownMasks ? image->green_mask : visual->green_mask);
  const Channel blue(ownMasks ? image->blue_mask : visual->blue_mask);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  if (direct && std::endian::native == std::endian::little && red.mask == 0xFF0000 && green.mask == 0xFF00 && blue.mask == 0xFF) {
    // The usual 24-bit TrueColor: a byte swizzle the compiler can vectorise.
    for (int y = 0; y < image->height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
      std::uint8_t* dst = out.pixels.data() + out.offset(0, y);
      for (int x = 0; x < image->width; ++x) {
        // 0x??RRGGBB to the bytes R, G, B, 0xFF (as a little-endian word).
        const std::uint32_t pixel = row[x];
        const std::uint32_t rgba = ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(dst + 4 * x, &rgba, 4);
      }
    }
    return out;
  }
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
    std::uint8_t* dst = out.pixels.data() + out.offset(0, y);
    for (int x = 0; x < image->width; ++x, dst += 4) {
      const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      dst[0] = red.of(pixel);
      dst[1] = green.of(pixel);
      dst[2] = blue.of(pixel);
      dst[3] = 0xFF;
    }
  }
  return out;
}


std::optional<RGBAImage> readShared(Display* d, Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                    int height) {
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return std::nullopt;
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (info.shmid < 0) {
      XDestroyImage(image);
      return std::nullopt;
    }
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    std::optional<RGBAImage> out;
    if (info.shmaddr != reinterpret_cast<char*>(-1)) {
      info.readOnly = False;
      XErrorTrap trap(d);
      if (XShmAttach(d, &info)) {
        XSync(d, False);
        // Marked for removal now, so the segment goes even if we crash.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (XShmGetImage(d, drawable, image, x, y, AllPlanes) && !trap.failed()) out = toRGBA(image, visual);
        XShmDetach(d, &info);
        XSync(d, False);
      } else {
        shmctl(info.shmid, IPC_RMID, nullptr);
      }
      shmdt(info.shmaddr);
    } else {
      shmctl(info.shmid, IPC_RMID, nullptr);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return out;
}

}  // namespace

bool supportsSharedMemoryImages(Display* display) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  return XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
}

std::expected<RGBAImage, unsigned char> readDrawablePixels(Display* d, bool useSharedMemory, Drawable drawable,
                                                           Visual* visual, int depth, int x, int y, int width,
                                                           int height) {
  if (useSharedMemory) {
    if (auto image = readShared(d, drawable, visual, depth, x, y, width, height)) return std::move(*image);
  }
  XErrorTrap trap(d);
  XImage* image = XGetImage(d, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (!image || trap.failed()) {
    if (image) XDestroyImage(image);
    return std::unexpected(trap.lastErrorCode() ? trap.lastErrorCode() : static_cast<unsigned char>(BadImplementation));
  }
  RGBAImage out = toRGBA(image, visual);
  XDestroyImage(image);
  return out;
}

}  // namespace orvane
