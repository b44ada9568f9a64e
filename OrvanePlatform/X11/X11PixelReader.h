#pragma once

#include <expected>

#include "OrvaneKit/Diagnostics/RGBAImage.h"
// Xlib's Visual has no forward declaration, so this header brings Xlib (and its
// macros) in: include it after Qt or gtest headers.
#include <X11/Xlib.h>

namespace orvane {

// Whether the server offers MIT-SHM images on this connection.
bool supportsSharedMemoryImages(Display* display);

// The pixels of a rectangle of a drawable as opaque 8-bit RGBA: through a
// shared-memory image when `useSharedMemory` (falling back to XGetImage when
// that fails), else XGetImage. The colour masks come from the image, or from
// `visual` for a pixmap's image, which has none. The X error code on failure.
// The caller owns the connection.
std::expected<RGBAImage, unsigned char> readDrawablePixels(Display* display, bool useSharedMemory, Drawable drawable,
                                                           Visual* visual, int depth, int x, int y, int width,
                                                           int height);

}  // namespace orvane
