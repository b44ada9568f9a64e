#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace orvane::test {

// A PNG of the root window of a private Xvfb of `width` × `height` pixels,
// read with XGetImage and encoded with the libpng codec. The server is
// started once per size and kept for the test binary.
std::expected<std::vector<std::uint8_t>, std::string> xvfbRootScreenshotPNG(int width, int height);

// A PNG of the top-left `width` × `height` pixels of the root window on
// `displayName`, with whatever windows the caller drew there.
std::expected<std::vector<std::uint8_t>, std::string> rootScreenshotPNG(const std::string& displayName, int width,
                                                                       int height);

}  // namespace orvane::test
