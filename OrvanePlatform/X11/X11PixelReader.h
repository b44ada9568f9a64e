#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <memory>
#include <vector>

#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvanePlatform/X11/X11PixelConversion.h"
// Xlib's Visual has no forward declaration, so this header brings Xlib (and its
// macros) in: include it after Qt or gtest headers.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace orvane {

// Whether the server offers MIT-SHM images on this connection.
bool supportsSharedMemoryImages(Display* display);

// The Visual of a visual id on the display's screens; null when none has it.
Visual* visualOfID(Display* display, unsigned long visualID);

// The depth a visual id is listed under on the display's screens (a window
// made with that visual has that depth); 0 when none has it.
int depthOfVisualID(Display* display, unsigned long visualID);

// Rows of 4-byte pixels the reader writes into; the caller keeps them.
struct PixelDestination {
  std::uint8_t* data = nullptr;
  std::size_t bytesPerLine = 0;
  PixelLayout layout = PixelLayout::rgba8888;
};

// Rows a reader holds: `width` native 32-bit words 0x??RRGGBB per row (the top
// byte undefined: a server leaves it 0 at depth 24), `bytesPerLine` apart.
struct ServerRows {
  std::uint8_t* data = nullptr;
  std::size_t bytesPerLine = 0;
  int width = 0;
  int height = 0;
};

// Rows a caller keeps: bytes B, G, R, X as the server wrote them (`bgrx`), or
// RGBA, `bytesPerLine` apart, writable until handed on, alive while `owner` is.
struct KeptRows {
  std::uint8_t* data = nullptr;
  std::size_t bytesPerLine = 0;
  int width = 0;
  int height = 0;
  bool bgrx = true;
  std::shared_ptr<void> owner;
};

// Reads rectangles of drawables on one connection, opaque, into images the
// caller keeps. Where the server offers MIT-SHM, one shared-memory segment is
// attached once and reused by every read that fits it; it is made anew only
// when a read needs more room, or far less (so a small window's capture does
// not keep a monitor's worth of memory). Falls back to XGetImage when MIT-SHM
// is missing or a shared read fails. One thread at a time; the caller owns the
// connection and destroys the reader before closing it.
class X11PixelReader {
 public:
  // `allowSharedMemory` false: XGetImage only.
  explicit X11PixelReader(Display* display, bool allowSharedMemory = true);
  ~X11PixelReader();
  X11PixelReader(const X11PixelReader&) = delete;
  X11PixelReader& operator=(const X11PixelReader&) = delete;

  bool usesSharedMemory() const { return shm_; }

  // The pixels of `width` × `height` at (x, y) of a drawable into `out`, in one
  // pass: its buffer is reused when it already has the size. The colour masks
  // come from the image, or from `visual` for a pixmap's image, which has none.
  // The X error code on failure.
  std::expected<void, unsigned char> read(Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                          int height, RGBAImage& out);
  // The same into rows the caller provides, at least `width` pixels wide and
  // `height` rows tall.
  std::expected<void, unsigned char> read(Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                          int height, PixelDestination out);
  // The same without a pass of ours: the rows are the shared segment itself
  // when the server's layout is the usual 24-bit TrueColor (else, or without
  // MIT-SHM, they are converted once into rows the reader keeps). For a caller
  // that reads the pixels once and may paint over them; valid until the next
  // read on this reader.
  std::expected<ServerRows, unsigned char> readInPlace(Drawable drawable, Visual* visual, int depth, int x, int y,
                                                       int width, int height);
  // The same for a caller that keeps the rows: a shared segment of the reader's
  // own is lent out with them, and comes back for later reads when the last
  // holder of `owner` lets go (on any thread). Rows of another layout, or read
  // without MIT-SHM, come converted into RGBA that `owner` holds. A segment
  // that comes back after the reader is gone is only unmapped: the server lets
  // go of it with the connection.
  std::expected<KeptRows, unsigned char> readKept(Drawable drawable, Visual* visual, int depth, int x, int y,
                                                  int width, int height);

  // Rows [top, end) of a rectangle.
  struct RowSpan {
    int top = 0;
    int end = 0;
    bool operator==(const RowSpan&) const = default;
  };

  // A read in place asked as strips of rows, top to bottom, all at once: the
  // server writes one strip while the caller works on the one before.
  class StripRead {
   public:
    StripRead(StripRead&&) noexcept;
    StripRead& operator=(StripRead&&) = delete;
    ~StripRead();  // the strips not waited for are let go
    // The whole rectangle's rows, valid as far as they arrived.
    const ServerRows& rows() const { return rows_; }
    // Whether only some spans of rows are read, the others holding what the
    // last read of the rectangle left there.
    bool partial() const { return partial_; }
    // On a partial read, asks for these rows too, sent at once; spans read
    // already, or asked for, are not asked again.
    void add(const std::vector<RowSpan>& spans);
    // Rows asked of the server so far.
    int rowsAsked() const;
    // Whether any of rows [top, end) was asked of the server so far: on a
    // whole read, every row was.
    bool asked(int top, int end) const;
    // Waits for the next strip: the rows from the top that are in now (every
    // row above the first strip still to come), or the X error (again on
    // every later call).
    std::expected<int, unsigned char> next();

   private:
    friend class X11PixelReader;
    StripRead(X11PixelReader* reader, ServerRows rows, Drawable drawable, int x, int y, int stripRows)
        : reader_(reader), rows_(rows), drawable_(drawable), x_(x), y_(y), stripRows_(stripRows) {}
    void ask(RowSpan span);
    int readyRows() const;
    X11PixelReader* reader_;
    ServerRows rows_;
    Drawable drawable_;
    int x_, y_, stripRows_;
    bool partial_ = false;
    std::vector<bool> asked_;  // by row, on a partial read
    struct Strip {
      unsigned int sequence;
      int top, end;
    };
    std::vector<Strip> pending_;  // in the order they were asked, so they come
    std::size_t arrived_ = 0;
    std::optional<unsigned char> failed_;  // the error of a strip that failed, given again after
  };
  // Strips of `stripRows` rows; none where the read cannot be split (no
  // MIT-SHM, or a layout that needs converting): readInPlace then. With
  // `only`, and when the segment still holds the rows the last strip read of
  // the same rectangle of the same drawable left there (every strip of it
  // came, and nothing else was read into the segment since), only those
  // spans are read; else the whole rectangle.
  std::optional<StripRead> readInPlaceInStrips(Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                               int height, int stripRows,
                                               const std::vector<RowSpan>* only = nullptr);

  // A shared-memory read queued on the connection's xcb output and not waited
  // for: it goes out with the next flush, in the same write as the requests
  // queued around it, and `receive` takes its answer. Dropped unanswered, its
  // reply is discarded and its segment comes back (the server writes into it
  // before it serves a later read on the connection, which is waited for).
  class PendingRead {
   public:
    PendingRead(PendingRead&&) noexcept;
    PendingRead& operator=(PendingRead&&) noexcept;
    ~PendingRead();
    // The read's request number on the connection.
    unsigned int sequence() const;

   private:
    friend class X11PixelReader;
    struct State;
    explicit PendingRead(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  // The read readKept makes, queued. Nothing without MIT-SHM, or when no
  // segment could be had: the caller reads with readKept then.
  std::optional<PendingRead> sendKept(Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                                      int height);
  // The rows as readKept hands them out, or the X error of the read. The
  // read is used up either way.
  std::expected<KeptRows, unsigned char> receive(PendingRead& read);

 private:
  struct Segment {
    XShmSegmentInfo info{};
    std::size_t capacity = 0;  // bytes
  };
  class Lender;
  // A new segment of that many bytes, attached; none when that failed.
  std::optional<Segment> attachSegment(std::size_t bytes);
  void detachSegment(Segment& segment);
  bool ensureSegment(std::size_t bytes);
  void releaseSegment();
  // A shared read handed to `take` while the image is in the segment; false
  // when it failed.
  bool readShared(Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height,
                  const std::function<void(XImage*)>& take);
  std::expected<void, unsigned char> readPlain(Drawable drawable, Visual* visual, int x, int y, int width, int height,
                                               PixelDestination out);

  Display* display_;
  bool shm_ = false;
  XShmSegmentInfo segment_{};
  std::size_t capacity_ = 0;  // bytes of the attached segment; 0: none
  std::vector<std::uint8_t> kept_;  // rows readInPlace converted
  // What the segment holds from the last strip read, while it does.
  struct Held {
    Drawable drawable = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::size_t bytesPerLine = 0;
    bool operator==(const Held&) const = default;
  };
  std::optional<Held> held_;
  std::shared_ptr<Lender> lender_;  // segments readKept lends out
};

// One read on a reader made for it: for callers that read once per connection.
std::expected<RGBAImage, unsigned char> readDrawablePixels(Display* display, bool useSharedMemory, Drawable drawable,
                                                           Visual* visual, int depth, int x, int y, int width,
                                                           int height);

}  // namespace orvane
