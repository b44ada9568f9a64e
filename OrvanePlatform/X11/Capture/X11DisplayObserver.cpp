#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"

// Qt before Xlib, whose macros (Bool, Status) clash with it.
#include "OrvanePlatform/X11/Capture/CaptureImaging.h"
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <cstdlib>

#include "OrvaneKit/Diagnostics/AgentVerbose.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Image/BandedPNGEncoder.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/X11ClientWindows.h"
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

// What the last exclusion scan read: the next scan asks for the same again
// in the write that carries the pixel read, so over an unchanged desktop it
// costs no round trip of its own. Only what to ask early comes from here;
// every answer is read from the new scan's own replies.
struct ScanMemory {
  std::vector<Window> topLevels;                               // the root's children, bottom first
  std::unordered_map<Window, ClientAtPoint::Walk> walks;       // top-level window → the walk down to its client
  std::unordered_map<Window, Window> owners;                   // override-redirect window → its WM_TRANSIENT_FOR
};

// 32-bit properties (a pid, a window) over xcb: asked in batches, each read
// from its reply, asked then when it was not asked before.
// Each window asked about is watched for property changes first, so a change
// after the answer comes as an event.
class PropertyAsks {
public:
  PropertyAsks(Display* display, EventSelections* selections)
      : display_(display), c_(XGetXCBConnection(display)), selections_(selections) {}
  ~PropertyAsks() {
    for (auto& [key, entry] : entries_) {
      if (!entry.read) xcb_discard_reply(c_, entry.cookie.sequence);
    }
  }
  PropertyAsks(const PropertyAsks&) = delete;
  PropertyAsks& operator=(const PropertyAsks&) = delete;

  void ask(Window window, Atom property, Atom type) {
    if (window == 0) return;
    const auto key = std::make_pair(window, property);
    if (entries_.contains(key)) return;
    if (selections_) selections_->add(display_, window, PropertyChangeMask);
    entries_[key].cookie = xcb_get_property(c_, 0, xcb_window_t(window), xcb_atom_t(property), xcb_atom_t(type), 0, 1);
  }
  void flush() { xcb_flush(c_); }
  // The first value, or nothing when the window or the property is missing.
  std::optional<std::uint32_t> first(Window window, Atom property, Atom type) {
    if (window == 0) return std::nullopt;
    ask(window, property, type);
    Entry& entry = entries_[std::make_pair(window, property)];
    if (!entry.read) {
      entry.read = true;
      xcb_generic_error_t* error = nullptr;
      xcb_get_property_reply_t* reply = xcb_get_property_reply(c_, entry.cookie, &error);
      if (reply && reply->format == 32 && reply->type == type && xcb_get_property_value_length(reply) >= 4) {
        entry.value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      }
      std::free(reply);
      std::free(error);
    }
    return entry.value;
  }

private:
  struct Entry {
    xcb_get_property_cookie_t cookie{};
    bool read = false;
    std::optional<std::uint32_t> value;
  };
  Display* display_;
  xcb_connection_t* c_;
  EventSelections* selections_;
  std::map<std::pair<Window, Atom>, Entry> entries_;
};

// Decides which top-level windows to leave out: ours (by _NET_WM_PID) and
// those of denylisted applications (by WM_CLASS), with the override-redirect
// windows (menus, tooltips) that belong to them. Made before the pixel read,
// it queues what the last scan read (nothing goes out yet); finish() after
// the read takes the replies, which came in with the pixels', and asks only
// for what is new. Every window it asks about is watched first (its children,
// WM_STATE, WM_CLASS, _NET_WM_PID, WM_TRANSIENT_FOR), so what the scan decided
// holds until an event says otherwise.
class ExclusionScan {
public:
  ExclusionScan(Display* display, const ScanMemory& memory, Atom netWmPid, EventSelections& selections)
      : display_(display), queries_(display), properties_(display, &selections), netWmPid_(netWmPid) {
    const Window root = DefaultRootWindow(display);
    queries_.watchWith(&selections);
    queries_.askChildren(root);
    for (Window window : memory.topLevels) queries_.askState(window);
    for (const auto& [topLevel, walk] : memory.walks) {
      for (Window window : walk.wmStates) queries_.askWMState(window);
      for (Window window : walk.children) queries_.askChildren(window);
      if (walk.client != 0) {
        queries_.askClass(walk.client);
        properties_.ask(walk.client, netWmPid_, XA_CARDINAL);
      }
    }
    for (const auto& [window, owner] : memory.owners) {
      properties_.ask(window, netWmPid_, XA_CARDINAL);
      properties_.ask(window, XA_WM_TRANSIENT_FOR, XA_WINDOW);
      if (owner != 0) {
        properties_.ask(owner, netWmPid_, XA_CARDINAL);
        queries_.askClass(owner);
      }
    }
  }

  // The viewable root children bottom first, each marked excluded when it is
  // ours or a denylisted application's. `sensitiveCount` counts the latter.
  // What was read goes into `memory` for the next scan.
  std::vector<StackedWindow> finish(const std::set<std::string>& denylist, std::int64_t& sensitiveCount,
                                    ScanMemory& memory) {
    sensitiveCount = 0;
    Display* display = display_;
    const Window root = DefaultRootWindow(display);
    const std::vector<Window> order = queries_.children(root);
    bool asked = false;
    for (Window window : order) {
      if (!queries_.askedState(window)) {
        queries_.askState(window);
        asked = true;
      }
    }
    if (asked) queries_.flush();

    ScanMemory next;
    next.topLevels = order;
    struct Client {
      std::size_t index;  // in the stack
      Window client;
    };
    std::vector<Client> clients;
    std::vector<std::size_t> overrideRedirect;  // decided once every client is known
    std::vector<StackedWindow> stack;
    for (Window top : order) {
      const auto state = queries_.state(top);
      if (!state || !state->viewable) continue;
      StackedWindow entry;
      entry.window = top;
      entry.frame = QRect(state->x, state->y, state->width, state->height);
      entry.visual = visualOfID(display, state->visualID);
      entry.depth = state->depth;
      ClientAtPoint::Walk walk;
      walk.state = *state;
      Window client = clientOfTopLevel(queries_, top, &walk);
      if (client == 0 && state->overrideRedirect) {
        next.walks.emplace(top, std::move(walk));
        overrideRedirect.push_back(stack.size());
        properties_.ask(top, netWmPid_, XA_CARDINAL);
        properties_.ask(top, XA_WM_TRANSIENT_FOR, XA_WINDOW);
      } else {
        if (client == 0) client = top;
        walk.client = client;
        next.walks.emplace(top, std::move(walk));
        clients.push_back({stack.size(), client});
        queries_.askClass(client);
        properties_.ask(client, netWmPid_, XA_CARDINAL);
      }
      stack.push_back(entry);
    }
    queries_.flush();

    const long ownPid = static_cast<long>(getpid());
    std::set<long> excludedPids;
    std::set<Window> excludedClients;
    for (const auto& [index, client] : clients) {
      const auto pid = properties_.first(client, netWmPid_, XA_CARDINAL);
      const auto wmClass = queries_.wmClass(client);
      const bool own = pid && long(*pid) == ownPid;
      const bool sensitive = wmClass && denylist.contains(appIDFromWMClass(*wmClass));
      if (sensitive) ++sensitiveCount;
      if (own || sensitive) {
        stack[index].excluded = true;
        if (pid) excludedPids.insert(long(*pid));
        excludedClients.insert(client);
        excludedClients.insert(stack[index].window);
      }
    }

    std::vector<std::pair<std::size_t, Window>> owned;  // override-redirect windows with an owner
    for (std::size_t index : overrideRedirect) {
      const Window window = stack[index].window;
      const auto owner = properties_.first(window, XA_WM_TRANSIENT_FOR, XA_WINDOW);
      next.owners[window] = owner ? Window(*owner) : 0;
      if (owner && *owner != 0) {
        properties_.ask(Window(*owner), netWmPid_, XA_CARDINAL);
        queries_.askClass(Window(*owner));
        owned.emplace_back(index, Window(*owner));
      }
    }
    if (!owned.empty()) queries_.flush();
    for (std::size_t index : overrideRedirect) {
      const Window window = stack[index].window;
      const auto pid = properties_.first(window, netWmPid_, XA_CARDINAL);
      bool excluded = pid && (long(*pid) == ownPid || excludedPids.contains(long(*pid)));
      const Window owner = next.owners[window];
      if (!excluded && owner != 0) {
        excluded = excludedClients.contains(owner);
        if (!excluded) {
          const auto ownerPid = properties_.first(owner, netWmPid_, XA_CARDINAL);
          const auto ownerClass = queries_.wmClass(owner);
          excluded = (ownerPid && (long(*ownerPid) == ownPid || excludedPids.contains(long(*ownerPid)))) ||
                     (ownerClass && denylist.contains(appIDFromWMClass(*ownerClass)));
        }
      }
      if (excluded) {
        stack[index].excluded = true;
        if (!pid || long(*pid) != ownPid) ++sensitiveCount;
      }
    }
    memory = std::move(next);
    return stack;
  }

  ExclusionScan(const ExclusionScan&) = delete;
  ExclusionScan& operator=(const ExclusionScan&) = delete;

private:
  Display* display_;
  WindowQueries queries_;
  PropertyAsks properties_;
  Atom netWmPid_;
};

// Whether a compositing manager holds its selection: asked with the pixel
// read, answered after it.
class CompositorAsk {
public:
  explicit CompositorAsk(Display* display) : c_(XGetXCBConnection(display)) {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    cookie_ = xcb_get_selection_owner(c_, xcb_atom_t(XInternAtom(display, selection.c_str(), False)));
  }
  ~CompositorAsk() {
    if (!read_) xcb_discard_reply(c_, cookie_.sequence);
  }
  CompositorAsk(const CompositorAsk&) = delete;
  CompositorAsk& operator=(const CompositorAsk&) = delete;

  bool running() {
    if (!read_) {
      read_ = true;
      xcb_generic_error_t* error = nullptr;
      auto* reply = xcb_get_selection_owner_reply(c_, cookie_, &error);
      running_ = reply && reply->owner != XCB_NONE;
      std::free(reply);
      std::free(error);
    }
    return running_;
  }

private:
  xcb_connection_t* c_;
  xcb_get_selection_owner_cookie_t cookie_{};
  bool read_ = false;
  bool running_ = false;
};


// Rows per strip of a monitor's read: about eight strips, each a whole
// number of the encoder's bands, so a band never waits for two strips.
int stripRows(int width, int height) {
  const int band = BandedPNGEncoder::bandRows(width, 3);
  const int eighth = (height + 7) / 8;
  return std::max(band, (eighth + band - 1) / band * band);
}

// Draws the windows below `index` into `area` (root pixels) from their
// composite pixmaps; false when any of them cannot be read.
bool composeBelow(Display* display, X11PixelReader& reader, const std::vector<StackedWindow>& stack,
                  std::size_t index, const QRegion& area, QPoint monitorOrigin, QPainter& painter) {
  for (std::size_t below = 0; below < index; ++below) {
    const auto& window = stack[below];
    if (window.excluded) continue;
    const QRegion visible = area.intersected(window.frame);
    if (visible.isEmpty()) continue;
    XErrorTrap trap(display);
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
    painter.setClipRegion(visible.translated(-monitorOrigin));
    painter.drawImage(window.frame.topLeft() - monitorOrigin, pixels);
    painter.restore();
  }
  return true;
}

// The part of an excluded window no higher, shown window lies over.
QRegion uncoveredPart(const std::vector<StackedWindow>& stack, std::size_t index, QRect monitor) {
  QRegion area(stack[index].frame.intersected(monitor));
  for (std::size_t above = index + 1; above < stack.size(); ++above) {
    if (!stack[above].excluded) area -= QRegion(stack[above].frame);
  }
  return area;
}

// Everything coverExcluded paints over inside the monitor (root pixels).
QRegion excludedArea(const std::vector<StackedWindow>& stack, QRect monitor) {
  QRegion all;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].excluded && stack[i].frame.intersects(monitor)) all += uncoveredPart(stack, i, monitor);
  }
  return all;
}

// The rows of the monitor that `region` (root pixels) touches, as spans from
// the monitor's top, joined where fewer than `gap` rows lie between two.
std::vector<X11PixelReader::RowSpan> rowSpans(const QRegion& region, QRect monitor, int gap) {
  std::vector<X11PixelReader::RowSpan> spans;
  for (const QRect& rect : region.intersected(monitor)) {
    spans.push_back({rect.top() - monitor.top(), rect.bottom() + 1 - monitor.top()});
  }
  std::ranges::sort(spans, {}, &X11PixelReader::RowSpan::top);
  std::vector<X11PixelReader::RowSpan> joined;
  for (const auto& span : spans) {
    if (!joined.empty() && span.top - joined.back().end < gap) {
      joined.back().end = std::max(joined.back().end, span.end);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}

// Covers the excluded windows of the stack inside the monitor's image: only
// the parts no higher, shown window lies over.
void coverExcluded(Display* display, X11PixelReader& reader, const std::vector<StackedWindow>& stack, QRect monitor,
                   bool compositorRunning, QImage& image) {
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!stack[i].excluded || !stack[i].frame.intersects(monitor)) continue;
    const QRegion area = uncoveredPart(stack, i, monitor);
    if (area.isEmpty()) continue;
    capture::fillRegion(image, area.translated(-monitor.topLeft()), exclusionFill);
    if (!compositorRunning) continue;
    QImage composed = image.copy();
    QPainter painter(&composed);
    if (composeBelow(display, reader, stack, i, area, monitor.topLeft(), painter)) {
      painter.end();
      image = std::move(composed);
    }
  }
}

}  // namespace

// The connection kept across calls and its pixel readers: one for each
// monitor, whose segment keeps that monitor's rows from one capture to the
// next, and one for the windows composed over a monitor.
struct X11DisplayObserver::Session {
  std::mutex lock;  // one call at a time
  DisplayHandle display;
  // Destroyed before the display closes.
  std::map<std::int64_t, std::unique_ptr<X11PixelReader>> screenReaders;
  std::unique_ptr<X11PixelReader> reader;
  // Compares each monitor's image with its last one, so only the bands an
  // action changed are compressed again.
  BandedPNGEncoder encoder;
  ScanMemory scanMemory;
  bool xfixes = false;
  // What the windows to leave out were found to be, and how many of them
  // are a denylisted application's: kept while no event says the windows
  // changed.
  struct Decided {
    std::vector<StackedWindow> stack;
    std::int64_t sensitiveCount = 0;
  };
  std::optional<Decided> decided;
  EventSelections selections;
  std::optional<std::vector<MonitorInfo>> monitors;  // kept while no RandR event says otherwise
  int randrEventBase = -1;
  Atom wmState = None, netWmPid = None;
  // The root's damage, at the bounding-box level: the server tells of what
  // was drawn on the screen, so a read takes again only the rows that changed.
  int damageEventBase = -1;
  Damage damage = None;
  struct Drawn {
    QRegion heard;          // drawn since the rows were last read, as far as heard
    QRegion afterSubtract;  // of it, what came after the last subtract, which the server's region still holds
    unsigned long subtracted = 0;  // the last subtract's request
  } drawn;
  // What the rows each monitor's reader holds were painted with after their
  // read (the pointer, the cover over excluded windows), while nothing else
  // was. A monitor without one is read whole.
  struct Painted {
    QRect monitor;
    QRect pointer;
    QRegion cover;
  };
  std::map<std::int64_t, Painted> painted;

  ~Session() { resetReaders(); }

  // Takes in the events received so far: whether the windows, and whether
  // the monitors changed. Events the server sent before a reply come before
  // it on the connection, so after a read this tells of every change made
  // before the server took it.
  struct Heard {
    bool windows = false;
    bool monitors = false;
  };
  Heard drain() {
    Display* d = display.get();
    Heard heard;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      switch (event.type) {
        case PropertyNotify: {
          const Atom atom = event.xproperty.atom;
          heard.windows |= atom == wmState || atom == XA_WM_CLASS || atom == netWmPid || atom == XA_WM_TRANSIENT_FOR;
          break;
        }
        case ConfigureNotify:
          heard.monitors |= event.xconfigure.window == DefaultRootWindow(d);
          heard.windows = true;
          break;
        case CreateNotify:
        case DestroyNotify:
        case MapNotify:
        case UnmapNotify:
        case ReparentNotify:
        case GravityNotify:
        case CirculateNotify:
          heard.windows = true;
          break;
        default:
          if (damageEventBase >= 0 && event.type == damageEventBase + XDamageNotify) {
            const auto& damaged = reinterpret_cast<const XDamageNotifyEvent&>(event);
            const QRect area(damaged.area.x, damaged.area.y, damaged.area.width, damaged.area.height);
            drawn.heard += area;
            // The server reports growth of its region only: what it holds
            // after the subtract may grow unheard until the next one.
            if (damaged.serial >= drawn.subtracted) drawn.afterSubtract += area;
            break;
          }
          if (randrEventBase >= 0 &&
              (event.type == randrEventBase + RRScreenChangeNotify || event.type == randrEventBase + RRNotify)) {
            XRRUpdateConfiguration(&event);
            heard.monitors = true;
          }
          break;
      }
    }
    if (heard.windows) decided.reset();
    if (heard.monitors) {
      monitors.reset();
      painted.clear();
    }
    return heard;
  }

  // Empties the server's damage region: what is drawn from here on is told
  // again. Goes out ahead of the questions whose answers mark how far the
  // damage was heard.
  void subtractDamage() {
    if (damage == None) return;
    Display* d = display.get();
    drawn.subtracted = NextRequest(d);
    drawn.afterSubtract = QRegion();
    XDamageSubtract(d, damage, None, None);
  }

  void resetReaders() {
    screenReaders.clear();
    reader.reset();
  }

  // Lets go of the readers, and their segments, of monitors that are gone:
  // the monitors are numbered 0 … count - 1 in the server's order.
  void keepReadersOf(std::size_t count) {
    std::erase_if(screenReaders, [&](const auto& kept) { return kept.first >= static_cast<std::int64_t>(count); });
    std::erase_if(painted, [&](const auto& kept) { return kept.first >= static_cast<std::int64_t>(count); });
  }

  X11PixelReader& screenReader(std::int64_t monitor) {
    auto& kept = screenReaders[monitor];
    if (!kept) kept = std::make_unique<X11PixelReader>(display.get());
    return *kept;
  }

  // The live connection: the kept one, or a new one when there is none or it broke.
  Display* connect(const std::string& name) {
    if (display && !isDisplayDead(display.get())) return display.get();
    resetReaders();
    display.reset();
    scanMemory = {};
    decided.reset();
    monitors.reset();
    selections.clear();
    damage = None;
    drawn = {};
    painted.clear();
    auto opened = openDisplay(name);
    if (!opened) return nullptr;
    display = std::move(*opened);
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    wmState = XInternAtom(d, "WM_STATE", False);
    netWmPid = XInternAtom(d, "_NET_WM_PID", False);
    // The root's children are watched from the start; the windows below them
    // as each scan first asks about them.
    // A monitor set or deleted through XRandR is told only as a
    // ConfigureNotify of the root.
    selections.add(d, root, SubstructureNotifyMask | StructureNotifyMask);
    int randrError = 0;
    if (XRRQueryExtension(d, &randrEventBase, &randrError)) {
      XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      randrEventBase = -1;
    }
    reader = std::make_unique<X11PixelReader>(display.get());
    // Xlib's XFixes tells the server our version here, which the cursor
    // requests sent over xcb rely on.
    int eventBase = 0, errorBase = 0;
    xfixes = XFixesQueryExtension(display.get(), &eventBase, &errorBase);
    int damageError = 0, damageMajor = 1, damageMinor = 1;
    if (XDamageQueryExtension(d, &damageEventBase, &damageError) &&
        XDamageQueryVersion(d, &damageMajor, &damageMinor)) {
      damage = XDamageCreate(d, root, XDamageReportBoundingBox);
    } else {
      damageEventBase = -1;
    }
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
  if (std::isnan(scale) || scale <= 0.1) return 0.1;
  return std::min(scale, 1.0);
}

std::vector<CaptureDisplay> X11DisplayObserver::sortedDisplays(std::vector<CaptureDisplay> displays) {
  std::stable_sort(displays.begin(), displays.end(), [](const CaptureDisplay& a, const CaptureDisplay& b) {
    if (a.bounds.origin.y != b.bounds.origin.y) return a.bounds.origin.y < b.bounds.origin.y;
    return a.id < b.id;
  });
  std::vector<CaptureDisplay> ordered;
  ordered.reserve(displays.size());
  for (std::size_t rowStart = 0; rowStart < displays.size();) {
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
  return {std::max(1.0, std::trunc(scale * points.width)), std::max(1.0, std::trunc(scale * points.height))};
}

double X11DisplayObserver::scaleFactorFor(double imageWidth, Rect bounds) {
  return bounds.size.width > 0 ? imageWidth / bounds.size.width : 1.0;
}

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
  return observeFirst(stop, timings, std::numeric_limits<std::size_t>::max());
}

std::vector<AgentObservation> X11DisplayObserver::observeFirst(std::stop_token stop,
                                                               std::vector<CaptureTimings>* timings,
                                                               std::size_t atMost) const {
  std::lock_guard hold(session_->lock);
  Display* display = session_->connect(displayName_);
  if (!display) {
    observerLog()->error("no shareable display — Screen Recording not authorized for this binary?");
    return {};
  }
  X11PixelReader& reader = *session_->reader;
  session_->drain();
  if (!session_->monitors) {
    session_->monitors = monitors(display);
    session_->keepReadersOf(session_->monitors->size());
  }
  const auto monitorList = *session_->monitors;
  if (monitorList.empty()) {
    observerLog()->error("no shareable display — Screen Recording not authorized for this binary?");
    return {};
  }
  std::vector<CaptureDisplay> displays;
  for (std::size_t i = 0; i < monitorList.size(); ++i) {
    displays.push_back({static_cast<std::int64_t>(i), monitorList[i].frame});
  }

  // Asked now, read after the first monitor's pixels: the questions go out
  // with that read. Over windows that did not change since the last scan
  // nothing is asked: what it decided still holds.
  session_->subtractDamage();
  std::optional<ExclusionScan> scan;
  if (!session_->decided) scan.emplace(display, session_->scanMemory, session_->netWmPid, session_->selections);
  std::optional<CompositorAsk> compositor(std::in_place, display);
  // The pointer's image goes out with them too.
  xcb_connection_t* xcb = XGetXCBConnection(display);
  std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursorAsked;
  if (session_->xfixes) cursorAsked = xcb_xfixes_get_cursor_image(xcb);
  struct CursorReply {
    void operator()(xcb_xfixes_get_cursor_image_reply_t* reply) const { std::free(reply); }
  };
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, CursorReply> cursor;
  bool cursorRead = false;
  const auto readCursor = [&] {
    if (cursorRead || !cursorAsked) return;
    cursorRead = true;
    xcb_generic_error_t* error = nullptr;
    cursor.reset(xcb_xfixes_get_cursor_image_reply(xcb, *cursorAsked, &error));
    std::free(error);
  };
  struct CursorDiscard {
    xcb_connection_t* xcb;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t>& asked;
    bool& read;
    ~CursorDiscard() {
      if (asked && !read) xcb_discard_reply(xcb, asked->sequence);
    }
  } cursorDiscard{xcb, cursorAsked, cursorRead};
  std::vector<StackedWindow> stack;
  bool compositing = false;
  double listMilliseconds = 0;
  bool scanned = false;
  const auto finishScan = [&] {
    if (scanned) return;
    scanned = true;
    const auto scanStart = Clock::now();
    compositing = compositor->running();
    compositor.reset();
    // A change heard by the time of the read makes the last decision void,
    // and may have come after what was asked with the read: the windows are
    // then asked about again now, in a round trip of their own.
    if (session_->drain().windows) scan.reset();
    if (!session_->decided) {
      if (!scan) scan.emplace(display, session_->scanMemory, session_->netWmPid, session_->selections);
      Session::Decided decided;
      decided.stack = scan->finish(denylist_, decided.sensitiveCount, session_->scanMemory);
      session_->decided = std::move(decided);
    }
    scan.reset();
    stack = session_->decided->stack;
    const std::int64_t sensitiveCount = session_->decided->sensitiveCount;
    listMilliseconds = millisecondsSince(scanStart);
    if (sensitiveCount > 0) {
      observerLog()->info("excluding {} sensitive-app window(s) from agent capture", sensitiveCount);
    }
  };

  const int screen = DefaultScreen(display);
  const QRect rootRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  std::vector<AgentObservation> observations;
  std::vector<std::int64_t> captured;
  for (const auto& target : sortedDisplays(displays)) {
    if (stop.stop_requested()) return {};
    if (observations.size() >= atMost) break;
    CaptureTimings timing;
    const QRect monitor = QRect(static_cast<int>(target.bounds.origin.x), static_cast<int>(target.bounds.origin.y),
                                static_cast<int>(target.bounds.size.width), static_cast<int>(target.bounds.size.height))
                              .intersected(rootRect);
    if (monitor.isEmpty()) continue;

    auto start = Clock::now();
    const auto firstStart = start;
    X11PixelReader& screenReader = session_->screenReader(target.id);
    const Size size = captureSize(target.bounds.size, captureScale_);
    const Drawable root = DefaultRootWindow(display);
    Visual* const visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    const auto readFailed = [&](unsigned char code) {
      char text[256] = {};
      XGetErrorText(display, code, text, sizeof text);
      observerLog()->error("screen capture failed: {}", text);
    };
    const auto drawPointer = [&](QRect area, QImage& into) {
      readCursor();
      if (!cursor) return;
      const QRect sprite(cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width, cursor->height);
      if (!sprite.intersects(area)) return;
      capture::drawCursorImage(xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width, cursor->height,
                               QPoint(cursor->xhot, cursor->yhot), QPoint(cursor->x, cursor->y), area, into);
    };

    // RGB32 but for the fourth byte, which the server leaves 0. Nothing below
    // depends on it: painting gives the colours it gives over an opaque image,
    // smooth scaling of RGB32 ignores it and the PNG is written opaque.
    QImage image;
    std::optional<std::vector<std::uint8_t>> png;
    BandedPNGEncoder::Report report;
    // At full or half size the rows come in strips and each strip is
    // covered, has the pointer drawn, is halved and is compressed while the
    // server writes the next one.
    const bool fullSize = int(size.width) == monitor.width() && int(size.height) == monitor.height();
    const bool halfSize = 2 * int(size.width) == monitor.width() && 2 * int(size.height) == monitor.height();
    int rowsPerStrip = stripRows(monitor.width(), monitor.height());
    if (halfSize) rowsPerStrip += rowsPerStrip % 2;
    // Rows the screen reader still holds from the last capture of this
    // monitor are read again only where something was drawn, or painted
    // over by us: first where that was heard by now, then, once the answers
    // asked above mark how far the damage was heard, the rest.
    const int joinGap = BandedPNGEncoder::bandRows(monitor.width(), 3);
    std::optional<Session::Painted> painted;
    if (auto kept = session_->painted.extract(target.id); kept && kept.mapped().monitor == monitor) {
      painted = std::move(kept.mapped());
    }
    std::vector<X11PixelReader::RowSpan> changedRows;
    if (painted) changedRows = rowSpans(session_->drawn.heard + painted->pointer, monitor, joinGap);
    std::optional<X11PixelReader::StripRead> strips =
        fullSize || halfSize
            ? screenReader.readInPlaceInStrips(root, visual, depth, monitor.x(), monitor.y(), monitor.width(),
                                                          monitor.height(), rowsPerStrip,
                                                          painted ? &changedRows : nullptr)
            : std::nullopt;
    QRect pointerDrawn;
    QRegion cover;
    QImage half;
    std::uint8_t* halfBits = nullptr;
    qsizetype halfStride = 0;
    if (strips && halfSize) {
      half = QImage(int(size.width), int(size.height), QImage::Format_RGB32);
      halfBits = half.bits();
      halfStride = half.bytesPerLine();
      if (half.isNull()) strips.reset();
    }
    if (strips) {
      const ServerRows rows = strips->rows();
      image = QImage(rows.data, rows.width, rows.height, static_cast<qsizetype>(rows.bytesPerLine),
                     QImage::Format_RGB32);
      std::optional<unsigned char> failure;
      bool composeLater = false;
      bool begun = false;
      int in = 0;
      double waited = 0, scanning = 0;
      // Time the encoder's threads spent on each step, summed over them.
      std::atomic<std::int64_t> coveringNs{0}, drawingNs{0}, halvingNs{0};
      const auto addSince = [](std::atomic<std::int64_t>& to, Clock::time_point mark) {
        to.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - mark).count(),
                     std::memory_order_relaxed);
      };
      const auto arrive = [&]() -> int {
        if (!begun) {
          begun = true;
          const auto mark = Clock::now();
          // The answers come before the rows.
          finishScan();
          readCursor();
          // Windows drawn in from their pixmaps need the rows around them:
          // that is done here once every row is in.
          composeLater = compositing && std::ranges::any_of(stack, [&](const StackedWindow& window) {
                           return window.excluded && window.frame.intersects(monitor);
                         });
          cover = excludedArea(stack, monitor);
          if (cursor) {
            pointerDrawn = QRect(cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width, cursor->height)
                               .intersected(monitor);
          }
          if (strips->partial()) {
            // Every drawing done before the answers were sent is heard by now.
            session_->drain();
            QRegion more = session_->drawn.heard;
            if (composeLater) more = QRegion(monitor);
            if (cover != painted->cover) more += cover.xored(painted->cover);
            strips->add(rowSpans(more, monitor, joinGap));
          }
          scanning += millisecondsSince(mark);
        }
        auto mark = Clock::now();
        auto next = strips->next();
        waited += millisecondsSince(mark);
        if (!next) {
          failure = next.error();
          return -1;
        }
        if (composeLater) {
          mark = Clock::now();
          while (next && *next < rows.height) next = strips->next();
          waited += millisecondsSince(mark);
          if (!next) {
            failure = next.error();
            return -1;
          }
          mark = Clock::now();
          coverExcluded(display, reader, stack, monitor, compositing, image);
          // Composing paints a copy: the encoder reads the segment.
          if (image.constBits() != rows.data) {
            for (int y = 0; y < rows.height; ++y) {
              std::memcpy(rows.data + std::size_t(y) * rows.bytesPerLine, image.constScanLine(y),
                          std::size_t(rows.width) * 4);
            }
            image = QImage(rows.data, rows.width, rows.height, static_cast<qsizetype>(rows.bytesPerLine),
                           QImage::Format_RGB32);
          }
          addSince(coveringNs, mark);
          mark = Clock::now();
          drawPointer(monitor, image);
          addSince(drawingNs, mark);
        }
        in = *next;
        return halfSize ? in / 2 : in;
      };
      // On the encoder's threads, each band's rows of the server's image are
      // covered and given the pointer (unless that was done above), then
      // halved where the image is half size. Each thread paints rows of its
      // own through an image of its own.
      const auto prepare = [&](int top, int end) {
        const int from = halfSize ? 2 * top : top, to = std::min(halfSize ? 2 * end : end, rows.height);
        if (!composeLater && to > from) {
          QImage band(rows.data + std::size_t(from) * rows.bytesPerLine, rows.width, to - from,
                      static_cast<qsizetype>(rows.bytesPerLine), QImage::Format_RGB32);
          const QRect area(monitor.x(), monitor.y() + from, monitor.width(), to - from);
          auto mark = Clock::now();
          coverExcluded(display, reader, stack, area, false, band);
          addSince(coveringNs, mark);
          mark = Clock::now();
          drawPointer(area, band);
          addSince(drawingNs, mark);
        }
        if (halfSize) {
          const auto mark = Clock::now();
          capture::halveRowsInto(image, halfBits, halfStride, top, end);
          addSince(halvingNs, mark);
        }
      };
      const PixelRows encoded =
          halfSize ? PixelRows{half.constBits(), half.width(), half.height(), std::size_t(half.bytesPerLine()),
                               PixelOrder::bgrx}
                   : PixelRows{rows.data, rows.width, rows.height, rows.bytesPerLine, PixelOrder::bgrx};
      // Rows of a partial read that were not read again and that nothing is
      // painted into this time hold what the previous image of this monitor
      // had there: the pointer's old place is read again, and its new one
      // painted; a cover that changed is read again where it did, and
      // painting the same cover again changes nothing.
      const auto untouched = [&](int top, int end) {
        const int from = halfSize ? 2 * top : top, to = std::min(halfSize ? 2 * end : end, rows.height);
        if (!painted || !strips->partial() || composeLater || strips->asked(from, to)) return false;
        const QRect band(monitor.x(), monitor.y() + from, monitor.width(), to - from);
        return !pointerDrawn.intersects(band);
      };
      png = session_->encoder.encode(encoded, arrive, prepare, &report, target.id, untouched);
      if (failure) {
        readFailed(*failure);
        return {};
      }
      // The steps overlap the read and each other: the encode counts the rest
      // of the call.
      const auto summed = [](const std::atomic<std::int64_t>& ns) { return double(ns.load()) / 1e6; };
      timing.grabMilliseconds = waited;
      timing.rowsRead = strips->rowsAsked();
      timing.exclusionMilliseconds = scanning + summed(coveringNs);
      timing.cursorMilliseconds = summed(drawingNs);
      timing.scaleMilliseconds = summed(halvingNs);
      timing.encodeMilliseconds = std::max(0.0, millisecondsSince(firstStart) - waited - scanning);
      listMilliseconds = 0;
      if (!png) {
        observerLog()->error("failed to encode screenshot PNG");
        continue;
      }
      // Composing wrote windows from below into the rows: those are read
      // whole next time.
      if (session_->damage != None && !composeLater) {
        session_->painted[target.id] = Session::Painted{monitor, pointerDrawn, cover};
        captured.push_back(target.id);
      }
    } else {
      // The monitor's pixels as the server wrote them into the shared segment,
      // painted over in place and done with before the next monitor's read.
      const auto read = screenReader.readInPlace(root, visual, depth, monitor.x(), monitor.y(),
                                                            monitor.width(), monitor.height());
      if (!read) {
        readFailed(read.error());
        return {};
      }
      image = QImage(read->data, read->width, read->height, static_cast<qsizetype>(read->bytesPerLine),
                     QImage::Format_RGB32);
      timing.grabMilliseconds = millisecondsSince(start);
      timing.rowsRead = read->height;
    }

    QImage scaled = halfSize && png ? half : image;
    if (!png) {
      finishScan();
      start = Clock::now();
      coverExcluded(display, reader, stack, monitor, compositing, image);
      timing.exclusionMilliseconds += millisecondsSince(start) + listMilliseconds;
      listMilliseconds = 0;

      start = Clock::now();
      drawPointer(monitor, image);
      timing.cursorMilliseconds += millisecondsSince(start);

      start = Clock::now();
      scaled = capture::scaledTo(image, int(size.width), int(size.height), [&](int count, const std::function<void(int)>& job) {
        session_->encoder.runParallel(count, job);
      });
      timing.scaleMilliseconds = millisecondsSince(start);

      start = Clock::now();
      if (scaled.format() != QImage::Format_RGB32) scaled = scaled.convertToFormat(QImage::Format_RGB32);
      png = session_->encoder.encode(PixelRows{scaled.constBits(), scaled.width(), scaled.height(),
                                               static_cast<std::size_t>(scaled.bytesPerLine()), PixelOrder::bgrx},
                                     &report, target.id);
      timing.encodeMilliseconds += millisecondsSince(start);
      if (!png) {
        observerLog()->error("failed to encode screenshot PNG");
        continue;
      }
    }
    timing.bands = report.bands;
    timing.bandsReused = report.reused;
    timing.pngBytes = png->size();
    if (timings) timings->push_back(timing);

    const Size pixelSize{double(scaled.width()), double(scaled.height())};
    const double scaleFactor = scaleFactorFor(pixelSize.width, target.bounds);
    if (AgentVerbose::isOn()) AgentVerbose::emit(captureMap(target.bounds, pixelSize, scaleFactor));
    observations.push_back(AgentObservation{std::move(*png), pixelSize, target.bounds, scaleFactor, std::nullopt});
  }
  // What was drawn before the subtract is in the rows read; what came after
  // it may grow unheard, so it is read again next time. A monitor left out
  // this time missed what was drawn on it: it is read whole next time.
  session_->drawn.heard = session_->drawn.afterSubtract;
  std::erase_if(session_->painted, [&](const auto& kept) {
    return std::ranges::none_of(captured, [&](std::int64_t id) { return id == kept.first; });
  });
  return observations;
}

std::optional<AgentObservation> X11DisplayObserver::observe(std::stop_token stop) {
  // The displays after the first are never looked at: they are not captured.
  auto all = observeFirst(stop, nullptr, 1);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

}  // namespace orvane
