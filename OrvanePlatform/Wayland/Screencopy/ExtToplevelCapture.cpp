/*
 * Copies the pixels of a single window into shared memory over a Wayland connection of its own.
 * open() binds three globals and fills a list of windows, which later event reads keep current.
 * capture() finds a window there by identifier, waits for a session to state its size and formats,
 * then has one frame copied into a buffer. The listeners just record events in plain state
 * structs, and the methods dispatch until the flags they wait for are set. Calls on an open object
 * share one mutex, because the connection, the window list and the kept buffers are common to
 * them.
 */
#include "OrvanePlatform/Wayland/Screencopy/ExtToplevelCapture.h"


#include <algorithm>
#include <chrono>

#include <wayland-client.h>

#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"

namespace orvane {

// One entry of the toplevel list: what its events said, applied at `done`.
struct ExtToplevelCapture::Handle {
  // Owned by this entry and destroyed with it, so the entry must go while the connection still
  // stands.
  ext_foreign_toplevel_handle_v1* proxy = nullptr;
  Toplevel pending;
  Toplevel current;
  // False until the first `done`. Until then `current` is empty, so toplevels() and capture() pass
  // the entry over.
  bool described = false;
  bool closed = false;

  ~Handle() {
    if (proxy) ext_foreign_toplevel_handle_v1_destroy(proxy);
  }

  // Only marks the entry. toplevels() erases it later, outside event dispatch, so a handle is not
  // destroyed from within its own callback.
  static void onClosed(void* data, ext_foreign_toplevel_handle_v1*) { static_cast<Handle*>(data)->closed = true; }
  static void onDone(void* data, ext_foreign_toplevel_handle_v1*) {
    auto* h = static_cast<Handle*>(data);
    // `pending` is copied and not cleared, because a later batch may carry one changed field
    // alone: a new title followed by `done` keeps the appID and identifier sent before.
    h->current = h->pending;
    h->described = true;
  }
  static void onTitle(void* data, ext_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Handle*>(data)->pending.title = title;
  }
  static void onAppID(void* data, ext_foreign_toplevel_handle_v1*, const char* appID) {
    static_cast<Handle*>(data)->pending.appID = appID;
  }
  static void onIdentifier(void* data, ext_foreign_toplevel_handle_v1*, const char* identifier) {
    static_cast<Handle*>(data)->pending.identifier = identifier;
  }
};

namespace {

using Handles = std::vector<std::unique_ptr<ExtToplevelCapture::Handle>>;

void onToplevel(void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* proxy) {
  // libwayland keeps the pointer to the listener, not a copy, so the table has to outlive every
  // handle and is static.
  static const ext_foreign_toplevel_handle_v1_listener listener = {
      ExtToplevelCapture::Handle::onClosed, ExtToplevelCapture::Handle::onDone, ExtToplevelCapture::Handle::onTitle,
      ExtToplevelCapture::Handle::onAppID, ExtToplevelCapture::Handle::onIdentifier};
  auto handle = std::make_unique<ExtToplevelCapture::Handle>();
  handle->proxy = proxy;
  // The listener gets the address of the heap object, which stays the same when the vector grows
  // or the unique_ptr moves. It is attached inside the callback that announces the handle, before
  // the handle's own events are dispatched, or they would be lost.
  ext_foreign_toplevel_handle_v1_add_listener(proxy, &listener, handle.get());
  static_cast<Handles*>(data)->push_back(std::move(handle));
}
void onFinished(void*, ext_foreign_toplevel_list_v1*) {}
const ext_foreign_toplevel_list_v1_listener listListener = {onToplevel, onFinished};

// What the capture session says of the buffers it takes.
struct SessionState {
  int width = 0, height = 0;
  std::vector<std::uint32_t> formats;
  // Marks the end of one full set of size and formats. Before it, the fields above may be half
  // filled.
  bool done = false;
  bool stopped = false;
};

void onBufferSize(void* data, ext_image_copy_capture_session_v1*, uint32_t width, uint32_t height) {
  auto* s = static_cast<SessionState*>(data);
  s->width = static_cast<int>(width);
  s->height = static_cast<int>(height);
}
void onShmFormat(void* data, ext_image_copy_capture_session_v1*, uint32_t format) {
  static_cast<SessionState*>(data)->formats.push_back(format);
}
// Buffers here are shared memory, so the dmabuf offers are ignored. The handlers must exist all
// the same: libwayland aborts when an event meets an empty listener slot.
void onDmabufDevice(void*, ext_image_copy_capture_session_v1*, wl_array*) {}
void onDmabufFormat(void*, ext_image_copy_capture_session_v1*, uint32_t, wl_array*) {}
void onSessionDone(void* data, ext_image_copy_capture_session_v1*) { static_cast<SessionState*>(data)->done = true; }
void onStopped(void* data, ext_image_copy_capture_session_v1*) { static_cast<SessionState*>(data)->stopped = true; }
const ext_image_copy_capture_session_v1_listener sessionListener = {onBufferSize,   onShmFormat,   onDmabufDevice,
                                                                    onDmabufFormat, onSessionDone, onStopped};

// How one copy is going. While `ready` and `failed` are both false the compositor has not answered
// yet.
struct FrameState {
  std::int32_t transform = 0;
  bool ready = false;
  bool failed = false;
};

void onTransform(void* data, ext_image_copy_capture_frame_v1*, uint32_t transform) {
  static_cast<FrameState*>(data)->transform = static_cast<std::int32_t>(transform);
}
void onDamage(void*, ext_image_copy_capture_frame_v1*, int32_t, int32_t, int32_t, int32_t) {}
void onPresentationTime(void*, ext_image_copy_capture_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onReady(void* data, ext_image_copy_capture_frame_v1*) { static_cast<FrameState*>(data)->ready = true; }
void onFailed(void* data, ext_image_copy_capture_frame_v1*, uint32_t) { static_cast<FrameState*>(data)->failed = true; }
const ext_image_copy_capture_frame_v1_listener frameListener = {onTransform, onDamage, onPresentationTime, onReady,
                                                                onFailed};


// The formats whose byte order capture() can name. Each takes four bytes per pixel, which the
// stride computed there relies on, so a format of another size cannot simply be added to this
// list.
bool readable(std::uint32_t format) {
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XBGR8888 ||
         format == WL_SHM_FORMAT_ABGR8888;
}

}  // namespace

// On any failure the half-built object is dropped and its destructor releases what was bound so
// far, which is why that destructor tests each pointer.
std::expected<std::unique_ptr<ExtToplevelCapture>, WaylandError> ExtToplevelCapture::open(const std::string& socket) {
  auto connection = WaylandConnection::open(socket);
  if (!connection) return std::unexpected(connection.error());
  std::unique_ptr<ExtToplevelCapture> out(new ExtToplevelCapture());
  out->connection_ = std::move(*connection);
  out->list_ = static_cast<ext_foreign_toplevel_list_v1*>(
      out->connection_->bind(&ext_foreign_toplevel_list_v1_interface, 1));
  out->sources_ = static_cast<ext_foreign_toplevel_image_capture_source_manager_v1*>(
      out->connection_->bind(&ext_foreign_toplevel_image_capture_source_manager_v1_interface, 1));
  out->copier_ = static_cast<ext_image_copy_capture_manager_v1*>(
      out->connection_->bind(&ext_image_copy_capture_manager_v1_interface, 1));
  if (!out->list_ || !out->sources_ || !out->copier_) {
    return std::unexpected(WaylandError::of("the compositor offers no window capture"));
  }
  // The listener keeps the address of handles_. That holds because the object lives on the heap
  // and cannot be copied; only the unique_ptr to it is passed on.
  ext_foreign_toplevel_list_v1_add_listener(out->list_, &listListener, &out->handles_);
  // The list names every window at once, each handle then describes itself.
  if (!out->connection_->roundtrip() || !out->connection_->roundtrip()) {
    return std::unexpected(WaylandError::of("the compositor hung up"));
  }
  return out;
}

ExtToplevelCapture::~ExtToplevelCapture() {
  buffers_.clear();
  // Cleared by hand so that the handles' destroy requests are queued before the flush below. Left
  // to member destruction, they would come after it.
  handles_.clear();
  if (list_) ext_foreign_toplevel_list_v1_destroy(list_);
  if (sources_) ext_foreign_toplevel_image_capture_source_manager_v1_destroy(sources_);
  if (copier_) ext_image_copy_capture_manager_v1_destroy(copier_);
  if (connection_) wl_display_flush(connection_->display());
}

// Waits for a round trip to the compositor, unlike capture(), which works with the list as last
// read. If the connection has broken, the windows known before are returned, and healthy() tells
// the difference.
std::vector<ExtToplevelCapture::Toplevel> ExtToplevelCapture::toplevels() {
  std::lock_guard lock(mutex_);
  // Windows opened, renamed or closed since the last call are seen.
  connection_->roundtrip();
  std::erase_if(handles_, [](const auto& h) { return h->closed; });
  std::vector<Toplevel> out;
  for (const auto& h : handles_) {
    // An entry still without its first `done` is left out but kept, and shows up in a later call.
    if (h->described) out.push_back(h->current);
  }
  return out;
}

bool ExtToplevelCapture::healthy() {
  std::lock_guard lock(mutex_);
  return connection_->healthy();
}

// To be called with mutex_ held, as capture() does: the use counts decide who may write into a
// buffer, and two captures must not pick the same one.
std::expected<std::shared_ptr<ShmBuffer>, WaylandError> ExtToplevelCapture::bufferFor(int width, int height,
                                                                                       int stride,
                                                                                       std::uint32_t format) {
  // A kept buffer nobody holds any more is written again; one an image still
  // holds is left to it.
  for (auto& b : buffers_) {
    if (b.use_count() == 1 && b->matches(width, height, stride, format)) return b;
  }
  auto made = ShmBuffer::create(connection_->shm(), width, height, stride, format);
  if (!made) return std::unexpected(made.error());
  std::shared_ptr<ShmBuffer> buffer = std::move(*made);
  // Reached when no idle buffer fits, so idle ones of other sizes are freed here, after the new
  // one was made. What remains is still held by frames. With four such buffers a fifth is handed
  // out but not kept, and dies with its last frame.
  std::erase_if(buffers_, [](const std::shared_ptr<ShmBuffer>& b) { return b.use_count() == 1; });
  if (buffers_.size() < 4) buffers_.push_back(buffer);
  return buffer;
}

std::expected<ExtToplevelCapture::Frame, WaylandError> ExtToplevelCapture::capture(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  // Takes in events that have already arrived, so that a window closed meanwhile is not matched
  // below.
  if (!connection_->readArrived()) return std::unexpected(WaylandError::of("the compositor hung up"));
  const auto handle = std::ranges::find_if(
      handles_, [&](const auto& h) { return !h->closed && h->described && h->current.identifier == identifier; });
  if (handle == handles_.end()) return std::unexpected(WaylandError::of("no window " + identifier));

  // Releases the protocol objects on every return path, in the reverse order of their creation:
  // frame, session, source.
  struct Objects {
    ext_image_capture_source_v1* source = nullptr;
    ext_image_copy_capture_session_v1* session = nullptr;
    ext_image_copy_capture_frame_v1* frame = nullptr;
    ~Objects() {
      if (frame) ext_image_copy_capture_frame_v1_destroy(frame);
      if (session) ext_image_copy_capture_session_v1_destroy(session);
      if (source) ext_image_capture_source_v1_destroy(source);
    }
  } objects;
  // The listeners point at these two locals. That is sound because `objects` destroys the proxies
  // before the call ends, so no later dispatch reaches the dead states.
  SessionState session;
  FrameState frame;
  objects.source = ext_foreign_toplevel_image_capture_source_manager_v1_create_source(sources_, (*handle)->proxy);
  // No option bits are set, so the compositor is not asked to paint the cursor into the image.
  objects.session = ext_image_copy_capture_manager_v1_create_session(copier_, objects.source, 0);
  ext_image_copy_capture_session_v1_add_listener(objects.session, &sessionListener, &session);
  wl_display* display = connection_->display();
  // A compositor that never answers ends the read instead of holding the
  // caller for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline is shared with the second wait below: both together get five seconds, not five
  // each.
  while (!session.done && !session.stopped) {
    if (const auto read = dispatchBefore(display, deadline, "the window capture"); !read) return std::unexpected(read.error());
  }
  if (session.stopped) return std::unexpected(WaylandError::of("the window can no longer be captured"));
  // Takes the first readable format in the order the compositor listed them, so its preference
  // decides between the two byte orders.
  const auto format = std::ranges::find_if(session.formats, readable);
  if (format == session.formats.end() || session.width < 1 || session.height < 1) {
    return std::unexpected(WaylandError::of("window capture offers no shared-memory format we read"));
  }
  // The session names no stride, so rows are packed without padding: 800 pixels make 3200 bytes.
  auto buffer = bufferFor(session.width, session.height, session.width * 4, *format);
  if (!buffer) return std::unexpected(buffer.error());

  objects.frame = ext_image_copy_capture_session_v1_create_frame(objects.session);
  ext_image_copy_capture_frame_v1_add_listener(objects.frame, &frameListener, &frame);
  ext_image_copy_capture_frame_v1_attach_buffer(objects.frame, (*buffer)->buffer());
  // A reused buffer still holds an older picture, possibly of another window, so the whole area is
  // declared damaged. Buffer and damage must both be set before the capture request.
  ext_image_copy_capture_frame_v1_damage_buffer(objects.frame, 0, 0, session.width, session.height);
  ext_image_copy_capture_frame_v1_capture(objects.frame);
  // The session can also stop while the copy runs; without that test the loop would wait out the
  // deadline. If the frame became ready as well, it still counts as a success.
  while (!frame.ready && !frame.failed && !session.stopped) {
    if (const auto read = dispatchBefore(display, deadline, "the window capture"); !read) return std::unexpected(read.error());
  }
  if (!frame.ready) return std::unexpected(WaylandError::of("the compositor could not copy the window"));

  Frame out;
  // Passed on, not applied: the rows stay as the compositor wrote them, and toUprightRGBA can turn
  // them.
  out.transform = frame.transform;
  out.rows.data = (*buffer)->data();
  out.rows.width = (*buffer)->width();
  out.rows.height = (*buffer)->height();
  out.rows.bytesPerLine = static_cast<std::size_t>((*buffer)->stride());
  // XRGB8888 is B, G, R, X in memory; XBGR8888 is R, G, B, X.
  out.rows.order = *format == WL_SHM_FORMAT_XRGB8888 || *format == WL_SHM_FORMAT_ARGB8888 ? PixelOrder::bgrx
                                                                                           : PixelOrder::rgba;
  // Moved last, since the lines above read through it. The frame's share keeps the use count above
  // 1, which stops bufferFor() from handing the same memory to the next capture.
  out.buffer = std::move(*buffer);
  return out;
}

}  // namespace orvane
