/*
 * Copies a rectangle of a drawable out of the X server, through shared memory where it works and
 * through XGetImage otherwise. The plain, in-place and strip reads share the reader's one segment,
 * so rows handed out in place last only until a later read. readKept and the sendKept/receive pair
 * use segments of their own, lent to the caller and handed back through Lender. Strip and pending
 * reads are sent with xcb on the same connection and waited for later. A failed read gives an X
 * error code; an empty optional means no read was started.
 */
#include "OrvanePlatform/X11/X11PixelReader.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

// One channel of a TrueColor pixel as 8 bits.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 8;
  // Mask 0xF800 gives shift 11 and 5 bits. The set bits are taken to be contiguous. A missing
  // channel has mask 0 and is answered in of() before any shift or division.
  explicit Channel(unsigned long m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
  std::uint8_t of(unsigned long pixel) const {
    if (!mask) return 0;
    const unsigned long value = (pixel & mask) >> shift;
    // Wide channels keep their top eight bits: the 10-bit value 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    // Narrow channels are scaled so that full intensity stays full: with 5 bits, 31 becomes 255,
    // and 16 becomes 4080 / 31 = 131.
    return static_cast<std::uint8_t>((value * 255) / ((1ul << bits) - 1));
  }
};

struct Masks {
  Channel red, green, blue;
};

// An image of a pixmap carries no colour masks (a pixmap has no visual): they
// come from the visual of the window it was named from.
Masks masksOf(const XImage* image, const Visual* visual) {
  // The masks are taken as a set: one non-zero mask makes the image's own count for all three. The
  // visual is read only when all are zero.
  const bool ownMasks = image->red_mask || image->green_mask || image->blue_mask;
  return {Channel(ownMasks ? image->red_mask : visual->red_mask),
          Channel(ownMasks ? image->green_mask : visual->green_mask),
          Channel(ownMasks ? image->blue_mask : visual->blue_mask)};
}

bool directWords(const XImage* image) { return image->bits_per_pixel == 32 && image->byte_order == LSBFirst; }

// The usual 24-bit TrueColor: native 0x??RRGGBB words.
bool usualLayout(const XImage* image, const Masks& masks) {
  // The conversion kernels neither look at masks nor swap bytes, so each of these conditions has
  // to hold before rows go to them or are handed out as they are.
  return directWords(image) && std::endian::native == std::endian::little && masks.red.mask == 0xFF0000 &&
         masks.green.mask == 0xFF00 && masks.blue.mask == 0xFF;
}

// Converts an image into the caller's rows in one pass.
void convert(XImage* image, const Visual* visual, PixelDestination out) {
  const Masks masks = masksOf(image, visual);
  const int width = image->width;
  if (usualLayout(image, masks)) {
    convertServerRows(reinterpret_cast<const std::uint8_t*>(image->data),
                      static_cast<std::size_t>(image->bytes_per_line), out.data, out.bytesPerLine, width,
                      image->height, out.layout);
    return;
  }
  const bool direct = directWords(image);
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
    std::uint8_t* dst = out.data + static_cast<std::size_t>(y) * out.bytesPerLine;
    for (int x = 0; x < width; ++x, dst += 4) {
      // XGetPixel copes with other pixel sizes and byte orders, at the price of a call per pixel.
      const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      const std::uint8_t r = masks.red.of(pixel), g = masks.green.of(pixel), b = masks.blue.of(pixel);
      if (out.layout == PixelLayout::xrgb32) {
        const std::uint32_t word = 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
        std::memcpy(dst, &word, 4);
      } else {
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        dst[3] = 0xFF;
      }
    }
  }
}

}  // namespace

bool supportsSharedMemoryImages(Display* display) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  return XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
}

// The result points into the display's own screen tables: the caller does not free it, and it is
// valid only while the display is open. Null for an unknown ID.
Visual* visualOfID(Display* display, unsigned long visualID) {
  for (int s = 0; s < ScreenCount(display); ++s) {
    const Screen* screen = ScreenOfDisplay(display, s);
    for (int d = 0; d < screen->ndepths; ++d) {
      const Depth& depth = screen->depths[d];
      for (int v = 0; v < depth.nvisuals; ++v) {
        if (depth.visuals[v].visualid == visualID) return &depth.visuals[v];
      }
    }
  }
  return nullptr;
}

// Walks the same tables as visualOfID; 0 stands for an unknown ID.
int depthOfVisualID(Display* display, unsigned long visualID) {
  for (int s = 0; s < ScreenCount(display); ++s) {
    const Screen* screen = ScreenOfDisplay(display, s);
    for (int d = 0; d < screen->ndepths; ++d) {
      const Depth& depth = screen->depths[d];
      for (int v = 0; v < depth.nvisuals; ++v) {
        if (depth.visuals[v].visualid == visualID) return depth.depth;
      }
    }
  }
  return 0;
}

// Segments lent out with kept rows come back here, from any thread; the reader
// takes them out again, or lets them go, on its own.
class X11PixelReader::Lender {
 public:
  // Segments kept attached for later reads beyond the one in use.
  static constexpr std::size_t kept = 2;

  // Guards `back` and `readerGone`, as rows may be released on a thread other than the reader's.
  std::mutex mutex;
  std::vector<Segment> back;  // oldest first
  // Set under the lock in the same step that empties `back`, so no segment can slip in after the
  // reader's last look.
  bool readerGone = false;

  // The holder of a lent segment's rows: the segment comes back when it goes.
  static std::shared_ptr<void> lend(const std::shared_ptr<Lender>& lender, const Segment& segment) {
    // The weak pointer keeps lent rows from prolonging the lender's life. The deleter makes no X
    // request, since it may run on any thread: it either hands the segment back or just unmaps it.
    return std::shared_ptr<void>(segment.info.shmaddr, [weak = std::weak_ptr<Lender>(lender), segment](void*) {
      const auto alive = weak.lock();
      if (!alive || !alive->takeBack(segment)) shmdt(segment.info.shmaddr);
    });
  }

  // False once the reader is gone: the segment is then the caller's to unmap.
  bool takeBack(const Segment& segment) {
    std::lock_guard lock(mutex);
    if (readerGone) return false;
    back.push_back(segment);
    return true;
  }

  // A segment that came back and fits that many bytes, the way the reader's
  // own does (not four times too large).
  std::optional<Segment> take(std::size_t bytes) {
    std::lock_guard lock(mutex);
    // Takes the oldest that fits, not the tightest. It leaves the list under the lock, so a
    // segment is never both in use and on offer.
    for (auto it = back.begin(); it != back.end(); ++it) {
      if (it->capacity >= bytes && it->capacity / 4 <= bytes) {
        Segment segment = *it;
        back.erase(it);
        return segment;
      }
    }
    return std::nullopt;
  }

  // The segments beyond the few kept, oldest first, or all when the reader goes.
  std::vector<Segment> surplus(bool all) {
    std::lock_guard lock(mutex);
    if (all) readerGone = true;
    // With five segments back and two kept, the three oldest are returned and the two newest stay.
    // The caller detaches them after the lock is released, so a thread returning rows does not
    // wait for the server.
    const std::size_t keep = all ? 0 : kept;
    std::vector<Segment> out;
    if (back.size() > keep) {
      out.assign(back.begin(), back.end() - static_cast<std::ptrdiff_t>(keep));
      back.erase(back.begin(), back.end() - static_cast<std::ptrdiff_t>(keep));
    }
    return out;
  }
};

// `shm_` starts from what the server offers, and attachSegment may still turn it off for the rest
// of the reader's life.
X11PixelReader::X11PixelReader(Display* display, bool allowSharedMemory)
    : display_(display),
      shm_(allowSharedMemory && supportsSharedMemoryImages(display)),
      lender_(std::make_shared<Lender>()) {}

X11PixelReader::~X11PixelReader() {
  // Rows still lent out stay readable after this: surplus(true) marks the reader as gone, and each
  // remaining holder then unmaps its own segment.
  releaseSegment();
  for (Segment& segment : lender_->surplus(true)) detachSegment(segment);
}

void X11PixelReader::detachSegment(Segment& segment) {
  // Capacity 0 means no segment, so detaching an empty or already detached one does nothing.
  if (segment.capacity == 0) return;
  // On a dead connection the X requests are skipped, but the memory is still unmapped.
  if (!isDisplayDead(display_)) {
    XShmDetach(display_, &segment.info);
    // The server must let go before the memory does.
    XSync(display_, False);
  }
  shmdt(segment.info.shmaddr);
  segment = {};
}

void X11PixelReader::releaseSegment() {
  // `held_` describes rows inside the segment, so it cannot outlast it.
  held_.reset();
  // detachSegment clears only this copy, which is why the members are reset below.
  Segment current{segment_, capacity_};
  detachSegment(current);
  segment_ = {};
  capacity_ = 0;
}

std::optional<X11PixelReader::Segment> X11PixelReader::attachSegment(std::size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null. The id must be removed here, because a System V segment
  // would otherwise outlive the process.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  Segment segment;
  segment.info.shmid = id;
  segment.info.shmaddr = static_cast<char*>(address);
  segment.info.readOnly = False;
  XErrorTrap trap(display_);
  // XShmAttach returns before the server has acted on it, so its own result is not enough: a
  // refusal shows up only as an X error in the trap.
  const bool attached = XShmAttach(display_, &segment.info) && !trap.failed();
  // Marked for removal once the server holds it, so it goes even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    // A server that cannot reach our memory (another host) never will.
    shmdt(address);
    // Later reads then go straight to XGetImage. The failures above leave `shm_` on, so a passing
    // shortage of memory is tried again at the next read.
    shm_ = false;
    return std::nullopt;
  }
  segment.capacity = bytes;
  return segment;
}

bool X11PixelReader::ensureSegment(std::size_t bytes) {
  // Keeps a segment that is large enough but not far too large. One of 4,000,000 bytes serves a
  // read of 1,000,000; for 900,000 it is replaced, as a quarter of it, 1,000,000, exceeds the
  // need.
  if (capacity_ >= bytes && capacity_ / 4 <= bytes) return true;
  // The old segment goes first, so the two are never mapped together. If the new one fails, the
  // reader is left with none and capacity 0.
  releaseSegment();
  auto segment = attachSegment(bytes);
  if (!segment) return false;
  segment_ = segment->info;
  capacity_ = segment->capacity;
  return true;
}

bool X11PixelReader::readShared(Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height,
                                const std::function<void(XImage*)>& take) {
  // The segment is about to be overwritten, so a later strip read must not take its old rows for
  // current.
  held_.reset();
  // The image header is client-side only; the segment behind it is reused.
  XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return false;
  bool ok = false;
  // The size comes from the header's line length, which includes any padding, and not from the
  // width.
  if (ensureSegment(static_cast<std::size_t>(image->bytes_per_line) * image->height)) {
    image->data = segment_.shmaddr;
    image->obdata = reinterpret_cast<char*>(&segment_);
    // XShmGetImage waits for its reply, so an error it raised is read by then.
    XErrorTrap trap(display_);
    if (XShmGetImage(display_, drawable, image, x, y, AllPlanes) && !trap.errorsSeen()) {
      // `take` runs while the header still points at the segment, and only after a read without
      // errors. A false result therefore means that it was not called.
      take(image);
      ok = true;
    }
  }
  // The pixels belong to the segment, so the header gives them up before it is destroyed.
  image->data = nullptr;
  XDestroyImage(image);
  return ok;
}

std::expected<void, unsigned char> X11PixelReader::readPlain(Drawable drawable, Visual* visual, int x, int y, int width,
                                                             int height, PixelDestination out) {
  XErrorTrap trap(display_);
  XImage* image = XGetImage(display_, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image || trap.errorsSeen()) {
    if (image) XDestroyImage(image);
    return std::unexpected(trap.lastErrorCode() ? trap.lastErrorCode() : static_cast<unsigned char>(BadImplementation));
  }
  convert(image, visual, out);
  XDestroyImage(image);
  return {};
}

std::expected<void, unsigned char> X11PixelReader::read(Drawable drawable, Visual* visual, int depth, int x, int y,
                                                        int width, int height, PixelDestination out) {
  // Whatever made the shared read fail, the plain one is tried next, so the error a caller sees is
  // the one from XGetImage.
  if (shm_ && readShared(drawable, visual, depth, x, y, width, height,
                         [&](XImage* image) { convert(image, visual, out); })) {
    return {};
  }
  return readPlain(drawable, visual, x, y, width, height, out);
}

// The rows lie in the reader's segment or in `kept_`. The reader owns both, so the pointer must
// not be used after a later read or after the reader is gone.
std::expected<ServerRows, unsigned char> X11PixelReader::readInPlace(Drawable drawable, Visual* visual, int depth,
                                                                     int x, int y, int width, int height) {
  const std::size_t bytesPerLine = static_cast<std::size_t>(width) * 4;
  // Rows of another layout are converted once, into rows the reader keeps.
  const auto keptRows = [&] {
    // Runs only when rows have to be converted or read plainly; a usual layout is handed out from
    // the segment without this buffer.
    kept_.resize(bytesPerLine * static_cast<std::size_t>(height));
    return PixelDestination{kept_.data(), bytesPerLine, PixelLayout::xrgb32};
  };
  std::optional<ServerRows> rows;
  if (shm_ && readShared(drawable, visual, depth, x, y, width, height, [&](XImage* image) {
        if (usualLayout(image, masksOf(image, visual))) {
          rows = ServerRows{reinterpret_cast<std::uint8_t*>(image->data),
                            static_cast<std::size_t>(image->bytes_per_line), width, height};
        } else {
          convert(image, visual, keptRows());
          rows = ServerRows{kept_.data(), bytesPerLine, width, height};
        }
      })) {
    // Both branches of the callback set `rows`, and readShared returns true only after calling it,
    // so there is a value here.
    return *rows;
  }
  auto read = readPlain(drawable, visual, x, y, width, height, keptRows());
  if (!read) return std::unexpected(read.error());
  return ServerRows{kept_.data(), bytesPerLine, width, height};
}

namespace {

// Waits for a shared-memory read queued on xcb: nothing once its rows are in
// the segment, else its X error.
std::optional<unsigned char> shmImageError(xcb_connection_t* c, xcb_shm_get_image_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, &error);
  const bool answered = reply != nullptr;
  // A broken connection gives neither a reply nor an error, and still has to count as a failure.
  const unsigned char code = error ? error->error_code : static_cast<unsigned char>(BadImplementation);
  // xcb hands over both as malloc memory that the caller frees; free accepts the null one.
  std::free(reply);
  std::free(error);
  if (answered) return std::nullopt;
  return code;
}

}  // namespace

X11PixelReader::StripRead::StripRead(StripRead&& other) noexcept
    : reader_(other.reader_),
      rows_(other.rows_),
      drawable_(other.drawable_),
      x_(other.x_),
      y_(other.y_),
      stripRows_(other.stripRows_),
      partial_(other.partial_),
      asked_(std::move(other.asked_)),
      pending_(std::move(other.pending_)),
      arrived_(other.arrived_),
      failed_(other.failed_) {
  // The moved-from object must own no outstanding replies, or its destructor would discard those
  // the new owner still waits for.
  other.pending_.clear();
  other.arrived_ = 0;
}

// Discards the replies nobody will collect, so that xcb does not store them. This goes through
// `reader_`, so a strip read must not outlive its reader.
X11PixelReader::StripRead::~StripRead() {
  xcb_connection_t* c = XGetXCBConnection(reader_->display_);
  for (std::size_t i = arrived_; i < pending_.size(); ++i) xcb_discard_reply(c, pending_[i].sequence);
}

void X11PixelReader::StripRead::ask(RowSpan span) {
  xcb_connection_t* c = XGetXCBConnection(reader_->display_);
  // With 32 rows per strip, a span of 0 to 100 becomes 0-32, 32-64, 64-96 and 96-100.
  for (int top = span.top; top < span.end; top += stripRows_) {
    const int rows = std::min(stripRows_, span.end - top);
    // The last argument is the offset into the segment. Each strip lands where a read of the whole
    // rectangle would put it: with 7680 bytes per line, the strip at row 32 starts at byte
    // 245,760.
    const auto cookie = xcb_shm_get_image(
        c, static_cast<xcb_drawable_t>(drawable_), static_cast<std::int16_t>(x_), static_cast<std::int16_t>(y_ + top),
        static_cast<std::uint16_t>(rows_.width), static_cast<std::uint16_t>(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
        static_cast<xcb_shm_seg_t>(reader_->segment_.shmseg),
        static_cast<std::uint32_t>(rows_.bytesPerLine * static_cast<std::size_t>(top)));
    pending_.push_back({cookie.sequence, top, top + rows});
  }
}

void X11PixelReader::StripRead::add(const std::vector<RowSpan>& spans) {
  // A full read has already asked for every row, and a failed one takes no more.
  if (!partial_ || failed_) return;
  bool sent = false;
  for (const RowSpan& span : spans) {
    // Each run of rows not asked for yet becomes strips of its own.
    const int from = std::clamp(span.top, 0, rows_.height), to = std::clamp(span.end, 0, rows_.height);
    // If rows 10 to 20 were asked for before, a span of 5 to 25 sends strips for 5-10 and 20-25
    // only. Overlapping or repeated spans therefore cost no second read.
    for (int y = from; y < to;) {
      if (asked_[std::size_t(y)]) {
        ++y;
        continue;
      }
      int end = y;
      while (end < to && !asked_[std::size_t(end)]) asked_[std::size_t(end++)] = true;
      ask({y, end});
      // Until they are in, the segment holds a mix.
      reader_->held_.reset();
      sent = true;
      y = end;
    }
  }
  // One flush covers all the strips, and none is made when every row had been asked for already.
  if (sent) xcb_flush(XGetXCBConnection(reader_->display_));
}

// Counts strips that have arrived as well as those still awaited.
int X11PixelReader::StripRead::rowsAsked() const {
  int rows = 0;
  for (const Strip& strip : pending_) rows += strip.end - strip.top;
  return rows;
}

bool X11PixelReader::StripRead::asked(int top, int end) const {
  top = std::clamp(top, 0, rows_.height);
  // Using the clamped `top` as the lower bound turns a reversed range into an empty one, which
  // answers false.
  end = std::clamp(end, top, rows_.height);
  // A full read leaves `asked_` unfilled, as every row of it was asked for.
  if (!partial_) return end > top;
  return std::any_of(asked_.begin() + top, asked_.begin() + end, [](bool row) { return row; });
}

int X11PixelReader::StripRead::readyRows() const {
  // Rows count as ready down to the topmost strip still awaited. The minimum is needed because
  // add() can queue a higher strip after a lower one: with tops 200 and 50 awaited, 50 rows are
  // ready.
  int ready = rows_.height;
  for (std::size_t i = arrived_; i < pending_.size(); ++i) ready = std::min(ready, pending_[i].top);
  return ready;
}

// Blocks for one strip and returns how many rows from the top are ready, or the full height when
// nothing is left to wait for. A failure is remembered and returned again by each later call.
std::expected<int, unsigned char> X11PixelReader::StripRead::next() {
  if (failed_) return std::unexpected(*failed_);
  if (arrived_ >= pending_.size()) return rows_.height;
  xcb_connection_t* c = XGetXCBConnection(reader_->display_);
  // The strip counts as arrived before its reply is taken, so neither the loop below nor the
  // destructor discards a reply already used up.
  const unsigned int sequence = pending_[arrived_++].sequence;
  if (const auto code = shmImageError(c, xcb_shm_get_image_cookie_t{sequence})) {
    // What comes after a failed strip is not waited for.
    for (std::size_t i = arrived_; i < pending_.size(); ++i) xcb_discard_reply(c, pending_[i].sequence);
    arrived_ = pending_.size();
    failed_ = *code;
    return std::unexpected(*code);
  }
  // Every strip is in: the segment holds this rectangle until the next read.
  if (arrived_ == pending_.size()) {
    // This record is what lets a following strip read ask only for changed rows.
    reader_->held_ = Held{drawable_, x_, y_, rows_.width, rows_.height, rows_.bytesPerLine};
  }
  return readyRows();
}

std::optional<X11PixelReader::StripRead> X11PixelReader::readInPlaceInStrips(Drawable drawable, Visual* visual,
                                                                             int depth, int x, int y, int width,
                                                                             int height, int stripRows,
                                                                             const std::vector<RowSpan>* only) {
  if (!shm_ || width <= 0 || height <= 0) return std::nullopt;
  XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return std::nullopt;
  // Strips are handed out straight from the segment with no conversion step, so the layout is
  // settled from the header before any strip is asked for.
  const bool usual = usualLayout(image, masksOf(image, visual));
  const auto bytesPerLine = static_cast<std::size_t>(image->bytes_per_line);
  XDestroyImage(image);
  if (!usual || !ensureSegment(bytesPerLine * static_cast<std::size_t>(height))) return std::nullopt;
  // Compared after ensureSegment, which clears `held_` if it replaces the segment. Any difference
  // in drawable, rectangle or line length leads to a full read.
  const bool partial = only && held_ == Held{drawable, x, y, width, height, bytesPerLine};
  // Until every strip is in, the segment holds a mix.
  held_.reset();
  // ask() advances by the strip height, so 0 would never end; hence at least one row.
  StripRead read(this, ServerRows{reinterpret_cast<std::uint8_t*>(segment_.shmaddr), bytesPerLine, width, height},
                 drawable, x, y, std::max(1, stripRows));
  // Xlib's queue goes out first, so what it holds is answered before the strips.
  XFlush(display_);
  if (partial) {
    read.partial_ = true;
    read.asked_.assign(std::size_t(height), false);
    read.add(*only);
  } else {
    read.ask({0, height});
  }
  xcb_flush(XGetXCBConnection(display_));
  // Nothing to wait for: the segment still holds every row.
  if (read.pending_.empty()) held_ = Held{drawable, x, y, width, height, bytesPerLine};
  return read;
}

std::expected<void, unsigned char> X11PixelReader::read(Drawable drawable, Visual* visual, int depth, int x, int y,
                                                        int width, int height, RGBAImage& out) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // Only a buffer of another size is touched before the read.
  if (out.width != width || out.height != height || out.pixels.size() != bytes) {
    out.width = width;
    out.height = height;
    out.pixels.resize(bytes);
  }
  return read(drawable, visual, depth, x, y, width, height,
              PixelDestination{out.pixels.data(), static_cast<std::size_t>(width) * 4, PixelLayout::rgba8888});
}

// Unlike readInPlace, the rows stay valid through later reads: the last member of the result owns
// the lent segment or the buffer.
std::expected<KeptRows, unsigned char> X11PixelReader::readKept(Drawable drawable, Visual* visual, int depth, int x,
                                                                int y, int width, int height) {
  const std::size_t rgbaLine = static_cast<std::size_t>(width) * 4;
  // Another layout, or no MIT-SHM: RGBA rows of their own.
  const auto converted = [&] {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(rgbaLine * static_cast<std::size_t>(height));
    return KeptRows{pixels->data(), rgbaLine, width, height, false, pixels};
  };
  // Surplus segments that came back are detached here, on the reader's side, since that needs the
  // display.
  for (Segment& segment : lender_->surplus(false)) detachSegment(segment);
  if (shm_) {
    std::optional<KeptRows> rows;
    XShmSegmentInfo unset{};  // the segment is chosen once the size is known
    XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &unset,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image) {
      const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * image->height;
      std::optional<Segment> segment = lender_->take(bytes);
      if (!segment) segment = attachSegment(bytes);
      if (segment) {
        image->data = segment->info.shmaddr;
        image->obdata = reinterpret_cast<char*>(&segment->info);
        XErrorTrap trap(display_);
        if (XShmGetImage(display_, drawable, image, x, y, AllPlanes) && !trap.errorsSeen()) {
          if (usualLayout(image, masksOf(image, visual))) {
            // The flag is true for rows left as server words and false for rows converted to RGBA.
            rows = KeptRows{reinterpret_cast<std::uint8_t*>(image->data),
                            static_cast<std::size_t>(image->bytes_per_line), width, height, true,
                            Lender::lend(lender_, *segment)};
            // Without this, the segment would also go back on the list below, and a later read
            // could overwrite the rows just lent.
            segment.reset();
          } else {
            rows = converted();
            convert(image, visual, PixelDestination{rows->data, rgbaLine, PixelLayout::rgba8888});
          }
        }
        // A segment not lent out goes back at once.
        if (segment) lender_->takeBack(*segment);
      }
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (rows) return std::move(*rows);
  }
  KeptRows rows = converted();
  auto read = readPlain(drawable, visual, x, y, width, height, PixelDestination{rows.data, rgbaLine, PixelLayout::rgba8888});
  if (!read) return std::unexpected(read.error());
  return rows;
}

struct X11PixelReader::PendingRead::State {
  X11PixelReader* reader = nullptr;
  XImage* image = nullptr;  // the header only: its data is the segment's
  Visual* visual = nullptr;
  Segment segment;
  xcb_shm_get_image_cookie_t cookie{};
  bool answered = false;

  // Dropping an unanswered read returns its segment at once. The server handles requests in order,
  // so its late write comes before that of any later read using the segment. The reader must still
  // exist at this point.
  ~State() {
    if (!answered) {
      xcb_discard_reply(XGetXCBConnection(reader->display_), cookie.sequence);
      reader->lender_->takeBack(segment);
    }
    image->data = nullptr;
    XDestroyImage(image);
  }
};

unsigned int X11PixelReader::PendingRead::sequence() const { return state_->cookie.sequence; }

X11PixelReader::PendingRead::PendingRead(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
X11PixelReader::PendingRead::PendingRead(PendingRead&&) noexcept = default;
X11PixelReader::PendingRead& X11PixelReader::PendingRead::operator=(PendingRead&&) noexcept = default;
X11PixelReader::PendingRead::~PendingRead() = default;

// Only queues the request: nothing is flushed here, so several can be sent together before receive
// waits for the first.
std::optional<X11PixelReader::PendingRead> X11PixelReader::sendKept(Drawable drawable, Visual* visual, int depth,
                                                                    int x, int y, int width, int height) {
  if (!shm_) return std::nullopt;
  for (Segment& segment : lender_->surplus(false)) detachSegment(segment);
  XShmSegmentInfo unset{};  // the segment is chosen once the size is known
  XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &unset,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  std::optional<Segment> segment = lender_->take(bytes);
  if (!segment) segment = attachSegment(bytes);
  if (!segment) {
    XDestroyImage(image);
    return std::nullopt;
  }
  auto state = std::make_unique<PendingRead::State>();
  state->reader = this;
  state->image = image;
  state->visual = visual;
  state->segment = *segment;
  image->data = segment->info.shmaddr;
  // Points into the heap-allocated state, so the address holds when the PendingRead is moved.
  image->obdata = reinterpret_cast<char*>(&state->segment.info);
  state->cookie = xcb_shm_get_image(XGetXCBConnection(display_), static_cast<xcb_drawable_t>(drawable),
                                    static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_shm_seg_t>(segment->info.shmseg), 0);
  return PendingRead(std::move(state));
}

std::expected<KeptRows, unsigned char> X11PixelReader::receive(PendingRead& read) {
  // Taking the state out makes a read good for one receive; a second one, or one on a moved-from
  // read, ends in the error below.
  std::unique_ptr<PendingRead::State> state = std::move(read.state_);
  if (!state) return std::unexpected(static_cast<unsigned char>(BadImplementation));
  const auto failed = shmImageError(XGetXCBConnection(display_), state->cookie);
  // The reply is used up and the segment is handled below, so the destructor must neither discard
  // the one nor return the other a second time.
  state->answered = true;
  if (failed) {
    lender_->takeBack(state->segment);
    return std::unexpected(*failed);
  }
  XImage* image = state->image;
  const int width = image->width, height = image->height;
  if (usualLayout(image, masksOf(image, state->visual))) {
    return KeptRows{reinterpret_cast<std::uint8_t*>(image->data), static_cast<std::size_t>(image->bytes_per_line),
                    width, height, true, Lender::lend(lender_, state->segment)};
  }
  const std::size_t rgbaLine = static_cast<std::size_t>(width) * 4;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(rgbaLine * static_cast<std::size_t>(height));
  convert(image, state->visual, PixelDestination{pixels->data(), rgbaLine, PixelLayout::rgba8888});
  // Goes back only after the conversion has finished reading from it.
  lender_->takeBack(state->segment);
  return KeptRows{pixels->data(), rgbaLine, width, height, false, pixels};
}

std::expected<RGBAImage, unsigned char> readDrawablePixels(Display* display, bool useSharedMemory, Drawable drawable,
                                                           Visual* visual, int depth, int x, int y, int width,
                                                           int height) {
  // The reader lives for this one call, so any segment is attached and detached around a single
  // read. Callers that read repeatedly save that by keeping a reader.
  X11PixelReader reader(display, useSharedMemory);
  RGBAImage out;
  auto read = reader.read(drawable, visual, depth, x, y, width, height, out);
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace orvane
