#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/Image/RGBAImage.h"

namespace orvane {

// A screenshot of one window with the window record it was taken from.
struct CapturedImage {
  // Where the image bytes are: the PNG bytes themselves, an image held
  // elsewhere under a UUID, fetched by a resolver when needed, or the captured
  // pixels themselves, as RGBA or as rows in the order the display server
  // wrote them. A capture hands out pixels so text recognition reads them as
  // they are; PNG is made only where a model or a file needs one.
  struct ImageHandle {
    struct PNG {
      std::vector<std::uint8_t> bytes;
      bool operator==(const PNG&) const = default;
    };
    struct Deferred {
      std::string uuid;
      bool operator==(const Deferred&) const = default;
    };
    // Shared, so copies of a capture (a job, a retry) share one buffer.
    struct Pixels {
      std::shared_ptr<const RGBAImage> image;
      bool operator==(const Pixels& other) const {
        return image == other.image || (image && other.image && *image == *other.image);
      }
    };

    // Rows kept where they were read (a capture's shared memory) for as long
    // as any copy of the handle holds `owner`.
    struct Rows {
      PixelRows rows;
      std::shared_ptr<const void> owner;
      bool operator==(const Rows& other) const {
        const PixelRows& a = rows;
        const PixelRows& b = other.rows;
        const bool same = a.data == b.data && a.width == b.width && a.height == b.height &&
                          a.bytesPerLine == b.bytesPerLine && a.order == b.order;
        return same || a.samePixels(b);
      }
    };

    std::variant<PNG, Deferred, Pixels, Rows> value;

    static ImageHandle png(std::vector<std::uint8_t> bytes) { return {PNG{std::move(bytes)}}; }
    static ImageHandle deferred(std::string uuid) { return {Deferred{std::move(uuid)}}; }
    static ImageHandle pixels(RGBAImage image) {
      return {Pixels{std::make_shared<const RGBAImage>(std::move(image))}};
    }
    static ImageHandle pixels(std::shared_ptr<const RGBAImage> image) { return {Pixels{std::move(image)}}; }
    static ImageHandle rows(PixelRows rows, std::shared_ptr<const void> owner) {
      return {Rows{rows, std::move(owner)}};
    }

    // The RGBA pixels, or null for a PNG, deferred image or rows.
    const RGBAImage* pixelImage() const {
      const auto* pixels = std::get_if<Pixels>(&value);
      return pixels ? pixels->image.get() : nullptr;
    }

    // The pixels of either kind, or none for a PNG or deferred image.
    std::optional<PixelRows> pixelRows() const {
      if (const auto* image = pixelImage()) return PixelRows::of(*image);
      if (const auto* rows = std::get_if<Rows>(&value)) return rows->rows;
      return std::nullopt;
    }

    // The PNG bytes, or null for a deferred image or pixels.
    const std::vector<std::uint8_t>* pngBytes() const {
      const auto* png = std::get_if<PNG>(&value);
      return png ? &png->bytes : nullptr;
    }

    bool operator==(const ImageHandle&) const = default;
  };

  ImageHandle handle;
  double scale = 1;  // pixels per point of the display content captured
  WindowInfo windowRef;
  std::chrono::system_clock::time_point captureTime;
  std::optional<std::uint32_t> displayID;
  // How much of the window the image shows of its own, 0…1: 1 when it was
  // read whole, less where other windows covered it or it lay partly off the
  // screen (those parts show something else, or nothing).
  double coverage = 1;
  // The part of the image the window draws itself, in image pixels, where the
  // image also holds the window manager's frame around it (title bar,
  // buttons, borders). Text is read from this part only: the frame repeats
  // the title, which is indexed already, and its buttons read as stray words.
  // Absent: the whole image is the window's own.
  struct Region {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Region&) const = default;
  };
  std::optional<Region> content;
};

}  // namespace orvane

// The case number (0 for png, 1 for deferred, 2 for pixels, 3 for rows), then
// the payload.
template <>
struct std::hash<orvane::CapturedImage::ImageHandle> {
  std::size_t operator()(const orvane::CapturedImage::ImageHandle& handle) const noexcept {
    std::size_t seed = handle.value.index();
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    const auto bytes = [&](const std::vector<std::uint8_t>& data) {
      combine(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    };
    if (const auto* png = handle.pngBytes()) {
      bytes(*png);
    } else if (const auto* image = handle.pixelImage()) {
      combine(std::hash<int>{}(image->width));
      bytes(image->pixels);
    } else if (std::holds_alternative<orvane::CapturedImage::ImageHandle::Pixels>(handle.value)) {
      combine(0);
    } else if (const auto* held = std::get_if<orvane::CapturedImage::ImageHandle::Rows>(&handle.value)) {
      // What equality compares: the colours, whatever the order.
      const orvane::PixelRows& rows = held->rows;
      combine(std::hash<int>{}(rows.width));
      for (int y = 0; rows.isWellFormed() && y < rows.height; ++y) {
        for (int x = 0; x < rows.width; ++x) {
          const auto p = rows.rgba(x, y);
          combine(std::size_t(p[0]) | std::size_t(p[1]) << 8 | std::size_t(p[2]) << 16 | std::size_t(p[3]) << 24);
        }
      }
    } else {
      combine(std::hash<std::string>{}(std::get<orvane::CapturedImage::ImageHandle::Deferred>(handle.value).uuid));
    }
    return seed;
  }
};
