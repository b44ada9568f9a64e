#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The source of pixels for an image whose handle is deferred (an identifier
// instead of bytes). Nothing in the system makes deferred handles yet, so no
// implementation is assembled; text recognition takes one optionally.
class DeferredImageResolving {
 public:
  DeferredImageResolving() = default;
  DeferredImageResolving(const DeferredImageResolving&) = delete;
  DeferredImageResolving& operator=(const DeferredImageResolving&) = delete;
  virtual ~DeferredImageResolving() = default;

  // The encoded image (PNG) of the identifier, or none when it is unknown.
  // Blocks; any thread, concurrently.
  virtual std::optional<std::vector<std::uint8_t>> imageData(const std::string& uuid) = 0;
};

}  // namespace orvane
