#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Agent/ScreenObserving.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// One monitor to capture: its index in XRandR order and its bounds in desktop
// points (root pixels on X11).
struct CaptureDisplay {
  std::int64_t id = 0;
  Rect bounds;
  bool operator==(const CaptureDisplay&) const = default;
};

// How long each stage of one display's capture took, for the benchmark.
// Where the rows come in strips the stages overlap: the grab is the time spent
// waiting for rows, the encode the time the rest of the call took.
struct CaptureTimings {
  double grabMilliseconds = 0;
  double exclusionMilliseconds = 0;
  double cursorMilliseconds = 0;
  double scaleMilliseconds = 0;
  double encodeMilliseconds = 0;
  std::size_t pngBytes = 0;
  int bands = 0;        // the PNG's bands of rows
  int bandsReused = 0;  // of them, unchanged since the last capture and not compressed again
  int rowsRead = 0;     // of the monitor's rows, those read from the server this time

};

// The agent's live screen observer: one screenshot of every XRandR monitor,
// each as a PNG observation whose pixels map back to desktop points by the
// default chain. Our own windows (by _NET_WM_PID) and the windows of
// applications on the denylist (by app id, exact match) never show: their
// frames are covered with a flat fill, and where a compositing manager runs
// the windows below them are drawn in from their composite pixmaps. Keeps one
// X connection (opened on first use, again after it broke) and its
// shared-memory segments across calls: a monitor's image is the segment the
// server wrote it into. The questions about the windows to leave out, and the
// pointer's image, go out with the pixel read; at full and half scale the
// read is asked for as strips of rows, and each strip is covered, halved and
// compressed while the server writes the next. Where the server reports
// damage, the rows of the monitor last captured are read again only where
// something was drawn since (or the pointer or a cover was painted), the rest
// kept from that capture. Each monitor's PNG compresses again only the bands
// of rows that changed since its last capture. Calls from any thread are
// taken one at a time.
class X11DisplayObserver final : public ScreenObserving {
public:
  // `captureScale` is clamped into 0.1...1. `displayName` empty: $DISPLAY.
  X11DisplayObserver(double captureScale, const std::vector<std::string>& sensitiveDenylist,
                     std::string displayName = {});
  ~X11DisplayObserver() override;

  // One observation per monitor in display order; [] when nothing can be
  // captured (logged), a display whose PNG encoding failed left out.
  std::vector<AgentObservation> observeDisplays(std::stop_token stop = {},
                                                std::vector<CaptureTimings>* timings = nullptr) const;
  // The first of observeDisplays: the top-most, then left-most display. Only
  // that display is captured (the next one when its PNG fails), so a later
  // display's failure does not take it away.
  std::optional<AgentObservation> observe(std::stop_token stop) override;

  double captureScale() const { return captureScale_; }

  static double clampedScale(double scale);
  // Display order: rows of displays whose top edges lie within one point of the
  // row's first (topmost) display, rows top to bottom; within a row by left
  // edge, then by id. A strict weak order, unlike a pairwise tolerance.
  static std::vector<CaptureDisplay> sortedDisplays(std::vector<CaptureDisplay> displays);
  // max(1, trunc(scale × side)) for each side.
  static Size captureSize(Size points, double scale);
  // Image width over bounds width; 1 when the bounds are not wider than 0.
  static double scaleFactorFor(double imageWidth, Rect bounds);
  // The five-line verbose capture map.
  static std::string captureMap(Rect bounds, Size pixels, double scaleFactor);

  // The sensitive denylist it was made with.
  const std::set<std::string>& denylist() const { return denylist_; }

private:
  struct Session;

  // observeDisplays, ending once `atMost` observations are made.
  std::vector<AgentObservation> observeFirst(std::stop_token stop, std::vector<CaptureTimings>* timings,
                                             std::size_t atMost) const;

  double captureScale_;
  std::set<std::string> denylist_;
  std::string displayName_;
  std::unique_ptr<Session> session_;
};

}  // namespace orvane
