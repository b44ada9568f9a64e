/*
 * Copies an output, or a region of one, into shared memory through the wlr screencopy protocol.
 * capture() requests a frame, waits until the compositor has described the buffer it wants,
 * supplies one, and waits again for the copy to end. The listener records each event in a
 * FrameState on the caller's stack, and the wait loop acts on its flags. Connection, output list
 * and kept buffers are shared, so outputs() and capture() take the same mutex. Flips and turns are
 * reported with the frame and not applied to the rows.
 */
#include "OrvanePlatform/Wayland/Screencopy/WlrScreencopy.h"


#include <algorithm>
#include <chrono>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace orvane {
namespace {

// The state of one frame as its events arrive.
struct FrameState {
  std::uint32_t format = 0;
  int width = 0, height = 0, stride = 0;
  // Set once a readable format was offered; format, width, height and stride mean nothing before
  // that.
  bool haveBuffer = false;
  bool bufferDone = false;
  bool ready = false;
  bool failed = false;
  std::uint32_t flags = 0;
};

void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
              uint32_t stride) {
  auto* s = static_cast<FrameState*>(data);
  // The first shared-memory format offered that we read: 32-bit RGB in
  // either byte order.
  if (s->haveBuffer) return;
  // A format we cannot read leaves haveBuffer false, so a later offer can still be taken.
  if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888 && format != WL_SHM_FORMAT_XBGR8888 &&
      format != WL_SHM_FORMAT_ABGR8888) {
    return;
  }
  s->format = format;
  s->width = static_cast<int>(width);
  s->height = static_cast<int>(height);
  // The stride is the compositor's choice and may include padding, so it is passed on to the
  // buffer and not worked out from the width.
  s->stride = static_cast<int>(stride);
  s->haveBuffer = true;
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) { static_cast<FrameState*>(data)->flags = flags; }
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; }
void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->bufferDone = true; }

const zwlr_screencopy_frame_v1_listener frameListener = {onBuffer, onFlags, onReady,     onFailed,
                                                         onDamage, onDmabuf, onBufferDone};

// Lets a unique_ptr own the frame, so that each early return in capture() destroys it.
struct FrameDeleter {
  void operator()(zwlr_screencopy_frame_v1* f) const { zwlr_screencopy_frame_v1_destroy(f); }
};

}  // namespace

std::expected<std::unique_ptr<WlrScreencopy>, WaylandError> WlrScreencopy::open(const std::string& socket) {
  auto connection = WaylandConnection::open(socket);
  if (!connection) return std::unexpected(connection.error());
  std::unique_ptr<WlrScreencopy> out(new WlrScreencopy());
  out->connection_ = std::move(*connection);
  // The interface version matters later: capture() asks the manager for it to know whether the end
  // of the buffer offers is announced.
  out->manager_ =
      static_cast<zwlr_screencopy_manager_v1*>(out->connection_->bind(&zwlr_screencopy_manager_v1_interface, 3));
  if (!out->manager_) return std::unexpected(WaylandError::of("the compositor offers no screencopy"));
  return out;
}

// The body runs before the members are destroyed, so the manager is released while connection_
// still exists.
WlrScreencopy::~WlrScreencopy() {
  buffers_.clear();
  if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
}

// Returns the list by value, so the caller's copy does not change when later events alter the
// connection's own.
std::vector<WaylandOutput> WlrScreencopy::outputs() {
  std::lock_guard lock(mutex_);
  // The output events that came since are read first; a broken connection
  // keeps what it last knew, and the next capture says it broke.
  connection_->readArrived();
  return connection_->outputs();
}

// Needs mutex_ held, since a use count of 1 only proves a buffer idle while no other capture can
// take it.
std::expected<std::shared_ptr<ShmBuffer>, WaylandError> WlrScreencopy::bufferFor(int width, int height, int stride,
                                                                                  std::uint32_t format) {
  // A kept buffer nobody holds any more is written again; one an image still
  // holds is left to it.
  for (auto& b : buffers_) {
    if (b.use_count() == 1 && b->matches(width, height, stride, format)) return b;
  }
  auto made = ShmBuffer::create(connection_->shm(), width, height, stride, format);
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<ShmBuffer> buffer = std::move(*made);
  // When an output changes its size, the idle buffers of the old size are freed here. At most four
  // are kept; a further one belongs to its frame alone.
  std::erase_if(buffers_, [](const std::shared_ptr<ShmBuffer>& b) { return b.use_count() == 1; });
  if (buffers_.size() < 4) buffers_.push_back(buffer);
  return buffer;
}

namespace {


}  // namespace

std::expected<WlrScreencopy::Frame, WaylandError> WlrScreencopy::capture(const std::string& outputName,
                                                                         std::optional<ScreencopyCrop> region,
                                                                         bool withCursor) {
  std::lock_guard lock(mutex_);
  const auto& outputs = connection_->outputs();
  const auto output = std::ranges::find_if(outputs, [&](const WaylandOutput& o) { return o.name == outputName; });
  if (output == outputs.end()) return std::unexpected(WaylandError::of("no output named " + outputName));

  // Copied before the dispatch loop, which may also process output events and change the list that
  // `output` points into.
  const std::int32_t transform = output->transform;
  FrameState state;
  // Declared after `state`, so it is destroyed first and the listener never outlives the struct it
  // writes to.
  std::unique_ptr<zwlr_screencopy_frame_v1, FrameDeleter> frame(
      region ? zwlr_screencopy_manager_v1_capture_output_region(manager_, withCursor ? 1 : 0, output->output,
                                                                region->x, region->y, region->width, region->height)
             : zwlr_screencopy_manager_v1_capture_output(manager_, withCursor ? 1 : 0, output->output));
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &frameListener, &state);
  // From version 3 on, several buffer kinds may be offered and a closing event ends them. Older
  // versions send no such event, so there the first readable offer has to do.
  const bool announcesDone = zwlr_screencopy_manager_v1_get_version(manager_) >= 3;
  wl_display* display = connection_->display();

  std::shared_ptr<ShmBuffer> buffer;
  bool copied = false;
  // A compositor that never answers (or offers no buffer we can use) ends
  // the read instead of holding the caller for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Covers both phases, the description and the copy, under one deadline. With an older version
  // and no readable offer nothing marks the end, and the deadline ends the loop.
  while (!state.ready && !state.failed) {
    if (const auto read = dispatchBefore(display, deadline, "the screen copy"); !read) return std::unexpected(read.error());
    const bool described = announcesDone ? state.bufferDone : state.haveBuffer;
    // `copied` keeps the request to one per frame, since the description flags stay set on every
    // later pass and the protocol allows a frame to be copied only once.
    if (described && !copied) {
      // The offers are complete and none was readable, so waiting longer would bring nothing.
      if (!state.haveBuffer) return std::unexpected(WaylandError::of("screencopy offers no shared-memory format"));
      auto made = bufferFor(state.width, state.height, state.stride, state.format);
      if (!made) return std::unexpected(made.error());
      buffer = std::move(*made);
      zwlr_screencopy_frame_v1_copy(frame.get(), buffer->buffer());
      copied = true;
    }
  }
  // A failure counts even if `ready` was set in the same dispatch.
  if (state.failed) return std::unexpected(WaylandError::of("the compositor could not copy the output"));
  // Reached if `ready` came before any copy was requested; the lines below would otherwise read
  // through a null buffer.
  if (!buffer) return std::unexpected(WaylandError::of("the compositor sent a screen copy it was given no buffer for"));

  Frame out;
  out.yInverted = (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  out.transform = transform;
  out.rows.data = buffer->data();
  out.rows.width = buffer->width();
  out.rows.height = buffer->height();
  out.rows.bytesPerLine = static_cast<std::size_t>(buffer->stride());
  // XRGB8888 is B, G, R, X in memory; XBGR8888 is R, G, B, X.
  out.rows.order = state.format == WL_SHM_FORMAT_XRGB8888 || state.format == WL_SHM_FORMAT_ARGB8888 ? PixelOrder::bgrx
                                                                                                      : PixelOrder::rgba;
  // Must stay last, as the rows above are filled through `buffer`. Holding it in the frame keeps
  // the memory behind rows.data alive and out of bufferFor()'s reuse.
  out.buffer = std::move(buffer);
  return out;
}

}  // namespace orvane
