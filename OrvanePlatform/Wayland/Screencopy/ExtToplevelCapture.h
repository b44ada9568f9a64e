#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Image/PixelRows.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"

struct ext_foreign_toplevel_list_v1;
struct ext_foreign_toplevel_image_capture_source_manager_v1;
struct ext_image_copy_capture_manager_v1;

namespace orvane {

// Reads one window's own pixels through the standard image capture
// protocols (ext-image-copy-capture over a toplevel source of
// ext-foreign-toplevel-list): what the window draws, covered or not, without
// what lies above it or the compositor's decorations. Windows are named as
// the toplevel list names them. Calls from any thread are taken one at a time.
class ExtToplevelCapture {
 public:
  // One window as the toplevel list describes it.
  struct Toplevel {
    std::string identifier;  // the compositor's stable id of the window
    std::string appID;
    std::string title;
    bool operator==(const Toplevel&) const = default;
  };

  // One read: the rows where the compositor wrote them, held for as long as
  // any copy of the frame is.
  struct Frame {
    std::shared_ptr<const ShmBuffer> buffer;
    PixelRows rows;
    // wl_output's transform of the buffer's content.
    std::int32_t transform = 0;
  };

  // `socket` empty: $WAYLAND_DISPLAY. An error when the compositor cannot be
  // reached or offers no toplevel capture (sway before 1.11, for one).
  static std::expected<std::unique_ptr<ExtToplevelCapture>, WaylandError> open(const std::string& socket = {});
  ~ExtToplevelCapture();
  ExtToplevelCapture(const ExtToplevelCapture&) = delete;
  ExtToplevelCapture& operator=(const ExtToplevelCapture&) = delete;

  // The windows as the list has them now.
  std::vector<Toplevel> toplevels();
  // The pixels of the window with `identifier`; an error when it is gone or
  // the compositor cannot copy it.
  std::expected<Frame, WaylandError> capture(const std::string& identifier);
  // False once the connection has broken.
  bool healthy();

  struct Handle;

 private:
  ExtToplevelCapture() = default;
  std::expected<std::shared_ptr<ShmBuffer>, WaylandError> bufferFor(int width, int height, int stride,
                                                                     std::uint32_t format);

  std::mutex mutex_;
  std::unique_ptr<WaylandConnection> connection_;
  ext_foreign_toplevel_list_v1* list_ = nullptr;
  ext_foreign_toplevel_image_capture_source_manager_v1* sources_ = nullptr;
  ext_image_copy_capture_manager_v1* copier_ = nullptr;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<std::shared_ptr<ShmBuffer>> buffers_;  // kept for the next read of the same size
};

}  // namespace orvane
