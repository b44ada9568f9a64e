#include "OrvanePlatform/X11/EwmhWindowController.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/X11/X11CaptureWatch.h"

namespace orvane {
namespace {

constexpr const char* kRejectedWrite = "window rejected an X11 geometry write; it may be non-resizable or full-screen";

// How far the outer frame reaches beyond the client window on each side: the
// window manager's decorations plus the client's own border, less the
// invisible shadow a client that draws its own frame keeps inside its window.
struct Decorations {
  long left = 0, right = 0, top = 0, bottom = 0;
  long clientBorder = 0;  // the client's own border, counted in each side above
  long shadowLeft = 0, shadowRight = 0, shadowTop = 0, shadowBottom = 0;  // taken off each side above

  // The manager's frame alone, around the whole client window.
  Decorations ofManager() const {
    return {left + shadowLeft, right + shadowRight, top + shadowTop, bottom + shadowBottom, clientBorder};
  }
};

struct Geometry {
  Rect outer;
  Decorations decorations;
};

// The top-level window holding `client` (the manager's outermost frame), or
// the client itself when it is a child of the root.
Window topLevelOf(Display* dpy, Window client) {
  Window window = client;
  for (int depth = 0; depth < 8; ++depth) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return window;
    XPtr<Window> owned(children);
    if (parent == None || parent == root) return window;
    window = parent;
  }
  return window;
}

// The manager's decorations, as _NET_FRAME_EXTENTS gives them. Managers that
// publish no extents (i3) draw their frame as the client's top-level
// ancestor, so there the frame is measured against the client: the
// ancestor's outer rectangle (its border included) against the client's
// inside, at (`rootX`, `rootY`).
Decorations managerDecorations(Display* dpy, const EwmhAtoms& atoms, Window client, unsigned borderWidth, int rootX,
                               int rootY, unsigned width, unsigned height) {
  Decorations d{borderWidth, borderWidth, borderWidth, borderWidth, borderWidth};
  if (auto extents = readLongProperty(dpy, client, atoms.netFrameExtents, XA_CARDINAL); extents && extents->size() >= 4) {
    d.left += (*extents)[0];
    d.right += (*extents)[1];
    d.top += (*extents)[2];
    d.bottom += (*extents)[3];
    return d;
  }
  const Window frame = topLevelOf(dpy, client);
  if (frame == client) return d;
  Window root = None;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, frame, &root, &x, &y, &w, &h, &border, &depth)) return d;
  const long outerRight = long(x) + long(w) + 2 * long(border), outerBottom = long(y) + long(h) + 2 * long(border);
  const Decorations measured{long(rootX) - x, outerRight - (long(rootX) + long(width)), long(rootY) - y,
                             outerBottom - (long(rootY) + long(height)), long(borderWidth)};
  // A frame that does not hold the client all round is not a frame of it.
  if (measured.left < 0 || measured.right < 0 || measured.top < 0 || measured.bottom < 0) return d;
  return measured;
}

// How far the outer frame reaches beyond the client. A client that draws its
// own title bar (GTK's client-side decorations) keeps an invisible shadow
// inside its window and names it in _GTK_FRAME_EXTENTS; compositing managers
// leave that margin out when they tile such a window, and so does this: the
// outer frame is the window a person sees, and a zone is filled by it, not
// by its shadow. The decorations are then negative by the shadow's width.
Decorations readDecorations(Display* dpy, const EwmhAtoms& atoms, Window client, unsigned borderWidth, int rootX,
                            int rootY, unsigned width, unsigned height) {
  Decorations d = managerDecorations(dpy, atoms, client, borderWidth, rootX, rootY, width, height);
  auto shadow = readLongProperty(dpy, client, atoms.gtkFrameExtents, XA_CARDINAL);
  if (!shadow || shadow->size() < 4) return d;
  const long left = (*shadow)[0], right = (*shadow)[1], top = (*shadow)[2], bottom = (*shadow)[3];
  // A margin that leaves nothing of the window to see is not believed.
  if (left < 0 || right < 0 || top < 0 || bottom < 0 || left + right >= long(width) || top + bottom >= long(height)) {
    return d;
  }
  d.left -= left;
  d.right -= right;
  d.top -= top;
  d.bottom -= bottom;
  d.shadowLeft = left;
  d.shadowRight = right;
  d.shadowTop = top;
  d.shadowBottom = bottom;
  return d;
}

std::optional<Geometry> readGeometry(Display* dpy, const EwmhAtoms& atoms, Window client) {
  Window root = None, child = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, client, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
  int rootX = 0, rootY = 0;
  // The client's inside top-left corner in root coordinates, however deep the
  // window manager has reparented it.
  if (!XTranslateCoordinates(dpy, client, root, 0, 0, &rootX, &rootY, &child)) return std::nullopt;
  const Decorations d = readDecorations(dpy, atoms, client, border, rootX, rootY, width, height);
  return Geometry{Rect(double(rootX - d.left), double(rootY - d.top), double(long(width) + d.left + d.right),
                       double(long(height) + d.top + d.bottom)),
                  d};
}

Size clientSize(Size outer, const Decorations& d) {
  return Size{std::max(1.0, std::round(outer.width) - double(d.left + d.right)),
              std::max(1.0, std::round(outer.height) - double(d.top + d.bottom))};
}

// _NET_MOVERESIZE_WINDOW flags: north-west gravity (the given position is the
// outer frame's top-left corner), which of x/y/width/height are set, and the
// source indication "pager" (2), which managers obey without questioning as
// they would an application's own request.
constexpr long kMoveResizeNorthWest = NorthWestGravity;
constexpr long kMoveResizeX = 1L << 8, kMoveResizeY = 1L << 9, kMoveResizeWidth = 1L << 10,
               kMoveResizeHeight = 1L << 11, kMoveResizeFromPager = 2L << 12;

// Sent through XCB, so that a commit can flush them with xcb_flush: XFlush
// reads the connection after it writes, two system calls that find nothing
// at every step of a drag. Errors for these requests still reach Xlib's
// error handler as it reads them.
void sendMoveResize(Display* dpy, const EwmhAtoms& atoms, Window client, long flags, long x, long y, long w, long h) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.window = static_cast<xcb_window_t>(client);
  event.type = static_cast<xcb_atom_t>(atoms.netMoveResizeWindow);
  event.format = 32;
  event.data.data32[0] = static_cast<std::uint32_t>(kMoveResizeNorthWest | flags | kMoveResizeFromPager);
  event.data.data32[1] = static_cast<std::uint32_t>(x);
  event.data.data32[2] = static_cast<std::uint32_t>(y);
  event.data.data32[3] = static_cast<std::uint32_t>(w);
  event.data.data32[4] = static_cast<std::uint32_t>(h);
  xcb_send_event(XGetXCBConnection(dpy), 0, static_cast<xcb_window_t>(DefaultRootWindow(dpy)),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

// Without a window manager the client is a child of the root and its position
// is its border's outer corner, which is the outer frame's corner too. With one
// that lacks _NET_MOVERESIZE_WINDOW the request is redirected to it and read
// with the client's gravity (see PositionRule).
void sendPosition(Display* dpy, const EwmhAtoms& atoms, Window client, bool viaManager, Point p) {
  const long x = std::lround(p.x), y = std::lround(p.y);
  if (viaManager) {
    sendMoveResize(dpy, atoms, client, kMoveResizeX | kMoveResizeY, x, y, 0, 0);
  } else {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(XGetXCBConnection(dpy), static_cast<xcb_window_t>(client),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  }
}

void sendSize(Display* dpy, const EwmhAtoms& atoms, Window client, bool viaManager, Size size) {
  const long w = std::lround(size.width), h = std::lround(size.height);
  if (viaManager) {
    sendMoveResize(dpy, atoms, client, kMoveResizeWidth | kMoveResizeHeight, 0, 0, w, h);
  } else {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    xcb_configure_window(XGetXCBConnection(dpy), static_cast<xcb_window_t>(client),
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  }
}

bool hasWmState(Display* dpy, const EwmhAtoms& atoms, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(dpy, window, atoms.wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                  &remaining, &raw);
  XPtr<unsigned char> data(raw);
  return status == Success && type != None;
}

// The client window inside a top-level window: the window itself when it has
// WM_STATE, else the first window below it that has, breadth first (a
// manager's frame holds the client among its decoration windows).
std::optional<Window> findClient(Display* dpy, const EwmhAtoms& atoms, Window topLevel) {
  std::deque<std::pair<Window, int>> pending{{topLevel, 0}};
  constexpr int kMaxDepth = 4;
  while (!pending.empty()) {
    auto [window, depth] = pending.front();
    pending.pop_front();
    if (hasWmState(dpy, atoms, window)) return window;
    if (depth == kMaxDepth) continue;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) continue;
    XPtr<Window> owned(children);
    for (unsigned i = 0; i < count; ++i) pending.emplace_back(children[i], depth + 1);
  }
  return std::nullopt;
}

bool hasAtom(Display* dpy, Window window, Atom property, Atom value) {
  auto atoms = readLongProperty(dpy, window, property, XA_ATOM);
  return atoms && std::find(atoms->begin(), atoms->end(), long(value)) != atoms->end();
}

std::optional<Window> clientAt(Display* dpy, const EwmhAtoms& atoms, Point point) {
  const Window root = DefaultRootWindow(dpy);
  const int x = int(std::floor(point.x)), y = int(std::floor(point.y));
  int childX = 0, childY = 0;
  Window topLevel = None;
  if (!XTranslateCoordinates(dpy, root, root, x, y, &childX, &childY, &topLevel) || topLevel == None) {
    return std::nullopt;  // the bare root window: the desktop
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, topLevel, &attributes)) return std::nullopt;

  // The client first: i3, fluxbox and icewm make their frames
  // override-redirect, so a top-level window is judged by what it holds.
  std::optional<Window> client = findClient(dpy, atoms, topLevel);
  if (!client) {
    // Menus, tooltips and overlays (ours too) hold no client.
    if (attributes.override_redirect) return std::nullopt;
    // Under a window manager, a top-level window without a client is one of
    // its own; without one, every plain top-level window is a client.
    if (supportingWindowManager(dpy, atoms) != None) return std::nullopt;
    client = topLevel;
  }
  if (hasAtom(dpy, *client, atoms.netWmWindowType, atoms.netWmWindowTypeDesktop) ||
      hasAtom(dpy, *client, atoms.netWmWindowType, atoms.netWmWindowTypeDock)) {
    return std::nullopt;
  }
  return client;
}

// A window's fixed client size when its size hints pin it (minimum equals
// maximum): such a window cannot be resized.
std::optional<Size> fixedClientSize(Display* dpy, Window client) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, client, &hints, &supplied)) return std::nullopt;
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return std::nullopt;
  if (hints.min_width != hints.max_width || hints.min_height != hints.max_height) return std::nullopt;
  return Size{double(hints.min_width), double(hints.min_height)};
}

// The few atoms only a grab needs, interned together when it begins.
struct GrabAtoms {
  Atom maximizedVert = None, maximizedHorz = None, netWmName = None, utf8String = None, i3Floating = None;

  static GrabAtoms intern(Display* dpy) {
    const char* names[] = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_NAME",
                           "UTF8_STRING", "I3_FLOATING_WINDOW"};
    Atom atoms[5] = {};
    XInternAtoms(dpy, const_cast<char**>(names), 5, False, atoms);
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4]};
  }
};

// What a window manager does differently from the rest, as measured:
//   growsOnMoveResize  fluxbox adds its title bar's height to the window on
//                      every _NET_MOVERESIZE_WINDOW, even one that only moves
//                      it; plain configure requests are exact there
//   tilesWindows       i3 lays its tiled windows out itself and ignores their
//                      geometry requests; only its floating windows move
//   placesClient       i3 reads the position of a request as the client's,
//                      whatever the gravity, and puts its frame around it
struct ManagerQuirks {
  bool managed = false;  // an EWMH window manager runs
  bool growsOnMoveResize = false;
  bool tilesWindows = false;
  bool placesClient = false;
};

// How the far end reads the position of a request, fixed at the grab:
//   frameCorner   as the top-left corner of the manager's frame:
//                 _NET_MOVERESIZE_WINDOW with north-west gravity, or a request
//                 no manager redirects (the client is its own frame then)
//   clientCorner  as the client's own position, its border's outer corner
//                 (i3, whatever the gravity)
//   byGravity     as ICCCM has a manager read a plain configure request: the
//                 position the client would have without a frame, whose
//                 reference point (the one the client's win_gravity names)
//                 the frame is placed to keep; Static keeps the client itself
struct PositionRule {
  enum class Reading { frameCorner, clientCorner, byGravity };
  Reading reading = Reading::frameCorner;
  int gravity = NorthWestGravity;

  // Where a request must put the window for its outer frame to land at
  // `outer`. Requests place the manager's frame, which holds the client's
  // shadow too: its corner lies beyond the outer frame's by the shadow.
  Point requestedPosition(Point visibleOuter, const Decorations& visible) const {
    const Point outer{visibleOuter.x - double(visible.shadowLeft), visibleOuter.y - double(visible.shadowTop)};
    const Decorations d = visible.ofManager();
    const double border = double(d.clientBorder);
    // How far the client's border corner lies from the frame's, across and down.
    const double clientX = double(d.left) - border, clientY = double(d.top) - border;
    if (reading == Reading::frameCorner) return outer;
    if (reading == Reading::clientCorner) return {outer.x + clientX, outer.y + clientY};
    // By the gravity: how much wider and taller the frame is than the
    // client with its border, and which share of that lies before it.
    const double extraX = double(d.left + d.right) - 2 * border, extraY = double(d.top + d.bottom) - 2 * border;
    switch (gravity) {
      case NorthGravity: return {outer.x + std::floor(extraX / 2), outer.y};
      case NorthEastGravity: return {outer.x + extraX, outer.y};
      case WestGravity: return {outer.x, outer.y + std::floor(extraY / 2)};
      case CenterGravity: return {outer.x + std::floor(extraX / 2), outer.y + std::floor(extraY / 2)};
      case EastGravity: return {outer.x + extraX, outer.y + std::floor(extraY / 2)};
      case SouthWestGravity: return {outer.x, outer.y + extraY};
      case SouthGravity: return {outer.x + std::floor(extraX / 2), outer.y + extraY};
      case SouthEastGravity: return {outer.x + extraX, outer.y + extraY};
      case StaticGravity: return {outer.x + clientX, outer.y + clientY};
      default: return outer;  // north-west, and the values a client may not set
    }
  }
};

// The client's win_gravity from WM_NORMAL_HINTS; north-west when it sets none.
int windowGravity(Display* dpy, Window client) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(dpy, client, &hints, &supplied) || !(hints.flags & PWinGravity)) return NorthWestGravity;
  return hints.win_gravity;
}

PositionRule positionRule(Display* dpy, Window client, const ManagerQuirks& quirks, bool viaManager) {
  if (quirks.placesClient) return {PositionRule::Reading::clientCorner};
  // Without a manager the request is not redirected and means what it says.
  if (viaManager || !quirks.managed) return {PositionRule::Reading::frameCorner};
  return {PositionRule::Reading::byGravity, windowGravity(dpy, client)};
}

std::optional<std::string> readText(Display* dpy, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(dpy, window, property, 0, 256, False, type, &actual, &format, &count,
                                        &remaining, &raw);
  XPtr<unsigned char> data(raw);
  if (status != Success || actual != type || format != 8 || !raw) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw), count);
}

ManagerQuirks readQuirks(Display* dpy, const EwmhAtoms& atoms, const GrabAtoms& grab) {
  const Window manager = supportingWindowManager(dpy, atoms);
  if (manager == None) return {};
  auto name = readText(dpy, manager, grab.netWmName, grab.utf8String);
  if (!name) name = readText(dpy, manager, XA_WM_NAME, XA_STRING);
  if (!name) return {.managed = true};
  return {.managed = true,
          .growsOnMoveResize = *name == "Fluxbox",
          .tilesWindows = *name == "i3",
          .placesClient = *name == "i3"};
}

// Whether geometry writes go to the window manager as _NET_MOVERESIZE_WINDOW.
bool writesViaManager(Display* dpy, const EwmhAtoms& atoms, const ManagerQuirks& quirks) {
  return !quirks.growsOnMoveResize && windowManagerSupports(dpy, atoms, atoms.netMoveResizeWindow);
}

bool isMaximized(Display* dpy, const EwmhAtoms& atoms, const GrabAtoms& grab, Window client) {
  auto state = readLongProperty(dpy, client, atoms.netWmState, XA_ATOM);
  if (!state) return false;
  return std::find_if(state->begin(), state->end(), [&](long atom) {
           return Atom(atom) == grab.maximizedVert || Atom(atom) == grab.maximizedHorz;
         }) != state->end();
}

// Polls `condition` with a round trip every few milliseconds until it holds or
// `timeout` passes. Only for the rare waits of a grab on the engine's queue.
template <class Condition>
bool pollUntil(Display* dpy, std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    XSync(dpy, False);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline || isDisplayDead(dpy)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

// Window managers ignore moves of a maximised window, so a grab takes it out
// of that state first, as the desktop's own drag of a maximised window does,
// and puts the restored frame under the pointer: at the same fraction of its
// width, and as far below its top as the pointer was where that still fits
// (else at the same fraction of its height). Gives the frame as placed.
Geometry restoreUnderPointer(Display* dpy, const EwmhAtoms& atoms, const GrabAtoms& grab, Window client,
                             const Geometry& maximized, Point pointer, bool viaManager, const PositionRule& rule) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = client;
  event.xclient.message_type = atoms.netWmState;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 0;  // _NET_WM_STATE_REMOVE
  event.xclient.data.l[1] = long(grab.maximizedVert);
  event.xclient.data.l[2] = long(grab.maximizedHorz);
  event.xclient.data.l[3] = 2;  // source: a pager acting for the user
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);

  // Managers may restore one direction after the other (openbox configures
  // the window once for each), so the restored frame is the one that stays.
  Geometry restored = maximized;
  int unchanged = 0;
  pollUntil(dpy, std::chrono::milliseconds(500), [&] {
    if (isMaximized(dpy, atoms, grab, client)) return false;
    auto now = readGeometry(dpy, atoms, client);
    if (!now) return true;
    unchanged = now->outer == restored.outer ? unchanged + 1 : 0;
    restored = *now;
    return now->outer != maximized.outer && unchanged >= 2;
  });

  const Rect& from = maximized.outer;
  const double fractionX = from.width() > 0 ? std::clamp((pointer.x - from.minX()) / from.width(), 0.0, 1.0) : 0.5;
  const double below = pointer.y - from.minY();
  const double height = restored.outer.height();
  const double offsetY = below >= 0 && below < height
                             ? below
                             : (from.height() > 0 ? std::clamp(below / from.height(), 0.0, 1.0) * height : 0);
  const Rect placed(std::round(pointer.x - fractionX * restored.outer.width()), std::round(pointer.y - offsetY),
                    restored.outer.width(), height);
  sendPosition(dpy, atoms, client, viaManager, rule.requestedPosition(placed.origin, restored.decorations));
  pollUntil(dpy, std::chrono::milliseconds(300), [&] {
    auto now = readGeometry(dpy, atoms, client);
    return !now || now->outer.origin == placed.origin;
  });
  return Geometry{placed, restored.decorations};
}

// A window grabbed for one gesture. What the writes need (decorations, how to
// reach the window manager, whether the window can change at all) is read once
// at the grab. A commit waits for no answer: it queues its requests and
// flushes them. Whether the window is still there is learnt from what the
// server sends of its own accord (its destroy or unmap, selected at the grab,
// and errors for requests naming it), read without waiting by the commits
// (see readArrivedEvents). Only what the server sent after the grab's
// selection counts: X ids are reused, and a window closed earlier under the
// same id must not condemn this one. So a write the server refuses is
// reported by a later commit, at most kArrivalReadInterval after the news
// came.
class GrabbedWindow final : public WindowCommitting {
 public:
  GrabbedWindow(std::shared_ptr<X11Connection> connection, Window client, Geometry geometry, bool viaManager,
                PositionRule positionRule, std::optional<Size> fixedSize, bool fullscreen)
      : connection_(std::move(connection)),
        client_(client),
        geometry_(geometry),
        viaManager_(viaManager),
        positionRule_(positionRule),
        fixedSize_(fixedSize),
        fullscreen_(fullscreen),
        move_(client) {
    // Made while the controller holds the connection's lock.
    watchedFrom_ = connection_->watch(client_);
  }

  ~GrabbedWindow() override {
    std::lock_guard lock(connection_->lock);
    connection_->unwatch(client_);
  }

  Rect startFrame() const override { return geometry_.outer; }

  bool commit(const FramePlan& plan) override {
    const bool accepted = write(plan);
    if (!accepted && !loggedFailure_) {
      loggedFailure_ = true;
      // Expected of fixed-size and full-screen windows, so not an error.
      Log::accessibility().debug(kRejectedWrite);
    }
    return accepted;
  }

 private:
  bool write(const FramePlan& plan) {
    // A full-screen window keeps its geometry until it leaves full screen.
    if (fullscreen_) return false;
    std::lock_guard lock(connection_->lock);
    Display* dpy = connection_->display.get();
    if (isDisplayDead(dpy)) return false;
    connection_->readArrivedEvents();
    if (isDisplayDead(dpy) || connection_->hasVanishedSince(client_, watchedFrom_)) return false;
    const EwmhAtoms& atoms = connection_->atoms;
    const Point position = positionRule_.requestedPosition(plan.frame.origin, geometry_.decorations);
    sendPosition(dpy, atoms, client_, viaManager_, position);
    bool sizeRefused = false;
    if (!plan.moveOnly) {
      const Size size = clientSize(plan.frame.size, geometry_.decorations);
      sizeRefused = fixedSize_ && *fixedSize_ != size;
      if (!sizeRefused) sendSize(dpy, atoms, client_, viaManager_, size);
      sendPosition(dpy, atoms, client_, viaManager_, position);
    }
    // XFlush would read the connection once more after the write.
    xcb_flush(XGetXCBConnection(dpy));
    return !sizeRefused && !isDisplayDead(dpy);
  }

  std::shared_ptr<X11Connection> connection_;
  Window client_;
  Geometry geometry_;
  bool viaManager_;
  PositionRule positionRule_;
  std::optional<Size> fixedSize_;
  bool fullscreen_;
  // While the window is held, window search's redirection leaves it out: the
  // server then moves it on the screen instead of drawing it from its copy
  // at every step.
  X11CaptureWatch::MoveUnderWay move_;
  unsigned long watchedFrom_ = 0;
  bool loggedFailure_ = false;
};

}  // namespace

std::expected<std::shared_ptr<X11Connection>, X11Error> X11Connection::open(const std::string& displayName) {
  auto display = openDisplay(displayName);
  if (!display) return std::unexpected(display.error());
  auto connection = std::make_shared<X11Connection>();
  connection->atoms = EwmhAtoms::intern(display->get());
  connection->display = std::move(*display);
  // Errors are read under the connection's lock, like everything else on it.
  setErrorObserver(connection->display.get(),
                   [raw = connection.get()](XID resource, unsigned long serial) { raw->noteError(resource, serial); });
  return connection;
}

X11Connection::~X11Connection() {
  // Closing the display may still read errors; the table is gone by then.
  if (display) setErrorObserver(display.get(), nullptr);
}

unsigned long X11Connection::watch(Window window) {
  Display* dpy = display.get();
  Watch& w = watched_[window];
  ++w.grabs;
  // Selected again for every grab: a second grab of the same id may be of a
  // new window, which has no selection of ours yet. Sent now, so the window's
  // events reach us even when no commit follows.
  w.selectedAt = NextRequest(dpy);
  // Heard through the frame, the window's destroy and unmap come without the
  // ConfigureNotify that managers send the client itself at every step of a
  // drag, which would be one more event to write and to read per step.
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  const Window heardOn =
      XQueryTree(dpy, window, &root, &parent, &children, &count) && parent != None && parent != root ? parent
                                                                                                       : window;
  XPtr<Window> owned(children);
  if (w.heardOn != None && w.heardOn != heardOn) XSelectInput(dpy, w.heardOn, NoEventMask);
  w.heardOn = heardOn;
  XSelectInput(dpy, heardOn, heardOn == window ? StructureNotifyMask : SubstructureNotifyMask);
  // The client may be destroyed after the question and before the frame's
  // selection takes effect, and then nothing is heard through the frame. A
  // request on the client itself, after the selection, fails in that case,
  // and the error marks the window as gone. Otherwise it changes nothing:
  // we select no events on the client.
  if (heardOn != window) XSelectInput(dpy, window, NoEventMask);
  XFlush(dpy);
  return w.selectedAt;
}

void X11Connection::unwatch(Window window) {
  auto it = watched_.find(window);
  if (it == watched_.end() || --it->second.grabs > 0) return;
  const bool vanished = it->second.vanishedAt != 0 && it->second.vanishedAt >= it->second.selectedAt;
  const Window heardOn = it->second.heardOn;
  watched_.erase(it);
  // A frame may outlive the client it held; its events must not keep coming.
  if ((!vanished || heardOn != window) && !isDisplayDead(display.get())) {
    // The window may be gone unseen; the error that brings is older than any
    // later watch of the id, so it counts for none.
    XSelectInput(display.get(), heardOn, NoEventMask);
    XFlush(display.get());
  }
}

void X11Connection::noteError(Window window, unsigned long serial) {
  if (auto it = watched_.find(window); it != watched_.end()) {
    it->second.vanishedAt = std::max(it->second.vanishedAt, serial);
  }
}

void X11Connection::readArrivedEvents() {
  Display* dpy = display.get();
  // QueuedAfterReading reads what the socket holds when the queue is empty,
  // without blocking; the error observer sees errors as they are read.
  const auto now = std::chrono::steady_clock::now();
  const bool fromSocket = now - lastSocketRead_ >= kArrivalReadInterval;
  if (fromSocket) lastSocketRead_ = now;
  while (XEventsQueued(dpy, fromSocket ? QueuedAfterReading : QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    Window gone = None;
    if (event.type == DestroyNotify) gone = event.xdestroywindow.window;
    if (event.type == UnmapNotify) gone = event.xunmap.window;
    if (gone == None) continue;
    // An event's serial is the last request the server had read from us when
    // it sent the event, so it tells which selections it came after.
    if (auto it = watched_.find(gone); it != watched_.end()) {
      it->second.vanishedAt = std::max(it->second.vanishedAt, event.xany.serial);
    }
  }
}

bool X11Connection::hasVanishedSince(Window window, unsigned long since) const {
  auto it = watched_.find(window);
  return it != watched_.end() && it->second.vanishedAt != 0 && it->second.vanishedAt >= since;
}

EwmhWindow::EwmhWindow(std::shared_ptr<X11Connection> connection, Window client)
    : connection_(std::move(connection)), client_(client) {}

std::optional<Rect> EwmhWindow::frame() const {
  std::lock_guard lock(connection_->lock);
  auto geometry = readGeometry(connection_->display.get(), connection_->atoms, client_);
  if (!geometry) return std::nullopt;
  return geometry->outer;
}

bool EwmhWindow::setPosition(Point point) {
  std::lock_guard lock(connection_->lock);
  Display* dpy = connection_->display.get();
  const EwmhAtoms& atoms = connection_->atoms;
  const ManagerQuirks quirks = readQuirks(dpy, atoms, GrabAtoms::intern(dpy));
  const bool viaManager = writesViaManager(dpy, atoms, quirks);
  const PositionRule rule = positionRule(dpy, client_, quirks, viaManager);
  auto geometry = readGeometry(dpy, atoms, client_);
  if (!geometry) return false;
  const Point position = rule.requestedPosition(point, geometry->decorations);
  XErrorTrap trap(dpy);
  sendPosition(dpy, atoms, client_, viaManager, position);
  return !trap.failed();
}

bool EwmhWindow::setSize(Size size) {
  std::lock_guard lock(connection_->lock);
  Display* dpy = connection_->display.get();
  const EwmhAtoms& atoms = connection_->atoms;
  auto geometry = readGeometry(dpy, atoms, client_);
  if (!geometry) return false;
  XErrorTrap trap(dpy);
  const ManagerQuirks quirks = readQuirks(dpy, atoms, GrabAtoms::intern(dpy));
  sendSize(dpy, atoms, client_, writesViaManager(dpy, atoms, quirks), clientSize(size, geometry->decorations));
  return !trap.failed();
}

bool EwmhWindow::setFrame(Rect frame) {
  setPosition(frame.origin);
  const bool sized = setSize(frame.size);
  const bool placed = setPosition(frame.origin);
  return sized && placed;
}

EwmhWindowController::EwmhWindowController(const std::string& displayName) {
  if (auto connection = X11Connection::open(displayName)) connection_ = std::move(*connection);
}

std::optional<Window> EwmhWindowController::clientWindowAt(Point point) {
  if (!connection_) return std::nullopt;
  std::lock_guard lock(connection_->lock);
  return clientAt(connection_->display.get(), connection_->atoms, point);
}

std::shared_ptr<WindowCommitting> EwmhWindowController::windowUnderCursor(Point point) {
  if (!connection_) return nullptr;
  std::lock_guard lock(connection_->lock);
  Display* dpy = connection_->display.get();
  const EwmhAtoms& atoms = connection_->atoms;
  const std::optional<Window> client = clientAt(dpy, atoms, point);
  if (!client) return nullptr;
  const std::optional<Geometry> geometry = readGeometry(dpy, atoms, *client);
  if (!geometry) {
    Log::accessibility().debug("element under cursor has no readable window frame");
    return nullptr;
  }
  const GrabAtoms grabAtoms = GrabAtoms::intern(dpy);
  const ManagerQuirks quirks = readQuirks(dpy, atoms, grabAtoms);
  if (quirks.tilesWindows && !readLongProperty(dpy, *client, grabAtoms.i3Floating, XA_CARDINAL)) {
    // Writes would be ignored, one after the other, for the whole gesture.
    Log::accessibility().debug("window under cursor is tiled by the window manager; left in place");
    return nullptr;
  }
  const bool viaManager = writesViaManager(dpy, atoms, quirks);
  const bool fullscreen = hasAtom(dpy, *client, atoms.netWmState, atoms.netWmStateFullscreen);
  const PositionRule rule = positionRule(dpy, *client, quirks, viaManager);
  Geometry start = *geometry;
  if (!fullscreen && isMaximized(dpy, atoms, grabAtoms, *client)) {
    start = restoreUnderPointer(dpy, atoms, grabAtoms, *client, start, point, viaManager, rule);
  }
  return std::make_shared<GrabbedWindow>(connection_, *client, start, viaManager, rule,
                                         fixedClientSize(dpy, *client), fullscreen);
}

}  // namespace orvane
