#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OrvaneKit/Image/PixelRows.h"
#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvanePlatform/X11/X11CaptureWatch.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// Screenshots of single windows on X11, as pixels (text recognition reads them
// as they are; PNG is made only where a model or a file needs one). The pixels
// are handed out where the server wrote them: rows of the shared memory they
// were read into, in the server's order, held while the image is. Where a compositing manager
// redirects windows, or where the capturer redirects them itself while none
// runs (see X11CaptureWatch), a window's own pixmap is read, so windows
// above it do not matter; otherwise the window's outer frame is cut from the
// root window and every part of it that windows above cover is painted over
// in a neutral grey, so their text is never read as this window's; the
// image's coverage then says how much of the window it holds. Pixels are read through MIT-SHM
// when the server offers it. A window read from its pixmap is read from the
// same pixmap the next time, with no question asked, while the events the
// connection hears on it and its client say nothing a capture shows has
// changed. Captures may run on many threads at once: each
// takes a connection of its own from a small pool.
class X11WindowCapturer final : public WindowCapturing {
 public:
  // While the capturer watches the desktop's events (X11CaptureWatch), where
  // each window lies and the monitors come from them, and no list of windows
  // is read. Without the watch the list is read at most once per this
  // interval.
  static constexpr std::chrono::duration<double> contentFreshness{2.0};
  // The colour covered parts of a window are painted in (opaque mid grey).
  static constexpr std::uint8_t neutralGrey = 0x80;

  // A rectangle of pixels.
  struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
  };

  // One XRandR monitor and its first output.
  struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t output = 0;
  };
  // The managed clients and the frame window around each, and the monitors.
  struct Content {
    std::unordered_map<std::uint32_t, unsigned long> frames;  // client id → frame window
    std::vector<Monitor> monitors;
  };

  // How windows that others cover are read:
  //   whole    the capturer redirects the top-level windows while no
  //            compositing manager runs, and reads each window's own pixmap
  //   asShown  only what the screen shows of them, unless a compositing
  //            manager redirects windows
  enum class CoveredWindows { whole, asShown };

  // `captureScale` is clamped to 0.1…1. `displayName` empty: $DISPLAY.
  // `screenRecordingPermitted` empty: the desktop's Screen Recording check,
  // a read of one pixel of the root asked with each capture's own questions.
  explicit X11WindowCapturer(double captureScale, std::string displayName = {},
                             std::function<bool()> screenRecordingPermitted = {},
                             CoveredWindows covered = CoveredWindows::whole);
  ~X11WindowCapturer() override;

  // The window's image. Errors: screenRecordingDenied without permission;
  // windowDisappeared when the window is no longer managed; uncapturable when
  // it is not mapped (minimised, or on another desktop: X11 keeps no pixels of
  // unmapped windows); captureFailed for an X error. Blocks; any thread,
  // concurrently.
  std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& window, std::stop_token stop = {}) override;
  // True when the window was last captured whole from its pixmap and has not
  // been drawn into since, by the watch's count.
  bool unchangedSinceLastCapture(const WindowInfo& window) override;

  double captureScale() const { return captureScale_; }
  // True while the capturer's own redirection is in place.
  bool redirecting() const;
  // How many times a capture could not place its window from what it had
  // heard, and had the watch read its news or walked up the tree for it.
  // For tests. Any thread.
  std::uint64_t placementLookups() const { return placementLookups_.load(std::memory_order_relaxed); }

  // The factor pixel sizes are multiplied by: the stored scale assumes a
  // backing store of two pixels per point, so it is doubled and divided by the
  // display's device-pixel ratio, at most 1.
  static double effectiveFactor(double captureScale, double devicePixelRatio);
  // One side of the capture in pixels: `points` × `factor`, halves rounded
  // away from zero; nothing when that is below 1.
  static std::optional<int> pixelLength(double points, double factor);
  // The image scaled to `width` × `height` by averaging the source pixels each
  // target pixel covers.
  static RGBAImage downscaled(const PixelRows& image, int width, int height);
  // The area of the union of `rects`, each cut to `within`.
  static long long unionArea(const std::vector<PixelRect>& rects, PixelRect within);

 private:
  class Connection;
  struct Lease;

  // What one capture of a frame read: where, on which path, and which
  // windows lay above it (root-crop path). The next capture of that frame
  // reads the same at once, and checks it with the answers.
  struct Shape {
    bool composited = false;
    unsigned long visualID = 0;
    int depth = 0;
    PixelRect read;
    std::vector<unsigned long> above;
    std::uint64_t frameSerial = 0;  // the watch's number for the frame, 0 without
    bool operator==(const Shape&) const = default;
  };
  std::optional<Shape> cachedShape(unsigned long frame);
  void rememberShape(unsigned long frame, const Shape& shape);
  void forgetShape(unsigned long frame);

  // What a capture read, and of which window, for the image made of it.
  struct Taken;
  CapturedImage imageOf(const WindowInfo& window, Connection& connection, Taken& taken,
                        const std::vector<Monitor>* knownMonitors);
  void rememberDrawn(const WindowInfo& window, const Taken& taken);

  using Placement = X11CaptureWatch::Placement;
  // The capture of a frame this connection has read from its pixmap before
  // and kept, while the connection's own events say the pixmap and what the
  // capture needs of the frame and its client still hold: one read, no
  // question. Nothing where they may not, or where they changed by the
  // time the read came back; the caller then asks. `eventsTakenIn`: the
  // connection's events were read a moment ago (looking for where the
  // window lies), so they are applied, not read again first.
  std::optional<CapturedImage> captureKept(const WindowInfo& window, Connection& connection, Placement placement,
                                           bool watchBehind, bool eventsTakenIn,
                                           const std::vector<Monitor>* knownMonitors);
  // The capture of a frame cut from the root, with the windows above it and
  // the frame and its client as this connection's own events on the root and
  // the client tell: one read, and a question only about a window the events
  // have not told all of. Nothing where the frame is not read from the root,
  // or where what the events tell does not settle it; the caller then asks.
  // `eventsTakenIn` as for captureKept.
  std::optional<CapturedImage> captureShown(const WindowInfo& window, Connection& connection, Placement placement,
                                            bool eventsTakenIn, const std::vector<Monitor>* knownMonitors);
  // Lets the pixmaps of changed windows go on the idle connections.
  void sweepIdle();
  // The capture of a window placed as `placement`. `checkParent`: the
  // placement is the watch's, confirmed with the capture's own questions;
  // `moved` says it no longer held. `watchBehind`: the watch had news it had
  // not read when its answers were taken, so the capture asks what they
  // would have spared it. `knownMonitors` null: the watched ones.
  // `frameSource`: where a frame read from its pixmap lies and how large it
  // is may be taken from the connection's events on the root where they tell
  // it (fromEvents), or is asked (asked) — the capture made again after the
  // events turned out to lag the read.
  enum class FrameGeometry { fromEvents, asked };
  std::expected<CapturedImage, CaptureError> captureAt(const WindowInfo& window, Connection& connection,
                                                       Placement placement, bool checkParent, bool watchBehind,
                                                       const std::vector<Monitor>* knownMonitors, bool& moved,
                                                       FrameGeometry frameSource = FrameGeometry::fromEvents);
  static std::vector<Monitor> readMonitors(Display* display);
  // The monitors read under the watch's count as it has read it.
  std::vector<Monitor> watchedMonitors(Display* display);

  std::expected<Content, CaptureError> shareableContent();
  std::optional<Content> cachedFreshContent() const;  // contentMutex_ held
  std::expected<Content, CaptureError> fetchContent();
  std::unique_ptr<Connection> takeConnection();
  void giveBack(std::unique_ptr<Connection> connection);

  double captureScale_;
  std::string displayName_;
  std::function<bool()> screenRecordingPermitted_;
  std::unique_ptr<X11CaptureWatch> watch_;

  mutable std::mutex contentMutex_;
  struct CachedContent {
    Content content;
    std::chrono::steady_clock::time_point fetched;
  };
  std::optional<CachedContent> cachedContent_;
  std::optional<std::shared_future<void>> inFlightFetch_;

  std::mutex monitorMutex_;
  struct WatchedMonitors {
    std::vector<Monitor> list;
    std::uint64_t generation = 0;  // the watch's monitor count before the read
  };
  std::optional<WatchedMonitors> monitors_;

  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Connection>> idle_;

  std::mutex shapeMutex_;
  std::unordered_map<unsigned long, Shape> shapes_;  // by frame window
  // When a client was last read whole: its frame, the watch's number for the
  // frame and the frame's draw count. The number tells a window that took
  // over the frame's id since, whose count says nothing of these pixels.
  struct DrawnAtCapture {
    unsigned long frame = 0;
    std::uint64_t frameSerial = 0;
    std::uint64_t drawCount = 0;
  };
  std::unordered_map<std::uint32_t, DrawnAtCapture> drawnAtCapture_;
  std::atomic<std::uint64_t> placementLookups_{0};
};

}  // namespace orvane
