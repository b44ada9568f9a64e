/*
 * Turns the root window of an X display into PNG bytes: one function keeps a running server per
 * size and hands its name to the other, which connects, reads the pixels and encodes them.
 */
#include "tests/support/XvfbScreenshot.h"

#include <map>
#include <memory>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane::test {

std::expected<std::vector<std::uint8_t>, std::string> xvfbRootScreenshotPNG(int width, int height) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::unique_ptr<XvfbDisplay>> servers;
  // Held through start-up and capture, so two callers wanting the same size cannot start two
  // servers.
  std::lock_guard lock(mutex);
  // A new size gets a null entry here; when the start fails it stays null, so the next call for
  // that size tries again.
  auto& server = servers[{width, height}];
  if (!server) {
    XvfbDisplay::Options options;
    options.width = width;
    options.height = height;
    auto started = XvfbDisplay::start(options);
    if (!started) return std::unexpected(started.error());
    server = std::move(*started);
  }
  return rootScreenshotPNG(server->name(), width, height);
}

std::expected<std::vector<std::uint8_t>, std::string> rootScreenshotPNG(const std::string& displayName, int width,
                                                                       int height) {
  auto display = openDisplay(displayName);
  if (!display) return std::unexpected("cannot connect to " + displayName);
  const Window root = DefaultRootWindow(display->get());
  XImage* image = XGetImage(display->get(), root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::unexpected("XGetImage of the root window failed");
  RGBAImage rgba;
  rgba.width = width;
  rgba.height = height;
  rgba.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      std::uint8_t* p = &rgba.pixels[rgba.offset(x, y)];
      // With masks of 0xff0000, 0xff00 and 0xff the shifts bring each channel down to one byte:
      // pixel 0x336699 gives 0x33, 0x66, 0x99.
      p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
      p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
      p[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
      p[3] = 255;
    }
  }
  // The pixels are copied by now, so Xlib's image is freed before encoding can fail.
  XDestroyImage(image);
  auto png = LibpngImageCodec().encode(rgba);
  if (!png) return std::unexpected("PNG encoding failed");
  return *png;
}

}  // namespace orvane::test
