/*
 * Holds a client connection to a Wayland compositor, with its globals, its outputs and shared
 * memory buffers. open() connects and makes two round trips: the first announces the globals,
 * which onGlobal() binds, and the second brings the events of the objects bound. Output events
 * collect in OutputState until a done event confirms them, and publishOutputs() then copies the
 * confirmed state into outputs_. After that, roundtrip() or readArrived() must run for changes to
 * be seen.
 */
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace orvane {

// Listeners get a raw pointer to this, so each one lives on the heap, where growth of
// outputStates_ does not move it. An output's properties arrive in separate events; keeping
// pending apart from shown hides a half-updated mix.
struct WaylandConnection::OutputState {
  WaylandConnection* owner = nullptr;
  WaylandOutput shown;     // what the last done event confirmed
  WaylandOutput pending;
  zxdg_output_v1* xdg = nullptr;
  bool hasLogical = false;
};

namespace {

void outputGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                    int32_t transform) {
  static_cast<WaylandConnection::OutputState*>(data)->pending.transform = transform;
}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  // Modes that are not the current one are ignored, so the pixel size is that of the mode in use.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* state = static_cast<WaylandConnection::OutputState*>(data);
  state->pending.pixelWidth = width;
  state->pending.pixelHeight = height;
}
void outputScale(void* data, wl_output*, int32_t factor) {
  // Never below 1, as outputDone() divides by it.
  static_cast<WaylandConnection::OutputState*>(data)->pending.scale = std::max(1, factor);
}
void outputName(void* data, wl_output*, const char* name) {
  static_cast<WaylandConnection::OutputState*>(data)->pending.name = name;
}
void outputDescription(void*, wl_output*, const char*) {}
void outputDone(void* data, wl_output*);

const wl_output_listener outputListener = {outputGeometry, outputMode, outputDone, outputScale, outputName,
                                           outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* state = static_cast<WaylandConnection::OutputState*>(data);
  state->pending.logical.origin = {double(x), double(y)};
  state->hasLogical = true;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* state = static_cast<WaylandConnection::OutputState*>(data);
  state->pending.logical.size = {double(width), double(height)};
  state->hasLogical = true;
}
// Nothing is confirmed here; the logical values wait in pending for the wl_output done event.
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
  auto* state = static_cast<WaylandConnection::OutputState*>(data);
  // Used just when wl_output has given no name yet; a name from wl_output overwrites this one.
  if (state->pending.name.empty()) state->pending.name = name;
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener xdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

const wl_registry_listener registryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      WaylandConnection::onGlobal(data, registry, name, interface, version);
    },
    [](void* data, wl_registry* registry, uint32_t name) { WaylandConnection::onGlobalRemove(data, registry, name); }};

}  // namespace

namespace {
void outputDone(void* data, wl_output*) {
  auto* state = static_cast<WaylandConnection::OutputState*>(data);
  // Without xdg-output the logical size is the mode over the scale (a
  // rotation swaps the sides); the position is then unknown, taken as 0, 0.
  if (!state->hasLogical) {
    // Odd transform values are the quarter turns, flipped or not. A 3840 by 2160 mode with
    // transform 1 and scale 2 gives 1080 by 1920. This is worked out again at each done event
    // while hasLogical is false, so a new mode or scale is followed.
    const bool swapped = state->pending.transform % 2 == 1;
    const int w = swapped ? state->pending.pixelHeight : state->pending.pixelWidth;
    const int h = swapped ? state->pending.pixelWidth : state->pending.pixelHeight;
    state->pending.logical.size = {double(w) / state->pending.scale, double(h) / state->pending.scale};
  }
  state->shown = state->pending;
}
}  // namespace

// An empty socket name lets libwayland choose the display from the environment. On an early return
// the destructor cleans up whatever was made so far.
std::expected<std::unique_ptr<WaylandConnection>, WaylandError> WaylandConnection::open(const std::string& socket) {
  std::unique_ptr<WaylandConnection> c(new WaylandConnection());
  c->display_ = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
  if (!c->display_) return std::unexpected(WaylandError::of("cannot connect to the Wayland compositor"));
  c->registry_ = wl_display_get_registry(c->display_);
  // The listener keeps this address, so the connection must stay where it is; handing over the
  // unique_ptr does not move it.
  wl_registry_add_listener(c->registry_, &registryListener, c.get());
  if (wl_display_roundtrip(c->display_) < 0) return std::unexpected(WaylandError::of("the compositor hung up"));
  // The outputs' own events, and xdg-output's logical geometry.
  if (c->xdgOutputs_) {
    for (auto& state : c->outputStates_) {
      if (state->xdg) continue;
      state->xdg = zxdg_output_manager_v1_get_xdg_output(c->xdgOutputs_, state->pending.output);
      zxdg_output_v1_add_listener(state->xdg, &xdgOutputListener, state.get());
    }
  }
  if (!c->roundtrip()) return std::unexpected(WaylandError::of("the compositor hung up"));
  return c;
}

// The objects are destroyed before the display they belong to is disconnected. The tests cover a
// connection that open() gave up halfway.
WaylandConnection::~WaylandConnection() {
  for (auto& state : outputStates_) {
    if (state->xdg) zxdg_output_v1_destroy(state->xdg);
    if (state->pending.output) wl_output_destroy(state->pending.output);
  }
  if (xdgOutputs_) zxdg_output_manager_v1_destroy(xdgOutputs_);
  if (shm_) wl_shm_destroy(shm_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

void WaylandConnection::onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                                 std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  // Recorded even if not bound here, so that offers() and bind() can find it later.
  self->globals_.push_back({name, interface, version});
  const std::string_view iface(interface);
  if (iface == wl_shm_interface.name && !self->shm_) {
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (iface == wl_seat_interface.name && !self->seat_) {
    // The version is the lower of what the compositor offers and what is handled here; asking for
    // more than is offered is a protocol error.
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  } else if (iface == zxdg_output_manager_v1_interface.name && !self->xdgOutputs_) {
    self->xdgOutputs_ = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    // Globals may come in either order. Outputs announced before the manager get their xdg object
    // here, later ones get it in addOutput().
    for (auto& state : self->outputStates_) {
      if (state->xdg) continue;
      state->xdg = zxdg_output_manager_v1_get_xdg_output(self->xdgOutputs_, state->pending.output);
      zxdg_output_v1_add_listener(state->xdg, &xdgOutputListener, state.get());
    }
  } else if (iface == wl_output_interface.name) {
    self->addOutput(name, version);
  }
}

void WaylandConnection::addOutput(std::uint32_t name, std::uint32_t version) {
  auto state = std::make_unique<OutputState>();
  state->owner = this;
  state->pending.globalName = name;
  state->pending.output =
      static_cast<wl_output*>(wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 4u)));
  // The listener is added before any event can be dispatched for the new object, so none is
  // missed.
  wl_output_add_listener(state->pending.output, &outputListener, state.get());
  if (xdgOutputs_) {
    state->xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, state->pending.output);
    zxdg_output_v1_add_listener(state->xdg, &xdgOutputListener, state.get());
  }
  outputStates_.push_back(std::move(state));
}

// A name belongs to one global, so it leaves globals_ and, if it was an output, its state goes
// too. outputs_ still lists that output until the next publishOutputs().
void WaylandConnection::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandConnection*>(data);
  std::erase_if(self->globals_, [name](const Global& g) { return g.name == name; });
  std::erase_if(self->outputStates_, [name](const std::unique_ptr<OutputState>& state) {
    if (state->pending.globalName != name) return false;
    if (state->xdg) zxdg_output_v1_destroy(state->xdg);
    wl_output_release(state->pending.output);
    return true;
  });
}

bool WaylandConnection::offers(const char* interfaceName) const {
  return std::ranges::any_of(globals_, [&](const Global& g) { return g.interface == interfaceName; });
}

// Binds the first global with this interface name, at no more than the offered version, and
// returns null when there is none. The caller has to destroy the object.
void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t version) {
  for (const auto& g : globals_) {
    if (g.interface == interface->name) {
      return wl_registry_bind(registry_, g.name, interface, std::min(version, g.version));
    }
  }
  return nullptr;
}

void WaylandConnection::publishOutputs() {
  outputs_.clear();
  for (const auto& state : outputStates_) {
    // The handle and global name come from pending, since they are set when the output is bound
    // and not by an event.
    WaylandOutput out = state->shown;
    out.output = state->pending.output;
    out.globalName = state->pending.globalName;
    // An output without a confirmed current mode has no width yet and is left out. The list is
    // rebuilt from nothing, so references into outputs_ do not survive a call.
    if (out.pixelWidth > 0) outputs_.push_back(std::move(out));
  }
}

// Blocks until the compositor has handled everything sent so far, then publishes what its events
// changed.
bool WaylandConnection::roundtrip() {
  if (wl_display_roundtrip(display_) < 0) return false;
  publishOutputs();
  return true;
}

// Handles what is already there without waiting, as the poll has a timeout of 0. False means the
// connection failed.
bool WaylandConnection::readArrived() {
  // prepare_read refuses while events are still queued, so those are dispatched first.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  wl_display_flush(display_);
  pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
  if (::poll(&ready, 1, 0) > 0) {
    if (wl_display_read_events(display_) < 0) return false;
  } else {
    // A prepared read must be either carried out or cancelled, or other threads reading this
    // display would wait for it.
    wl_display_cancel_read(display_);
  }
  if (wl_display_dispatch_pending(display_) < 0) return false;
  publishOutputs();
  return true;
}

// Waits for one batch of events and dispatches it. Success says that something arrived, not that
// it was the awaited answer, so a caller waiting for a certain event has to check and call again
// with the same deadline.
std::expected<void, WaylandError> dispatchBefore(wl_display* display, std::chrono::steady_clock::time_point deadline,
                                                 std::string_view waitingFor) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return std::unexpected(WaylandError::of("the compositor hung up"));
  }
  // Requests are buffered on this side; without the flush the compositor might never see the one
  // whose answer is awaited.
  wl_display_flush(display);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  // The cast drops fractions, so less than a whole millisecond left counts as time run out and no
  // poll is made.
  const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
  if (polled <= 0) {
    wl_display_cancel_read(display);
    return std::unexpected(WaylandError::of(polled == 0 ? "the compositor did not answer " + std::string(waitingFor) + " in time"
                                                        : "the compositor connection failed"));
  }
  if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
    return std::unexpected(WaylandError::of("the compositor hung up"));
  }
  return {};
}

// A display error is fatal and stays set, so a connection that has failed once does not become
// healthy again.
bool WaylandConnection::healthy() const { return wl_display_get_error(display_) == 0; }

Rect WaylandConnection::layoutBounds() const {
  if (outputs_.empty()) return Rect();
  // Starts from the first output and not from 0, 0, which need not lie inside the layout. Outputs
  // of 1920 by 1080 at 0, 0 and 1280 by 720 at -1280, 0 give a rectangle from -1280, 0 that is
  // 3200 wide and 1080 high.
  double minX = outputs_[0].logical.minX(), minY = outputs_[0].logical.minY();
  double maxX = outputs_[0].logical.maxX(), maxY = outputs_[0].logical.maxY();
  for (const auto& o : outputs_) {
    minX = std::min(minX, o.logical.minX());
    minY = std::min(minY, o.logical.minY());
    maxX = std::max(maxX, o.logical.maxX());
    maxY = std::max(maxY, o.logical.maxY());
  }
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

std::expected<std::unique_ptr<ShmBuffer>, WaylandError> ShmBuffer::create(wl_shm* shm, int width, int height,
                                                                          int stride, std::uint32_t format) {
  // A pixel takes 4 bytes, so a row 1920 wide needs a stride of at least 7680; a longer one leaves
  // padding at the row's end.
  if (!shm || width <= 0 || height <= 0 || stride < width * 4) {
    return std::unexpected(WaylandError::of("no shared memory for the buffer"));
  }
  std::unique_ptr<ShmBuffer> b(new ShmBuffer());
  b->size_ = static_cast<std::size_t>(stride) * height;
  const int fd = memfd_create("orvane-shm", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(WaylandError::of(std::string("memfd_create: ") + std::strerror(errno)));
  // A new memfd is empty; it needs its full size before it is mapped and shared.
  if (ftruncate(fd, static_cast<off_t>(b->size_)) != 0) {
    close(fd);
    return std::unexpected(WaylandError::of(std::string("ftruncate: ") + std::strerror(errno)));
  }
  b->data_ = mmap(nullptr, b->size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (b->data_ == MAP_FAILED) {
    // MAP_FAILED is not null, and the destructor would otherwise try to unmap it.
    b->data_ = nullptr;
    close(fd);
    return std::unexpected(WaylandError::of(std::string("mmap: ") + std::strerror(errno)));
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(b->size_));
  b->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  // The buffer keeps the pool's memory in use after the pool object is gone. The descriptor can be
  // closed as well, since libwayland sends its own duplicate and the mapping does not depend on
  // it.
  wl_shm_pool_destroy(pool);
  close(fd);
  b->width_ = width;
  b->height_ = height;
  b->stride_ = stride;
  b->format_ = format;
  return b;
}

// Ends the buffer object and this side's mapping. Pointers into the pixels are invalid afterwards.
ShmBuffer::~ShmBuffer() {
  if (buffer_) wl_buffer_destroy(buffer_);
  if (data_) munmap(data_, size_);
}

}  // namespace orvane
