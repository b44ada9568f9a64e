/*
 * Captures each monitor as a PNG with its place on the desktop, leaving out the program's own
 * windows and those of denylisted applications. One locked pass lists the top-level windows, then
 * reads each monitor in turn from the root window, covers the excluded windows, draws the cursor,
 * scales and encodes. The pixels sit in a shared segment that the next read reuses, so each
 * monitor is finished before the next begins. The connection and its readers are kept in the
 * session between calls and rebuilt together when the connection breaks.
 */
#include "OrvanePlatform/Capture/X11DisplayObserver.h"

// Qt before Xlib, whose macros (Bool, Status) clash with it.
#include "OrvanePlatform/Capture/CaptureImaging.h"
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "OrvaneKit/Diagnostics/AgentVerbose.h"
#include "OrvaneKit/Support/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/X11PixelReader.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/X11WindowStates.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> observerLog() { return Log::category("agent.observer"); }

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The flat colour excluded windows are covered with (opaque dark grey).
constexpr QRgb exclusionFill = qRgb(0x30, 0x30, 0x30);

// One top-level window of the stacking list.
struct StackedWindow {
  Window window = 0;
  QRect frame;  // outer frame in root pixels, border included
  Visual* visual = nullptr;
  int depth = 0;
  bool excluded = false;
};

// Gives the first value only; a missing and an empty property both count as no value.
std::optional<long> cardinal(Display* display, Window window, Atom property) {
  const auto values = readLongProperty(display, window, property, XA_CARDINAL);
  if (!values || values->empty()) return std::nullopt;
  return (*values)[0];
}

// The viewable root children bottom first, each marked excluded when it is
// ours or a denylisted application's. `sensitiveCount` counts the latter. The
// attributes of every root child are asked for in one pipelined batch.
std::vector<StackedWindow> stackingList(Display* display, const std::set<std::string>& denylist,
                                        std::int64_t& sensitiveCount) {
  sensitiveCount = 0;
  // Windows can be destroyed while they are being examined, so X errors from stale ids are trapped
  // for the whole listing.
  XErrorTrap trap(display);
  const Window root = DefaultRootWindow(display);
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<StackedWindow> stack;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return stack;
  const std::vector<Window> order(children, children + count);
  if (children) XFree(children);
  const auto states = WindowStateBatch(display, order).collect();

  const long ownPid = static_cast<long>(getpid());
  std::set<long> excludedPids;
  std::set<Window> excludedClients;
  struct Pending {
    std::size_t index;
    Window window;
  };
  std::vector<Pending> overrideRedirect;  // decided once every client is known

  for (const auto& state : states) {
    // Windows that are not viewable, or whose attributes could not be read, do not enter the stack
    // at all.
    if (!state || !state->viewable) continue;
    const Window top = state->window;
    StackedWindow entry;
    entry.window = top;
    entry.frame = QRect(state->x, state->y, state->width, state->height);
    entry.visual = visualOfID(display, state->visualID);
    entry.depth = state->depth;
    Window client = clientOfTopLevel(display, top);
    // An override-redirect window without a client, such as a menu or tooltip, often carries no
    // application id. It is put aside with the index it is about to get in the stack, so the
    // second pass can mark it.
    if (client == 0 && state->overrideRedirect) {
      overrideRedirect.push_back({stack.size(), top});
    } else {
      // Without a client inside, the top-level window stands for itself in the process and
      // application lookups.
      if (client == 0) client = top;
      const auto pid = cardinal(display, client, netWmPid);
      const auto app = appIDOfWindow(display, client);
      const bool own = pid && *pid == ownPid;
      const bool sensitive = app && denylist.contains(*app);
      if (sensitive) ++sensitiveCount;
      if (own || sensitive) {
        entry.excluded = true;
        // The process id and both window ids are remembered so that popups can be tied to this
        // window later, whether they name the client or its frame as owner.
        if (pid) excludedPids.insert(*pid);
        excludedClients.insert(client);
        excludedClients.insert(top);
      }
    }
    stack.push_back(entry);
  }

  // Popups are judged after the first pass because one may come before its owner in the stack. Its
  // own process id is tried first, then the window it is transient for, and last the owner's
  // process id and application id.
  for (const auto& pending : overrideRedirect) {
    const auto pid = cardinal(display, pending.window, netWmPid);
    bool excluded = pid && (*pid == ownPid || excludedPids.contains(*pid));
    Window owner = 0;
    if (!excluded && XGetTransientForHint(display, pending.window, &owner) && owner != 0) {
      excluded = excludedClients.contains(owner);
      if (!excluded) {
        const auto ownerPid = cardinal(display, owner, netWmPid);
        const auto ownerApp = appIDOfWindow(display, owner);
        excluded = (ownerPid && (*ownerPid == ownPid || excludedPids.contains(*ownerPid))) ||
                   (ownerApp && denylist.contains(*ownerApp));
      }
    }
    if (excluded) {
      stack[pending.index].excluded = true;
      // Our own popups are covered too but do not count as sensitive, which matches the count of
      // the first pass.
      if (!pid || *pid != ownPid) ++sensitiveCount;
    }
  }
  return stack;
}

bool compositorRunning(Display* display) {
  // By convention a compositing manager owns this selection for its screen, for example
  // _NET_WM_CM_S0 on screen 0.
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

// Draws the windows below `index` into `area` (root pixels) from their
// composite pixmaps; false when any of them cannot be read.
bool composeBelow(Display* display, X11PixelReader& reader, const std::vector<StackedWindow>& stack,
                  std::size_t index, const QRegion& area, QPoint monitorOrigin, QPainter& painter) {
  for (std::size_t below = 0; below < index; ++below) {
    const auto& window = stack[below];
    // Excluded windows are skipped, so their pixels never reach the composition; where nothing
    // shown lies below, the flat fill remains.
    if (window.excluded) continue;
    const QRegion visible = area.intersected(window.frame);
    if (visible.isEmpty()) continue;
    XErrorTrap trap(display);
    // The name refers to the window's off-screen contents, which hold the parts hidden on screen.
    // It exists only for redirected windows, hence the trap, and it must be freed after the read.
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, window.window);
    if (trap.failed() || pixmap == 0 || !window.visual) return false;
    QImage pixels(window.frame.size(), QImage::Format_RGB32);
    const auto read = reader.read(pixmap, window.visual, window.depth, 0, 0, window.frame.width(),
                                  window.frame.height(),
                                  PixelDestination{pixels.bits(), static_cast<std::size_t>(pixels.bytesPerLine()),
                                                   PixelLayout::xrgb32});
    XFreePixmap(display, pixmap);
    if (!read) return false;
    painter.save();
    // Root coordinates become image coordinates by taking off the monitor's origin: on a monitor
    // at (1920,0), a window at (2000,100) is drawn at (80,100). The clip keeps the drawing inside
    // the part being rebuilt.
    painter.setClipRegion(visible.translated(-monitorOrigin));
    painter.drawImage(window.frame.topLeft() - monitorOrigin, pixels);
    painter.restore();
  }
  return true;
}

// Covers the excluded windows of the stack inside the monitor's image: only
// the parts no higher, shown window lies over.
void coverExcluded(Display* display, X11PixelReader& reader, const std::vector<StackedWindow>& stack, QRect monitor,
                   QImage& image) {
  const bool compositing = compositorRunning(display);
  // The loop runs bottom first. Where two excluded windows overlap, the upper one's turn comes
  // later and rebuilds the shared part from all shown windows below it.
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!stack[i].excluded || !stack[i].frame.intersects(monitor)) continue;
    QRegion area(stack[i].frame.intersected(monitor));
    for (std::size_t above = i + 1; above < stack.size(); ++above) {
      // Shown windows above keep their pixels: an excluded 800×600 window whose right half lies
      // under a shown one has only its left 400×600 covered. Excluded windows above are not
      // subtracted, as they get covered themselves.
      if (!stack[above].excluded) area -= QRegion(stack[above].frame);
    }
    if (area.isEmpty()) continue;
    {
      QPainter painter(&image);
      painter.setClipRegion(area.translated(-monitor.topLeft()));
      // The fill goes in before any composing, so the excluded pixels are already gone if
      // composing is impossible or fails.
      painter.fillRect(image.rect(), QColor(exclusionFill));
    }
    if (!compositing) continue;
    // Composing works on a deep copy, so a failure halfway leaves the filled image as it was. On
    // success the copy replaces the image, which from then on no longer refers to the shared
    // segment.
    QImage composed = image.copy();
    QPainter painter(&composed);
    if (composeBelow(display, reader, stack, i, area, monitor.topLeft(), painter)) {
      // The painter must let go of the image before it is moved.
      painter.end();
      image = std::move(composed);
    }
  }
}

}  // namespace

// The connection kept across calls and its pixel readers: one whose segment
// holds the monitor being captured, one for the windows composed over it.
struct X11DisplayObserver::Session {
  std::mutex lock;  // one call at a time
  DisplayHandle display;
  // Destroyed before the display closes.
  std::unique_ptr<X11PixelReader> screenReader;
  std::unique_ptr<X11PixelReader> reader;

  ~Session() { resetReaders(); }

  // The readers were made on the connection, so they have to go before it is closed; both the
  // destructor and a reconnect pass through here.
  void resetReaders() {
    screenReader.reset();
    reader.reset();
  }

  // The live connection: the kept one, or a new one when there is none or it broke.
  Display* connect(const std::string& name) {
    // A broken connection is replaced together with both readers, since they hold its pointer. If
    // opening fails, the session stays empty and the next call tries again.
    if (display && !isDisplayDead(display.get())) return display.get();
    resetReaders();
    display.reset();
    auto opened = openDisplay(name);
    if (!opened) return nullptr;
    display = std::move(*opened);
    screenReader = std::make_unique<X11PixelReader>(display.get());
    reader = std::make_unique<X11PixelReader>(display.get());
    return display.get();
  }
};

X11DisplayObserver::X11DisplayObserver(double captureScale, const std::vector<std::string>& sensitiveDenylist,
                                       std::string displayName)
    : captureScale_(clampedScale(captureScale)),
      denylist_(sensitiveDenylist.begin(), sensitiveDenylist.end()),
      displayName_(std::move(displayName)),
      session_(std::make_unique<Session>()) {}

X11DisplayObserver::~X11DisplayObserver() = default;

double X11DisplayObserver::clampedScale(double scale) {
  // NaN needs its own test: it fails every comparison and would pass through std::min unchanged.
  // The result lies between 0.1 and 1.0, so a capture is not enlarged.
  if (std::isnan(scale) || scale <= 0.1) return 0.1;
  return std::min(scale, 1.0);
}

// Orders displays as they are read: rows from top to bottom, and left to right within a row. Equal
// positions fall back to the id, which keeps the order repeatable.
std::vector<CaptureDisplay> X11DisplayObserver::sortedDisplays(std::vector<CaptureDisplay> displays) {
  std::stable_sort(displays.begin(), displays.end(), [](const CaptureDisplay& a, const CaptureDisplay& b) {
    if (a.bounds.origin.y != b.bounds.origin.y) return a.bounds.origin.y < b.bounds.origin.y;
    return a.id < b.id;
  });
  std::vector<CaptureDisplay> ordered;
  ordered.reserve(displays.size());
  for (std::size_t rowStart = 0; rowStart < displays.size();) {
    // The row is measured from its first display, not from the previous one, so small offsets
    // cannot add up: tops 0, 1 and 2 give one row with 0 and 1 and another with 2.
    const double rowTop = displays[rowStart].bounds.origin.y;
    std::size_t rowEnd = rowStart + 1;
    while (rowEnd < displays.size() && displays[rowEnd].bounds.origin.y - rowTop <= 1) ++rowEnd;
    std::vector<CaptureDisplay> row(displays.begin() + rowStart, displays.begin() + rowEnd);
    std::sort(row.begin(), row.end(), [](const CaptureDisplay& a, const CaptureDisplay& b) {
      if (a.bounds.origin.x != b.bounds.origin.x) return a.bounds.origin.x < b.bounds.origin.x;
      return a.id < b.id;
    });
    ordered.insert(ordered.end(), row.begin(), row.end());
    rowStart = rowEnd;
  }
  return ordered;
}

Size X11DisplayObserver::captureSize(Size points, double scale) {
  // Fractions are cut and each side is at least one pixel: 1367×768 at 0.5 gives 683×384.
  return {std::max(1.0, std::trunc(scale * points.width)), std::max(1.0, std::trunc(scale * points.height))};
}

double X11DisplayObserver::scaleFactorFor(double imageWidth, Rect bounds) {
  // Uses the real image width, not the requested scale, so the cut fraction is accounted for: 683
  // / 1367 is about 0.4996. A display without width gives 1.0 to avoid dividing by zero.
  return bounds.size.width > 0 ? imageWidth / bounds.size.width : 1.0;
}

// The text tells how to turn image positions into global ones: with scale factor 0.5 and origin
// (1920,0), image x 100 is global x 100 / 0.5 + 1920 = 2120.
std::string X11DisplayObserver::captureMap(Rect bounds, Size pixels, double scaleFactor) {
  const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
  char scale[64];
  std::snprintf(scale, sizeof scale, "%.4f", scaleFactor);
  const std::string X = whole(bounds.origin.x), Y = whole(bounds.origin.y);
  return "┌─ CAPTURE (full display) ───────────────────────────────────\n│ display bounds (global pts): origin (" + X +
         "," + Y + ") size " + whole(bounds.size.width) + "×" + whole(bounds.size.height) + "\n│ image pixels: " +
         whole(pixels.width) + "×" + whole(pixels.height) + "  ·  scaleFactor " + scale + "\n│ MAP: global = image / " +
         scale + " + origin (" + X + "," + Y +
         ")  ← offset is the display origin\n└────────────────────────────────────────────────────────────";
}

std::vector<AgentObservation> X11DisplayObserver::observeDisplays(std::stop_token stop,
                                                                  std::vector<CaptureTimings>* timings) const {
  // Held for the whole call, because the connection, both readers and the shared pixels belong to
  // one capture at a time.
  std::lock_guard hold(session_->lock);
  Display* display = session_->connect(displayName_);
  if (!display) {
    observerLog()->error("no shareable display — Screen Recording not authorized for this binary?");
    return {};
  }
  X11PixelReader& reader = *session_->reader;
  const auto monitorList = monitors(display);
  if (monitorList.empty()) {
    observerLog()->error("no shareable display — Screen Recording not authorized for this binary?");
    return {};
  }
  std::vector<CaptureDisplay> displays;
  // The position in the monitor list becomes the display's id and serves as the tie-breaker when
  // sorting.
  for (std::size_t i = 0; i < monitorList.size(); ++i) {
    displays.push_back({static_cast<std::int64_t>(i), monitorList[i].frame});
  }

  const auto exclusionStart = Clock::now();
  std::int64_t sensitiveCount = 0;
  // The stack is listed once and used for every monitor of this call.
  const auto stack = stackingList(display, denylist_, sensitiveCount);
  const double listMilliseconds = millisecondsSince(exclusionStart);
  if (sensitiveCount > 0) {
    observerLog()->info("excluding {} sensitive-app window(s) from agent capture", sensitiveCount);
  }

  const int screen = DefaultScreen(display);
  const QRect rootRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  std::vector<AgentObservation> observations;
  for (const auto& target : sortedDisplays(displays)) {
    // A stop between monitors drops the observations already made, so the caller gets no partial
    // set.
    if (stop.stop_requested()) return {};
    CaptureTimings timing;
    // Clipped to the root window, since the X server refuses to read an area that reaches outside
    // it. A monitor with nothing left is skipped.
    const QRect monitor = QRect(static_cast<int>(target.bounds.origin.x), static_cast<int>(target.bounds.origin.y),
                                static_cast<int>(target.bounds.size.width), static_cast<int>(target.bounds.size.height))
                              .intersected(rootRect);
    if (monitor.isEmpty()) continue;

    auto start = Clock::now();
    // The monitor's pixels as the server wrote them into the shared segment,
    // painted over in place and done with before the next monitor's read.
    const auto read = session_->screenReader->readInPlace(DefaultRootWindow(display), DefaultVisual(display, screen),
                                                          DefaultDepth(display, screen), monitor.x(), monitor.y(),
                                                          monitor.width(), monitor.height());
    // A failed read gives up the whole call with an empty result, whereas a failed encode further
    // down skips just that monitor.
    if (!read) {
      char text[256] = {};
      XGetErrorText(display, read.error(), text, sizeof text);
      observerLog()->error("screen capture failed: {}", text);
      return {};
    }
    // RGB32 but for the fourth byte, which the server leaves 0. Nothing below
    // depends on it: painting gives the colours it gives over an opaque image,
    // smooth scaling of RGB32 ignores it and the PNG is written opaque.
    QImage image(read->data, read->width, read->height, static_cast<qsizetype>(read->bytesPerLine),
                 QImage::Format_RGB32);
    timing.grabMilliseconds = millisecondsSince(start);

    start = Clock::now();
    coverExcluded(display, reader, stack, monitor, image);
    // The time of the single listing is added to every monitor's figure, so a sum over the
    // monitors counts it more than once.
    timing.exclusionMilliseconds = millisecondsSince(start) + listMilliseconds;

    start = Clock::now();
    // The cursor is drawn after the covering, so neither the fill nor a composed area can hide it.
    capture::drawCursor(display, monitor, image);
    timing.cursorMilliseconds = millisecondsSince(start);

    start = Clock::now();
    const Size size = captureSize(target.bounds.size, captureScale_);
    // When the size already fits, the result shares the image's pixels, possibly still in the
    // segment; it is encoded before the next read overwrites them.
    const QImage scaled = capture::scaledTo(image, int(size.width), int(size.height));
    timing.scaleMilliseconds = millisecondsSince(start);

    start = Clock::now();
    auto png = capture::encodePNG(scaled);
    timing.encodeMilliseconds = millisecondsSince(start);
    if (!png) {
      observerLog()->error("failed to encode screenshot PNG");
      continue;
    }
    timing.pngBytes = png->size();
    // Reached only with a finished PNG, so a monitor that was skipped adds no timing.
    if (timings) timings->push_back(timing);

    const Size pixelSize{double(scaled.width()), double(scaled.height())};
    const double scaleFactor = scaleFactorFor(pixelSize.width, target.bounds);
    if (AgentVerbose::isOn()) AgentVerbose::emit(captureMap(target.bounds, pixelSize, scaleFactor));
    // The factor is worked out from the scaled image, so it matches the encoded pixels and maps
    // them back onto the display's bounds.
    observations.push_back(AgentObservation{std::move(*png), pixelSize, target.bounds, scaleFactor, std::nullopt});
  }
  return observations;
}

std::optional<AgentObservation> X11DisplayObserver::observe(std::stop_token stop) {
  // Captures every monitor and keeps the first in reading order, the leftmost of the top row among
  // those that produced an image.
  auto all = observeDisplays(stop);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

}  // namespace orvane
