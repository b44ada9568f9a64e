#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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
