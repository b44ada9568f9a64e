#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowInfo.h"

namespace orvane {

// A screenshot of one window with the window record it was taken from.
struct CapturedImage {
  // Where the image bytes are: the PNG bytes themselves, or an image held
  // elsewhere under a UUID, fetched by a resolver when needed.
  struct ImageHandle {
    struct PNG {
      std::vector<std::uint8_t> bytes;
      bool operator==(const PNG&) const = default;
    };
    struct Deferred {
      std::string uuid;
      bool operator==(const Deferred&) const = default;
    };

    std::variant<PNG, Deferred> value;

    static ImageHandle png(std::vector<std::uint8_t> bytes) { return {PNG{std::move(bytes)}}; }
    static ImageHandle deferred(std::string uuid) { return {Deferred{std::move(uuid)}}; }

    // The PNG bytes, or null for a deferred image.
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
};

}  // namespace orvane

// The case number (0 for png, 1 for deferred), then the payload.
template <>
struct std::hash<orvane::CapturedImage::ImageHandle> {
  std::size_t operator()(const orvane::CapturedImage::ImageHandle& handle) const noexcept {
    std::size_t seed = handle.value.index();
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    if (const auto* png = handle.pngBytes()) {
      combine(std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    } else {
      combine(std::hash<std::string>{}(std::get<orvane::CapturedImage::ImageHandle::Deferred>(handle.value).uuid));
    }
    return seed;
  }
};
