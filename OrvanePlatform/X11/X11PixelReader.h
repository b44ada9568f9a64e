#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "OrvaneKit/Diagnostics/RGBAImage.h"
// Xlib's Visual has no forward declaration, so this header brings Xlib (and its
// macros) in: include it after Qt or gtest headers.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace orvane {

// Whether the server offers MIT-SHM images on this connection.
bool supportsSharedMemoryImages(Display* display);

// The Visual of a visual id on the display's screens; null when none has it.
Visual* visualOfID(Display* display, unsigned long visualID);

// How pixels are laid out in a caller's buffer:
//   rgba8888  the bytes R, G, B, A (RGBAImage)
//   xrgb32    one native 32-bit word 0xFFRRGGBB per pixel (QImage's RGB32)
enum class PixelLayout { rgba8888, xrgb32 };

// Rows of 4-byte pixels the reader writes into; the caller keeps them.
struct PixelDestination {
  std::uint8_t* data = nullptr;
  std::size_t bytesPerLine = 0;
  PixelLayout layout = PixelLayout::rgba8888;
};

// Reads rectangles of drawables on one connection, opaque, into images the
// caller keeps. Where the server offers MIT-SHM, one shared-memory segment is
// attached once and reused by every read that fits it; it is made anew only
// when a read needs more room, or far less (so a small window's capture does
// not keep a monitor's worth of memory). Falls back to XGetImage when MIT-SHM
// is missing or a shared read fails. One thread at a time; the caller owns the
// connection and destroys the reader before closing it.
class X11PixelReader {
 public:
  // `allowSharedMemory` false: XGetImage only.
  explicit X11PixelReader(Display* display, bool allowSharedMemory = true);
  ~X11PixelReader();
  X11PixelReader(const X11PixelReader&) = delete;
  X11PixelReader& operator=(const X11PixelReader&) = delete;

  bool usesSharedMemory() const { return shm_; }

  // The pixels of `width` × `height` at (x, y) of a drawable into `out`, in one
  // pass: its buffer is reused when it already has the size. The colour masks
  // come from the image, or from `visual` for a pixmap's image, which has none.
  // The X error code on failure.
  std::expected<void, unsigned char> read(Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                          int height, RGBAImage& out);
  // The same into rows the caller provides, at least `width` pixels wide and
  // `height` rows tall.
  std::expected<void, unsigned char> read(Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                          int height, PixelDestination out);

 private:
  bool ensureSegment(std::size_t bytes);
  void releaseSegment();
  bool readShared(Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height,
                  PixelDestination out);

  Display* display_;
  bool shm_ = false;
  XShmSegmentInfo segment_{};
  std::size_t capacity_ = 0;  // bytes of the attached segment; 0: none
};

// One read on a reader made for it: for callers that read once per connection.
std::expected<RGBAImage, unsigned char> readDrawablePixels(Display* display, bool useSharedMemory, Drawable drawable,
                                                           Visual* visual, int depth, int x, int y, int width,
                                                           int height);

}  // namespace orvane
