/*
 * Makes real X11 windows for tests, measures them, sends synthetic input and waits for the server
 * or window manager to catch up. waitUntil() is the common wait, used both when a window is
 * created and when it is destroyed. TestWindow::create() sets the hints and properties before
 * mapping, because a manager reads them when it takes the window in. The geometry methods ask the
 * server anew on each call and build on one another, from clientRect() through outerFrame() to
 * visibleFrame().
 */
#include "tests/support/X11TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Without a window manager nothing would set WM_STATE, so the window counts as managed at once.
// With one, the extents are required only if the manager lists that atom as supported; otherwise
// the wait would run to its timeout.
bool isManaged(Display* dpy, Window window) {
  const EwmhAtoms atoms = EwmhAtoms::intern(dpy);
  if (supportingWindowManager(dpy, atoms) == None) return true;
  // Managers that publish frame extents (i3 does not) set them once the frame is made.
  return readLongProperty(dpy, window, atoms.wmState, atoms.wmState).has_value() &&
         (!windowManagerSupports(dpy, atoms, atoms.netFrameExtents) ||
          readLongProperty(dpy, window, atoms.netFrameExtents, XA_CARDINAL).has_value());
}

// The outermost window holding `window` below the root: a manager's frame.
Window topLevelAncestor(Display* dpy, Window window) {
  // Climbs until the parent is the root. A failed query ends the climb at the last window reached,
  // and the root, which has no parent, returns itself.
  for (;;) {
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &n)) return window;
    if (children) XFree(children);
    if (parent == None || parent == root) return window;
    window = parent;
  }
}

bool isViewable(Display* dpy, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

// Walks the whole window tree with an explicit stack, since a tray may nest its icons at any
// depth.
int embeddedTrayIcons(Display* display) {
  int count = 0;
  std::vector<::Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    ::Window window = pending.back();
    pending.pop_back();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &n)) continue;
    // Children are queued before the filters below, so windows inside skipped ones are still
    // visited.
    for (unsigned i = 0; i < n; ++i) pending.push_back(children[i]);
    if (children) XFree(children);
    if (window == root || parent == root) continue;
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) continue;
    const bool ours = hint.res_class && std::string(hint.res_class) == "orvane";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes attributes{};
    if (ours && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        attributes.width <= 64) {
      ++count;
    }
  }
  return count;
}

bool waitUntil(Display* display, std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // QueuedAlready counts without reading from the socket, so a higher count after the condition
    // means its own requests brought events in.
    const int queuedBefore = display ? XEventsQueued(display, QueuedAlready) : 0;
    if (condition()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Time may have run out during a slow condition, so it gets one last look. This test stands
    // before the continue below, so a condition that keeps queueing events still meets the
    // deadline.
    if (left <= 0) return condition();
    // Events read while the condition made its requests are already queued
    // and would not wake the poll: look again at once.
    if (display && XEventsQueued(display, QueuedAlready) > queuedBefore) continue;
    // poll ignores a descriptor of -1, which makes this a plain sleep when there is no display.
    // With 50 ms left and nothing arriving, the waits are about 20, 20 and 10 ms.
    pollfd p{display ? ConnectionNumber(display) : -1, POLLIN, 0};
    poll(&p, 1, int(std::min<long>(left, 20)));
    if (display) XPending(display);  // reads what arrived into the queue
  }
}

std::expected<std::unique_ptr<TestWindow>, std::string> TestWindow::create(Display* dpy, const Options& options,
                                                                           std::chrono::milliseconds timeout) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = options.background;
  attributes.override_redirect = options.overrideRedirect ? True : False;
  attributes.event_mask = StructureNotifyMask | ButtonPressMask | ExposureMask;
  const Rect& g = options.geometry;
  Window window = None;
  if (options.reusedId) {
    // Xlib never hands an id out twice; XCB takes the one given. The values
    // follow the mask's bit order: background pixel, override-redirect, events.
    window = *options.reusedId;
    const std::uint32_t values[] = {std::uint32_t(options.background), options.overrideRedirect ? 1u : 0u,
                                    std::uint32_t(attributes.event_mask)};
    // Goes out on the connection Xlib itself uses, so the server handles it in order with the Xlib
    // calls that follow.
    xcb_create_window(XGetXCBConnection(dpy), XCB_COPY_FROM_PARENT, xcb_window_t(window),
                      xcb_window_t(DefaultRootWindow(dpy)), std::int16_t(g.origin.x), std::int16_t(g.origin.y),
                      std::uint16_t(g.size.width), std::uint16_t(g.size.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  } else {
    window = XCreateWindow(dpy, DefaultRootWindow(dpy), int(g.origin.x), int(g.origin.y), unsigned(g.size.width),
                           unsigned(g.size.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  }
  // Owned from here on, so giving up below destroys the window again.
  std::unique_ptr<TestWindow> result(new TestWindow(dpy, window));

  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = int(g.origin.x);
  hints.y = int(g.origin.y);
  hints.width = int(g.size.width);
  hints.height = int(g.size.height);
  if (options.fixedSize) {
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = hints.max_width = int(g.size.width);
    hints.min_height = hints.max_height = int(g.size.height);
  }
  if (options.gravity) {
    hints.flags |= PWinGravity;
    hints.win_gravity = *options.gravity;
  }
  XSetWMNormalHints(dpy, window, &hints);
  if (options.clientShadow) {
    // Motif hints: the decorations field alone, set to none.
    const long motif[5] = {2, 0, 0, 0, 0};
    // Xlib takes format 32 data as an array of long even where long has 64 bits, hence the long
    // values here and for the process id.
    const Atom motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, window, motifHints, motifHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XChangeProperty(dpy, window, XInternAtom(dpy, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(options.clientShadow->data()), 4);
  }
  XStoreName(dpy, window, options.title.c_str());
  XClassHint classHint{const_cast<char*>("orvane-test"), const_cast<char*>(options.wmClass.c_str())};
  XSetClassHint(dpy, window, &classHint);
  if (options.netWmPid) {
    const long pid = *options.netWmPid;
    XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  XMapRaised(dpy, window);
  XSync(dpy, False);

  // Override-redirect windows bypass the manager, so for them being viewable is enough.
  const bool ready = waitUntil(dpy, timeout, [&] {
    return isViewable(dpy, window) && (options.overrideRedirect || isManaged(dpy, window));
  });
  if (!ready) return std::unexpected("test window '" + options.title + "' was not mapped and managed in time");
  return result;
}

TestWindow::~TestWindow() {
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  // The next test's connection may be handed the same resource ids, so its
  // first window can carry this one's id. A window manager that has not yet
  // let go of this window would take the new one for it (keeping the old
  // frame and position): wait until it has dropped the id from its list.
  const EwmhAtoms atoms = EwmhAtoms::intern(display_);
  if (supportingWindowManager(display_, atoms) == None) return;
  const Atom clientList = XInternAtom(display_, "_NET_CLIENT_LIST", False);
  // The result is not used: after two seconds the destructor goes on either way. An unreadable
  // list counts as the id being gone.
  waitUntil(display_, std::chrono::seconds(2), [&] {
    auto clients = readLongProperty(display_, DefaultRootWindow(display_), clientList, XA_WINDOW);
    if (!clients) return true;
    for (long id : *clients)
      if (Window(id) == window_) return false;
    return true;
  });
}

Rect TestWindow::clientRect() const {
  Window root = None, child = None;
  int x = 0, y = 0, rootX = 0, rootY = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  // x and y are relative to the parent, which may be the manager's frame, so the position comes
  // from translating the window's own (0, 0) to the root instead.
  XGetGeometry(display_, window_, &root, &x, &y, &w, &h, &border, &depth);
  XTranslateCoordinates(display_, window_, root, 0, 0, &rootX, &rootY, &child);
  return Rect(rootX, rootY, w, h);
}

std::array<long, 4> TestWindow::frameExtents() const {
  const EwmhAtoms atoms = EwmhAtoms::intern(display_);
  auto extents = readLongProperty(display_, window_, atoms.netFrameExtents, XA_CARDINAL);
  if (!extents || extents->size() < 4) return {0, 0, 0, 0};
  return {(*extents)[0], (*extents)[1], (*extents)[2], (*extents)[3]};
}

Rect TestWindow::outerFrame() const {
  const EwmhAtoms atoms = EwmhAtoms::intern(display_);
  if (supportingWindowManager(display_, atoms) != None &&
      !readLongProperty(display_, window_, atoms.netFrameExtents, XA_CARDINAL)) {
    // No extents (i3): the manager's frame window is the outer frame.
    const Window frame = topLevelAncestor(display_, window_);
    Window root = None;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // The frame is a child of the root, so x and y are already root coordinates, of the border's
    // outer corner. w and h leave the border out: a width of 300 with a border of 2 gives 304.
    XGetGeometry(display_, frame, &root, &x, &y, &w, &h, &border, &depth);
    return Rect(x, y, w + 2 * border, h + 2 * border);
  }
  const Rect c = clientRect();
  const auto [left, right, top, bottom] = frameExtents();
  // A client at (100, 130) of 300 × 200 with extents 1, 1, 30, 1 gives (99, 100) and 302 × 231.
  return Rect(c.origin.x - left, c.origin.y - top, c.size.width + left + right, c.size.height + top + bottom);
}

namespace xtest {

// Presses the one key that carries the keysym. Modifiers it may need, such as Shift for a capital
// letter, are for the caller to press.
void key(Display* display, KeySym keysym, bool down) { keycode(display, XKeysymToKeycode(display, keysym), down); }

void keycode(Display* display, unsigned code, bool down) {
  // The last argument is a delay in milliseconds; CurrentTime is 0, so the event goes out at once.
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
}

void moveTo(Display* display, int x, int y) {
  // Screen -1 stands for the screen the pointer is on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

void button(Display* display, unsigned number, bool down) {
  XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
  XSync(display, False);
}

void click(Display* display, unsigned number) {
  button(display, number, true);
  button(display, number, false);
}

}  // namespace xtest

Rect TestWindow::visibleFrame() const {
  const Rect outer = outerFrame();
  auto shadow = readLongProperty(display_, window_, XInternAtom(display_, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL);
  if (!shadow || shadow->size() < 4) return outer;
  const auto& s = *shadow;
  // The widths come as left, right, top, bottom, so the origin moves by s[0] and s[2]. An outer
  // frame at (100, 100) of 300 × 200 with a shadow of 10, 10, 8, 12 gives (110, 108) and 280 ×
  // 180.
  return Rect(outer.origin.x + double(s[0]), outer.origin.y + double(s[2]), outer.size.width - double(s[0] + s[1]),
              outer.size.height - double(s[2] + s[3]));
}

}  // namespace orvane::test
