#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"

struct wl_display;
struct wl_registry;
struct wl_output;
struct wl_shm;
struct wl_seat;
struct wl_interface;
struct wl_buffer;
struct zxdg_output_manager_v1;

namespace orvane {

// Why the compositor could not be reached or a request failed.
struct WaylandError {
  std::string message;
  static WaylandError of(std::string message) { return {std::move(message)}; }
  bool operator==(const WaylandError&) const = default;
};

// One output as the compositor describes it: its place in the layout (top-left
// global points), its scale, its transform (wl_output's enum) and its mode in
// pixels.
struct WaylandOutput {
  wl_output* output = nullptr;
  std::uint32_t globalName = 0;
  std::string name;  // "HEADLESS-1", "DP-2", as sway names outputs
  Rect logical;
  std::int32_t scale = 1;
  std::int32_t transform = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
};

// A client connection of our own to the Wayland compositor, with its globals.
// Not thread-safe: each service keeps one and uses it from one thread at a
// time (or from its own event thread).
// Reads and dispatches the compositor's next events on `display`, waiting for
// them no later than `deadline`; the error says the compositor did not answer
// `waitingFor` ("the screen copy") in time, or that the connection broke.
std::expected<void, WaylandError> dispatchBefore(wl_display* display, std::chrono::steady_clock::time_point deadline,
                                                 std::string_view waitingFor);

class WaylandConnection {
 public:
  // `socket` empty: $WAYLAND_DISPLAY. Reads the globals and the outputs
  // before it returns.
  static std::expected<std::unique_ptr<WaylandConnection>, WaylandError> open(const std::string& socket = {});
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  // True when the compositor offers the interface.
  bool offers(const char* interfaceName) const;
  // Binds the first global of the interface at min(`version`, offered); null
  // when the compositor has none. The caller destroys the proxy.
  void* bind(const wl_interface* interface, std::uint32_t version);
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }

  // The outputs as the last roundtrip left them.
  const std::vector<WaylandOutput>& outputs() const { return outputs_; }
  // The union of the outputs' logical rectangles.
  Rect layoutBounds() const;

  // Waits until the compositor has handled every request sent so far and
  // every event up to then is dispatched; false when the connection broke.
  bool roundtrip();
  // Dispatches the events that have already come, without waiting for
  // more, so the outputs show a change the compositor has told of (a
  // rotation, a new scale); false when the connection broke.
  bool readArrived();
  // False once the connection has broken.
  bool healthy() const;

  // What the compositor has told of one output so far (its listeners' state).
  struct OutputState;
  // The registry's events.
  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

 private:
  WaylandConnection() = default;
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };
  void addOutput(std::uint32_t name, std::uint32_t version);
  void publishOutputs();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zxdg_output_manager_v1* xdgOutputs_ = nullptr;
  std::vector<Global> globals_;
  std::vector<std::unique_ptr<OutputState>> outputStates_;
  std::vector<WaylandOutput> outputs_;
};

// A shared-memory buffer of `height` rows of `stride` bytes, for the
// compositor to write into or the client to draw into.
class ShmBuffer {
 public:
  static std::expected<std::unique_ptr<ShmBuffer>, WaylandError> create(wl_shm* shm, int width, int height,
                                                                        int stride, std::uint32_t format);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_; }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  // For a buffer the client draws into.
  std::uint8_t* data() { return static_cast<std::uint8_t*>(data_); }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  std::uint32_t format() const { return format_; }
  bool matches(int width, int height, int stride, std::uint32_t format) const {
    return width == width_ && height == height_ && stride == stride_ && format == format_;
  }

 private:
  ShmBuffer() = default;
  wl_buffer* buffer_ = nullptr;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::uint32_t format_ = 0;
};

}  // namespace orvane
