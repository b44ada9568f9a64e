#include "OrvanePlatform/X11/X11WindowCapturer.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "OrvanePlatform/X11/X11PixelReader.h"
#include "OrvanePlatform/X11/X11CaptureWatch.h"
#include "OrvanePlatform/X11/X11WindowStates.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeReply>;

using PixelRect = X11WindowCapturer::PixelRect;

PixelRect intersect(PixelRect a, PixelRect b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

std::string errorText(Display* display, unsigned char code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  return "X11#" + std::to_string(code) + ": " + text;
}

// The window a ConfigureNotify, GravityNotify, MapNotify or UnmapNotify
// tells of; 0 for any other event.
Window stateSubject(const XEvent& event) {
  switch (event.type) {
    case ConfigureNotify: return event.xconfigure.window;
    case GravityNotify: return event.xgravity.window;
    case MapNotify: return event.xmap.window;
    case UnmapNotify: return event.xunmap.window;
    default: return 0;
  }
}

// What one of those events tells of its window, taken into the state kept
// of it: the outer geometry (border included), the place, or whether it is
// mapped.
void takeState(WindowState& state, const XEvent& event) {
  switch (event.type) {
    case ConfigureNotify: {
      const XConfigureEvent& c = event.xconfigure;
      state.x = c.x;
      state.y = c.y;
      state.border = c.border_width;
      state.width = c.width + 2 * c.border_width;
      state.height = c.height + 2 * c.border_width;
      break;
    }
    case GravityNotify:
      state.x = event.xgravity.x;
      state.y = event.xgravity.y;
      break;
    case MapNotify: state.viewable = true; break;
    case UnmapNotify: state.viewable = false; break;
    default: break;
  }
}

}  // namespace

// One X connection of the pool, with what was probed on it once.
class X11WindowCapturer::Connection {
 public:
  DisplayHandle display;
  // Declared after the display, so it is destroyed (detached) before it.
  std::unique_ptr<X11PixelReader> reader;
  double devicePixelRatio = 1;
  bool composite = false;
  // Screen Recording on X11: whether a pixel of the root can be read, which
  // does not change while the connection lasts.
  bool rootReadable = false;
  Atom compositorSelection = None;
  Atom clientList = None;

  // `hearRoot`: the root's events are heard from the start (see Shown), in
  // the round trip the opening makes anyway.
  static std::unique_ptr<Connection> open(const std::string& name, bool hearRoot) {
    auto opened = openDisplay(name);
    if (!opened) return nullptr;
    auto c = std::make_unique<Connection>();
    c->display = std::move(*opened);
    Display* d = c->display.get();
    c->reader = std::make_unique<X11PixelReader>(d);
    int event = 0, error = 0;
    c->composite = XCompositeQueryExtension(d, &event, &error);
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    c->compositorSelection = XInternAtom(d, selection.c_str(), False);
    c->clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    c->devicePixelRatio = readDevicePixelRatio(d);
    xcb_connection_t* x = XGetXCBConnection(d);
    // xcb asks for the extensions' opcodes on first use: asked now, so no
    // capture waits for them.
    xcb_prefetch_extension_data(x, &xcb_shm_id);
    xcb_prefetch_extension_data(x, &xcb_composite_id);
    xcb_get_extension_data(x, &xcb_shm_id);
    xcb_get_extension_data(x, &xcb_composite_id);
    std::optional<ShownStart> shownStart;
    if (hearRoot) shownStart = c->askShown();
    xcb_generic_error_t* readError = nullptr;
    const XcbReply<xcb_get_image_reply_t> pixel(xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(DefaultRootWindow(d)), 0, 0, 1, 1, ~0u),
        &readError));
    const XcbReply<xcb_generic_error_t> failed(readError);
    c->rootReadable = pixel && !failed;
    // Not heard from the start, it is started by the first capture that needs it.
    if (shownStart) c->finishShown(*shownStart);
    return c;
  }

  // Xft.dpi / 96 from the resource database, 1 when unset.
  static double readDevicePixelRatio(Display* d) {
    const char* resources = XResourceManagerString(d);
    if (!resources) return 1;
    static std::once_flag once;
    std::call_once(once, [] { XrmInitialize(); });
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (!database) return 1;
    char* type = nullptr;
    XrmValue value{};
    double ratio = 1;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
      const double dpi = std::strtod(value.addr, nullptr);
      if (dpi > 0) ratio = dpi / 96.0;
    }
    XrmDestroyDatabase(database);
    return ratio;
  }

  // The pixels of one rectangle of a drawable, kept where they were read:
  // MIT-SHM first, else XGetImage.
  std::expected<KeptRows, unsigned char> read(Drawable drawable, Visual* visual, int depth, PixelRect r) {
    return reader->readKept(drawable, visual, depth, r.x, r.y, r.width, r.height);
  }

  // A frame this connection read from its pixmap, kept for the next capture
  // of its client: the pixmap named for it, and the frame and the client as
  // their StructureNotify events on this connection tell since they were
  // asked about. The events are selected before the questions and come in
  // order with the replies, so what came before a reply is read with it: a
  // frame's pixmap stays its own until the frame is resized, unmapped,
  // reparented or destroyed, each of which says so, and it is let go then.
  // What no event on the window tells, the redirection ending or changing
  // hands, the watch's count for it does.
  struct Kept {
    Window client = 0;                // the frame itself when it is its own client
    xcb_pixmap_t pixmap = XCB_NONE;   // none once let go
    std::uint64_t redirection = 0;    // the watch's count it was named under
    std::uint64_t frameSerial = 0;    // the watch's number for the frame then
    unsigned long visualID = 0;
    int depth = 0;
    WindowState frame;                // viewable: mapped (its parent is the root)
    WindowState clientState;          // in the frame, its parent; viewable: mapped
    std::uint64_t changes = 0;        // moves on with each change a capture would show
  };
  std::unordered_map<Window, Kept> kept;           // by frame
  std::unordered_map<Window, Window> keptClients;  // client → its frame in `kept`

  // The root's children as this connection's own events on the root tell
  // them (SubstructureNotify, and StructureNotify for the root's size), and
  // the clients it watches in their frames (StructureNotify). Each event
  // carries the number of the last request of this connection the server
  // had done when it happened, so what a reply tells is taken with the
  // events that came after its request and none before: the root-crop
  // capture then knows which windows lie above a frame, where and whether
  // they show, without asking each of them each time.
  struct Shown {
    struct Known {
      WindowState state;           // a root child: viewable is mapped; a client: mapped in its frame
      std::uint32_t asOf = 0;      // the request its answer came from
      bool known = false;          // whether its attributes and geometry were asked for
      // A root child the events told of from its making on (CreateNotify):
      // its place, size, border and whether it is mapped are known, not its
      // visual or class.
      bool placed = false;
      Window parent = 0;           // a client's frame, as asked
    };
    bool started = false;
    std::vector<Window> stack;     // the root's children, bottom first
    std::uint32_t stackAsOf = 0;   // the request the tree came from
    int rootWidth = 0, rootHeight = 0;
    std::unordered_map<Window, Known> windows;  // root children, and watched clients
    std::unordered_set<Window> clients;
    // Windows the root's events told were taken from the root into one of
    // its children (a client into its frame), by window: where a window
    // mapped a moment ago lies, before the watch has read it.
    std::unordered_map<Window, Window> framedIn;
    // A change taken in before this request counts against the read that is
    // being confirmed.
    std::optional<std::uint32_t> readSequence;
    bool changedBeforeRead = false;
  } shown;

  // Selects the root's events on this connection and reads its children and
  // size after that: one round trip, once.
  bool startShown() {
    if (shown.started) return true;
    return finishShown(askShown());
  }
  // The same in two halves, so the questions can ride in the write of others
  // and the answers come in their round trip. No event may be taken in
  // between: those after the questions would be lost to the tracking.
  struct ShownStart {
    xcb_query_tree_cookie_t tree;
    xcb_get_geometry_cookie_t geometry;
  };
  ShownStart askShown() {
    xcb_connection_t* x = XGetXCBConnection(display.get());
    const xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(display.get()));
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_discard_reply(x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask).sequence);
    hearsRoot = true;
    return {xcb_query_tree(x, root), xcb_get_geometry(x, root)};
  }
  bool finishShown(ShownStart asked) {
    xcb_connection_t* x = XGetXCBConnection(display.get());
    const auto treeCookie = asked.tree;
    const XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, treeCookie, nullptr));
    const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, asked.geometry, nullptr));
    if (!tree || !geometry) return false;
    shown.stack.assign(xcb_query_tree_children(tree.get()),
                       xcb_query_tree_children(tree.get()) + xcb_query_tree_children_length(tree.get()));
    shown.stackAsOf = treeCookie.sequence;
    shown.rootWidth = geometry->width;
    shown.rootHeight = geometry->height;
    for (auto it = shown.windows.begin(); it != shown.windows.end();) {
      it = shown.clients.contains(it->first) ? std::next(it) : shown.windows.erase(it);
    }
    shown.started = true;
    takeInEvents();
    return true;
  }

  // The frame `window` lies in as this connection's own events on the root
  // tell, read up to now: the child of the root they saw it taken into. A
  // window manager moving a client between frames of its own is not told
  // there, so a caller confirms the parent. Nothing before the root's
  // events are heard here.
  //
  // The events are read, not applied: a capture's questions go out first,
  // and what the events tell is applied while the server answers them
  // (applyRead). Those read since the last apply are looked through here,
  // in order, after what the applied ones tell.
  std::optional<X11CaptureWatch::Placement> placementFromEvents(Window window) {
    if (!shown.started) return std::nullopt;
    readInEvents();
    const Window root = DefaultRootWindow(display.get());
    std::optional<Window> frame;
    if (auto framed = shown.framedIn.find(window); framed != shown.framedIn.end()) frame = framed->second;
    for (const XEvent& event : unapplied) {
      if (event.xany.window != root || event.xany.send_event) continue;
      if (event.type == ReparentNotify && event.xreparent.window == window) {
        frame.reset();
        if (event.xreparent.parent != root) frame = event.xreparent.parent;
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
        frame.reset();
      }
    }
    if (!frame) return std::nullopt;
    // The frame must be a child of the root still, or have become one.
    bool onRoot = std::find(shown.stack.begin(), shown.stack.end(), *frame) != shown.stack.end();
    for (const XEvent& event : unapplied) {
      if (event.xany.window != root || event.xany.send_event) continue;
      if (event.type == CreateNotify && event.xcreatewindow.window == *frame) onRoot = true;
      if (event.type == ReparentNotify && event.xreparent.window == *frame) onRoot = event.xreparent.parent == root;
      if (event.type == DestroyNotify && event.xdestroywindow.window == *frame) onRoot = false;
    }
    if (!onRoot) return std::nullopt;
    return X11CaptureWatch::Placement{*frame, *frame};
  }

  // Where a child of the root lies and how large it is, as this
  // connection's events on the root tell it, read up to now: for a window
  // they told of from its making on or asked about since. Nothing for
  // another, or before the root's events are heard.
  std::optional<WindowState> geometryFromEvents(Window window) const {
    if (!shown.started) return std::nullopt;
    // An event on it read and not applied yet may have changed it.
    const auto names = [window](const XEvent& event) {
      return subjectOf(event) == window || (event.type == CreateNotify && event.xcreatewindow.window == window);
    };
    if (std::any_of(unapplied.begin(), unapplied.end(), names)) return std::nullopt;
    const auto found = shown.windows.find(window);
    if (found == shown.windows.end() || !(found->second.known || found->second.placed)) return std::nullopt;
    if (std::find(shown.stack.begin(), shown.stack.end(), window) == shown.stack.end()) return std::nullopt;
    return found->second.state;
  }

  // Asks the attributes and geometry of windows the events have not told all
  // of, and for a client its parent, in one write; `collect` takes them in.
  struct ShownQuestions {
    struct Asked {
      Window window;
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_geometry_cookie_t geometry;
      std::optional<xcb_query_tree_cookie_t> tree;
    };
    std::vector<Asked> asked;
  };
  void ask(ShownQuestions& questions, Window window, bool client) {
    xcb_connection_t* x = XGetXCBConnection(display.get());
    const auto w = static_cast<xcb_window_t>(window);
    ShownQuestions::Asked a{window, xcb_get_window_attributes(x, w), xcb_get_geometry(x, w), std::nullopt};
    if (client) a.tree = xcb_query_tree(x, w);
    questions.asked.push_back(a);
  }
  void collect(ShownQuestions& questions) {
    xcb_connection_t* x = XGetXCBConnection(display.get());
    for (const auto& a : questions.asked) {
      const XcbReply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(x, a.attributes, nullptr));
      const XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, a.geometry, nullptr));
      XcbReply<xcb_query_tree_reply_t> tree;
      if (a.tree) tree.reset(xcb_query_tree_reply(x, *a.tree, nullptr));
      const bool client = shown.clients.contains(a.window);
      // Gone meanwhile, or no longer where it was asked about: asked again
      // when it matters.
      if (!attributes || !geometry || (a.tree && !tree)) {
        shown.windows.erase(a.window);
        continue;
      }
      if (!client && std::find(shown.stack.begin(), shown.stack.end(), a.window) == shown.stack.end()) continue;
      Shown::Known& k = shown.windows[a.window];
      k.known = true;
      k.asOf = a.attributes.sequence;
      k.parent = tree ? tree->parent : 0;
      k.state.window = a.window;
      k.state.viewable = client ? attributes->map_state != XCB_MAP_STATE_UNMAPPED
                                : attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      k.state.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
      k.state.overrideRedirect = attributes->override_redirect;
      k.state.visualID = attributes->visual;
      k.state.depth = geometry->depth;
      k.state.x = geometry->x;
      k.state.y = geometry->y;
      k.state.border = geometry->border_width;
      k.state.width = geometry->width + 2 * geometry->border_width;
      k.state.height = geometry->height + 2 * geometry->border_width;
    }
    questions.asked.clear();
  }

  // Selects the window's StructureNotify on this connection, once. A child
  // of the root needs none once the root's events are heard: they tell the
  // same of it (SubstructureNotify), so each comes once.
  void watchStructure(Window window, bool rootChild) {
    if (rootChild && hearsRoot) return;
    if (!watched.insert(window).second) return;
    xcb_connection_t* x = XGetXCBConnection(display.get());
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Checked and dropped: a window gone meanwhile is no error to anyone.
    xcb_discard_reply(
        x, xcb_change_window_attributes_checked(x, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask).sequence);
  }
  bool watchesStructure(Window window, bool rootChild) const {
    return watched.contains(window) || (rootChild && hearsRoot);
  }
  bool hearsEvents() const { return !watched.empty() || shown.started; }

  // Keeps `frame` with a pixmap named for it at the connection's next
  // write, after the questions whose answers `entry` holds: what the events
  // tell from here on is read in.
  //
  // The events on the frame and the client taken in since the questions
  // went out (Recording) are applied to it: they came after the answers, or
  // with them, and would be lost to it otherwise.
  void keep(Window frame, Kept entry) {
    // Those that have come by now are read first, while xcb has nothing
    // queued: Xlib sends what xcb has queued before it reads, and a write
    // here would cost the capture two system calls more.
    takeInEvents();
    forget(frame);
    // Frames come and go: past a bound every kept frame is let go.
    if (kept.size() >= 64) {
      while (!kept.empty()) forget(kept.begin()->first);
    }
    sendFrees();
    xcb_connection_t* x = XGetXCBConnection(display.get());
    entry.pixmap = xcb_generate_id(x);
    // A window no longer redirected has no pixmap to name: the read of it
    // then fails, and the frame is asked about again. The naming, with any
    // frees let go meanwhile, waits in xcb's queue for the connection's
    // next write, the next capture's most often, which it goes out ahead
    // of. A change to the frame before the server names it comes as an
    // event after the answers, as one after would, and lets it go: a
    // resize then lets go a pixmap that would have served, which costs a
    // read more, never a stale one.
    xcb_discard_reply(x, xcb_composite_name_window_pixmap_checked(x, static_cast<xcb_window_t>(frame), entry.pixmap).sequence);
    if (entry.client != frame) keptClients[entry.client] = frame;
    kept[frame] = entry;
    if (recording) {
      for (const XEvent& event : recording->events) applyKept(event);
    }
  }

  // The events on a frame and its client taken in while a capture of them
  // runs, that came after request `since` (all of them without): what they
  // tell after the state the capture read them in, which a frame it keeps
  // takes in and its read is checked with.
  struct Recording {
    Window frame = 0, client = 0;
    std::optional<std::uint32_t> since;
    std::vector<XEvent> events;
  };
  std::optional<Recording> recording;

  // Whether the events recorded leave the frame as large as `frame` says and
  // its client where and as large as `client` says, all along: neither
  // resized, unmapped, reparented or destroyed in between, nor the client
  // moved in its frame. A frame moved keeps its pixels.
  bool heldSinceAsked(const WindowState& frame, const std::optional<WindowState>& client) const {
    if (!recording) return true;
    for (const XEvent& event : recording->events) {
      const bool isFrame = subjectOf(event) == recording->frame;
      if (!isFrame && !client) return false;
      const WindowState& was = isFrame ? frame : *client;
      switch (event.type) {
        case ConfigureNotify:
        case GravityNotify: {
          WindowState now = was;
          takeState(now, event);
          if (now.width != was.width || now.height != was.height) return false;
          if (!isFrame && (now.x != was.x || now.y != was.y)) return false;
          break;
        }
        case MapNotify: break;  // an unmap before it says so
        default: return false;  // unmapped, reparented or destroyed
      }
    }
    return true;
  }
  void forget(Window frame) {
    auto found = kept.find(frame);
    if (found == kept.end()) return;
    letGo(found->second);
    if (found->second.client != frame) keptClients.erase(found->second.client);
    kept.erase(found);
  }
  // Asks the server to free the pixmaps let go since the last call, queued
  // for the connection's next write. Each Xlib call that reads events first
  // sends what xcb has queued, so the frees an event calls for while the
  // server answers a capture wait for a write the capture makes anyway
  // instead of costing one of their own.
  void sendFrees() {
    xcb_connection_t* x = XGetXCBConnection(display.get());
    for (const xcb_pixmap_t pixmap : freeing) xcb_discard_reply(x, xcb_free_pixmap_checked(x, pixmap).sequence);
    freeing.clear();
  }

  // Reads the events that have come and applies them to the kept frames;
  // the pixmaps they make stale are let go with sendFrees.
  void takeInEvents() {
    readInEvents();
    applyRead();
  }
  // Reads the events that have come, after those read before and not
  // applied yet. What Xlib has queued already is older and goes first; then
  // one read takes in what has come since, with what xcb read in alongside
  // replies. Xlib reads until it finds nothing, so a second look would only
  // cost a read more.
  void readInEvents() {
    Display* d = display.get();
    const auto take = [&] {
      while (XEventsQueued(d, QueuedAlready) > 0) {
        XNextEvent(d, &unapplied.emplace_back());
      }
    };
    take();
    if (XEventsQueued(d, QueuedAfterReading) > 0) take();
  }
  // Applies the events read and not applied yet, in the order they came.
  void applyRead() {
    // Taken out first: applying reads no more events, but keeps none either.
    std::vector<XEvent> events;
    events.swap(unapplied);
    for (const XEvent& event : events) apply(event);
    events.clear();
    if (unapplied.empty()) unapplied.swap(events);  // its room serves the next read
  }

 private:
  std::unordered_set<Window> watched;  // windows this connection selected StructureNotify on
  bool hearsRoot = false;              // SubstructureNotify on the root is selected
  std::vector<XEvent> unapplied;       // read, in the order they came, and not applied yet
  std::vector<xcb_pixmap_t> freeing;   // let go, not yet asked to be freed (sendFrees)

  // Whether an event came after request `sequence` was done.
  static bool after(unsigned long serial, std::uint32_t sequence) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(serial) - sequence) >= 0;
  }
  void changed(const XEvent& event) {
    if (shown.readSequence && !after(event.xany.serial, *shown.readSequence)) shown.changedBeforeRead = true;
  }
  // The known state of `window` for an event after its answer; null when
  // it is not known or the answer came after the event.
  Shown::Known* knownFor(Window window, unsigned long serial) {
    auto found = shown.windows.find(window);
    if (found == shown.windows.end() || !(found->second.known || found->second.placed) ||
        !after(serial, found->second.asOf)) {
      return nullptr;
    }
    return &found->second;
  }
  void removeFromStack(Window window) {
    shown.stack.erase(std::remove(shown.stack.begin(), shown.stack.end(), window), shown.stack.end());
  }
  void applyShown(const XEvent& event) {
    if (!shown.started) return;
    const Window root = DefaultRootWindow(display.get());
    const Window where = event.xany.window;
    const unsigned long serial = event.xany.serial;
    const bool stackEvent = after(serial, shown.stackAsOf);
    if (where == root) {
      switch (event.type) {
        case CreateNotify: {
          const Window w = event.xcreatewindow.window;
          if (!stackEvent) return;
          removeFromStack(w);
          shown.stack.push_back(w);  // created on top
          // Made unmapped, where the event says.
          const XCreateWindowEvent& c = event.xcreatewindow;
          Shown::Known& k = shown.windows[w];
          k = Shown::Known{};
          k.placed = true;
          k.asOf = static_cast<std::uint32_t>(serial);
          k.state.window = w;
          k.state.overrideRedirect = c.override_redirect;
          k.state.x = c.x;
          k.state.y = c.y;
          k.state.border = c.border_width;
          k.state.width = c.width + 2 * c.border_width;
          k.state.height = c.height + 2 * c.border_width;
          changed(event);
          return;
        }
        case DestroyNotify: {
          const Window w = event.xdestroywindow.window;
          if (w == root) return;
          if (stackEvent) removeFromStack(w);
          shown.windows.erase(w);
          // With a frame the windows in it go.
          shown.framedIn.erase(w);
          std::erase_if(shown.framedIn, [w](const auto& entry) { return entry.second == w; });
          changed(event);
          return;
        }
        case ReparentNotify: {
          const Window w = event.xreparent.window;
          if (stackEvent) {
            removeFromStack(w);
            if (event.xreparent.parent == root) shown.stack.push_back(w);  // reparented on top
          }
          shown.windows.erase(w);
          if (event.xreparent.parent == root) {
            shown.framedIn.erase(w);
          } else {
            shown.framedIn[w] = event.xreparent.parent;
          }
          changed(event);
          return;
        }
        case CirculateNotify: {
          const Window w = event.xcirculate.window;
          if (!stackEvent) return;
          removeFromStack(w);
          if (event.xcirculate.place == PlaceOnTop) {
            shown.stack.push_back(w);
          } else {
            shown.stack.insert(shown.stack.begin(), w);
          }
          changed(event);
          return;
        }
        case ConfigureNotify: {
          const XConfigureEvent& c = event.xconfigure;
          if (c.window == root) {
            if (stackEvent) {
              shown.rootWidth = c.width;
              shown.rootHeight = c.height;
              changed(event);
            }
            return;
          }
          if (stackEvent) {
            removeFromStack(c.window);
            if (c.above == None) {
              shown.stack.insert(shown.stack.begin(), c.window);
            } else {
              auto sibling = std::find(shown.stack.begin(), shown.stack.end(), c.above);
              if (sibling == shown.stack.end()) {
                // A sibling not heard of: the tree is read again.
                shown.started = false;
                changed(event);
                return;
              }
              shown.stack.insert(std::next(sibling), c.window);
            }
          }
          if (Shown::Known* k = knownFor(c.window, serial)) takeState(k->state, event);
          changed(event);
          return;
        }
        case GravityNotify:
        case MapNotify:
        case UnmapNotify:
          if (Shown::Known* k = knownFor(stateSubject(event), serial)) takeState(k->state, event);
          changed(event);
          return;
        default: return;
      }
    }
    // A watched client's own events.
    if (!shown.clients.contains(where)) return;
    switch (event.type) {
      case ConfigureNotify:
      case GravityNotify:
      case MapNotify:
      case UnmapNotify:
        if (stateSubject(event) != where) return;
        if (Shown::Known* k = knownFor(where, serial)) takeState(k->state, event);
        break;
      case ReparentNotify:
      case DestroyNotify:
        // Elsewhere, or gone: asked again if it is captured again.
        shown.windows.erase(where);
        if (event.type == DestroyNotify) shown.clients.erase(where);
        break;
      default: return;
    }
    changed(event);
  }

  void letGo(Kept& entry) {
    if (entry.pixmap == XCB_NONE) return;
    freeing.push_back(entry.pixmap);
    entry.pixmap = XCB_NONE;
  }

  static Window subjectOf(const XEvent& event) {
    if (event.type == ReparentNotify) return event.xreparent.window;
    if (event.type == DestroyNotify) return event.xdestroywindow.window;
    return stateSubject(event);
  }
  void apply(const XEvent& event) {
    // A window manager tells a client where it lies with a ConfigureNotify
    // of its own (ICCCM), in root coordinates, which the client's watchers
    // hear too: only what the server tells is the window's state.
    if (event.xany.send_event) return;
    applyShown(event);
    const Window subject = subjectOf(event);
    if (subject == 0) return;
    if (recording && (subject == recording->frame || subject == recording->client) &&
        (!recording->since || after(event.xany.serial, *recording->since))) {
      recording->events.push_back(event);
    }
    applyKept(event);
  }
  // What an event tells of a kept frame or its client.
  void applyKept(const XEvent& event) {
    const Window subject = subjectOf(event);
    if (subject == 0) return;
    // A window is told of by its own events where it is watched, and a
    // child of the root by the root's otherwise: each event is taken once.
    const Window root = DefaultRootWindow(display.get());
    if (event.xany.window != subject && (event.xany.window != root || watched.contains(subject))) return;
    if (event.type == DestroyNotify) watched.erase(subject);
    Window frame = subject;
    bool isFrame = true;
    if (!kept.contains(subject)) {
      auto client = keptClients.find(subject);
      if (client == keptClients.end()) return;
      frame = client->second;
      isFrame = false;
    }
    Kept& entry = kept.at(frame);
    WindowState& state = isFrame ? entry.frame : entry.clientState;
    switch (event.type) {
      case ConfigureNotify: {
        const int width = state.width, height = state.height;
        takeState(state, event);
        const bool resized = width != state.width || height != state.height;
        // A frame moved or restacked keeps its pixmap; resized, it has another.
        if (isFrame && resized) letGo(entry);
        if (!isFrame || resized) ++entry.changes;
        break;
      }
      case GravityNotify:
        takeState(state, event);
        if (!isFrame) ++entry.changes;
        break;
      case MapNotify:
        takeState(state, event);
        ++entry.changes;
        break;
      case UnmapNotify:
        // Unmapped, a frame's pixmap goes; mapped again it has a new one.
        takeState(state, event);
        if (isFrame) letGo(entry);
        ++entry.changes;
        break;
      default:  // reparented or destroyed: another placement, or no window
        forget(frame);
    }
  }
};

struct X11WindowCapturer::Taken {
  KeptRows rows;
  bool composited = false;   // read from the frame's pixmap
  PixelRect read;            // what was read: of the pixmap, or of the root
  std::vector<std::optional<WindowState>> covers;  // the windows above (root-crop path)
  PixelRect outer;           // the frame, in the root
  std::optional<PixelRect> client;  // the client's own pixels, in the root
  Window frame = 0;
  std::uint64_t frameSerial = 0;
  std::optional<std::uint64_t> drawnBefore;
};

X11WindowCapturer::X11WindowCapturer(double captureScale, std::string displayName,
                                     std::function<bool()> screenRecordingPermitted, CoveredWindows covered)
    : captureScale_(std::clamp(captureScale, 0.1, 1.0)),
      displayName_(std::move(displayName)),
      screenRecordingPermitted_(std::move(screenRecordingPermitted)) {
  watch_ = X11CaptureWatch::start(displayName_, covered == CoveredWindows::whole
                                                    ? X11CaptureWatch::Redirect::whileNoCompositor
                                                    : X11CaptureWatch::Redirect::never);
  // The pixmaps idle connections keep of windows since changed are let go
  // as the watch hears of it, not only at their next capture.
  if (watch_) watch_->onTopLevelChanges([this] { sweepIdle(); });
}

X11WindowCapturer::~X11WindowCapturer() {
  // The watch's thread sweeps the pool: it stops first.
  watch_.reset();
}

bool X11WindowCapturer::redirecting() const { return watch_ && watch_->redirecting(); }

bool X11WindowCapturer::unchangedSinceLastCapture(const WindowInfo& window) {
  if (!watch_) return false;
  DrawnAtCapture last;
  {
    std::lock_guard lock(shapeMutex_);
    auto found = drawnAtCapture_.find(window.windowID);
    if (found == drawnAtCapture_.end()) return false;
    last = found->second;
  }
  // A frame destroyed or let go since is no longer counted; one numbered
  // anew is another window. The count first: it reads the watch's news.
  return watch_->drawCount(last.frame) == last.drawCount &&
         watch_->topLevelSerial(last.frame).value_or(0) == last.frameSerial;
}

long long X11WindowCapturer::unionArea(const std::vector<PixelRect>& rects, PixelRect within) {
  // Few rectangles: the strips between their distinct x edges, each summed
  // as the union of the y ranges crossing it.
  std::vector<PixelRect> cut;
  std::vector<int> xs;
  for (const auto& r : rects) {
    const PixelRect c = intersect(r, within);
    if (c.empty()) continue;
    cut.push_back(c);
    xs.push_back(c.x);
    xs.push_back(c.x + c.width);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  long long area = 0;
  std::vector<std::pair<int, int>> spans;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    spans.clear();
    for (const auto& c : cut) {
      if (c.x <= xs[i] && c.x + c.width >= xs[i + 1]) spans.emplace_back(c.y, c.y + c.height);
    }
    std::sort(spans.begin(), spans.end());
    long long covered = 0;
    int top = 0, bottom = 0;
    bool open = false;
    for (const auto& [a, b] : spans) {
      if (!open || a > bottom) {
        if (open) covered += bottom - top;
        top = a;
        bottom = b;
        open = true;
      } else {
        bottom = std::max(bottom, b);
      }
    }
    if (open) covered += bottom - top;
    area += covered * (xs[i + 1] - xs[i]);
  }
  return area;
}

double X11WindowCapturer::effectiveFactor(double captureScale, double devicePixelRatio) {
  if (devicePixelRatio <= 0) devicePixelRatio = 1;
  return std::min(1.0, captureScale * 2.0 / devicePixelRatio);
}

std::optional<int> X11WindowCapturer::pixelLength(double points, double factor) {
  const double rounded = std::round(points * factor);  // halves away from zero
  if (rounded < 1) return std::nullopt;
  return static_cast<int>(rounded);
}

RGBAImage X11WindowCapturer::downscaled(const PixelRows& image, int width, int height) {
  RGBAImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    const int y0 = static_cast<int>(y * sy);
    const int y1 = std::max(y0 + 1, std::min(image.height, static_cast<int>(std::ceil((y + 1) * sy))));
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(x * sx);
      const int x1 = std::max(x0 + 1, std::min(image.width, static_cast<int>(std::ceil((x + 1) * sx))));
      unsigned sum[4] = {0, 0, 0, 0};
      for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
          const auto p = image.rgba(xx, yy);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* dst = out.pixels.data() + out.offset(x, y);
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

std::unique_ptr<X11WindowCapturer::Connection> X11WindowCapturer::takeConnection() {
  {
    std::lock_guard lock(poolMutex_);
    while (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      if (!isDisplayDead(connection->display.get())) return connection;
    }
  }
  // With the watch, a capture's connection hears the root's events from the
  // start: a window framed while the watch rests is found where they put it.
  return Connection::open(displayName_, watch_ != nullptr);
}

void X11WindowCapturer::giveBack(std::unique_ptr<Connection> connection) {
  if (!connection || isDisplayDead(connection->display.get())) return;
  std::lock_guard lock(poolMutex_);
  idle_.push_back(std::move(connection));
}

// Hands a pooled connection back when the capture ends, however it ends.
struct X11WindowCapturer::Lease {
  X11WindowCapturer& owner;
  std::unique_ptr<Connection> connection;
  ~Lease() { owner.giveBack(std::move(connection)); }
};

std::optional<X11WindowCapturer::Shape> X11WindowCapturer::cachedShape(unsigned long frame) {
  std::lock_guard lock(shapeMutex_);
  auto found = shapes_.find(frame);
  if (found == shapes_.end()) return std::nullopt;
  return found->second;
}

void X11WindowCapturer::rememberShape(unsigned long frame, const Shape& shape) {
  std::lock_guard lock(shapeMutex_);
  // Frames come and go: the table is emptied now and then instead of swept.
  if (shapes_.size() >= 256) shapes_.clear();
  shapes_[frame] = shape;
}

void X11WindowCapturer::forgetShape(unsigned long frame) {
  std::lock_guard lock(shapeMutex_);
  shapes_.erase(frame);
}

std::optional<X11WindowCapturer::Content> X11WindowCapturer::cachedFreshContent() const {
  if (cachedContent_ && Clock::now() - cachedContent_->fetched < contentFreshness) return cachedContent_->content;
  return std::nullopt;
}

std::expected<X11WindowCapturer::Content, CaptureError> X11WindowCapturer::fetchContent() {
  Lease lease{*this, takeConnection()};
  if (!lease.connection) return std::unexpected(CaptureError::captureFailed("X11#0: cannot open the display"));
  Display* d = lease.connection->display.get();
  const Window root = DefaultRootWindow(d);
  Content content;
  // Monitors change as rarely as the client list, so they are read with it.
  content.monitors = readMonitors(d);
  XErrorTrap trap(d);
  auto clients = readLongProperty(d, root, lease.connection->clientList, XA_WINDOW);
  if (!clients) {
    // No window manager: every top-level window is its own frame.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) content.frames.emplace(static_cast<std::uint32_t>(children[i]), children[i]);
      if (children) XFree(children);
    }
    return content;
  }
  // A client destroyed while being walked is left out.
  const std::vector<unsigned long> windows(clients->begin(), clients->end());
  for (const auto& [client, placement] : X11CaptureWatch::walk(d, windows)) {
    content.frames.emplace(static_cast<std::uint32_t>(client), placement.topLevel);
  }
  return content;
}

std::expected<X11WindowCapturer::Content, CaptureError> X11WindowCapturer::shareableContent() {
  std::shared_future<void> fetch;
  std::optional<std::promise<void>> ours;
  {
    std::lock_guard lock(contentMutex_);
    if (auto fresh = cachedFreshContent()) return *fresh;
    if (inFlightFetch_) {
      fetch = *inFlightFetch_;
    } else {
      ours.emplace();
      fetch = ours->get_future().share();
      inFlightFetch_ = fetch;
    }
  }
  if (ours) {
    // This caller runs the shared fetch; the others wait for it.
    auto content = fetchContent();
    {
      std::lock_guard lock(contentMutex_);
      if (content) cachedContent_.emplace(CachedContent{*content, Clock::now()});
      inFlightFetch_.reset();
    }
    ours->set_value();
  }
  fetch.wait();
  {
    std::lock_guard lock(contentMutex_);
    if (auto fresh = cachedFreshContent()) return *fresh;
  }
  // The shared fetch failed: fetch directly, without the cache.
  return fetchContent();
}

std::vector<X11WindowCapturer::Monitor> X11WindowCapturer::readMonitors(Display* d) {
  std::vector<Monitor> list;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  for (int i = 0; monitors && i < count; ++i) {
    const auto& m = monitors[i];
    if (m.noutput > 0) list.push_back({m.x, m.y, m.width, m.height, static_cast<std::uint32_t>(m.outputs[0])});
  }
  if (monitors) XRRFreeMonitors(monitors);
  return list;
}

std::vector<X11WindowCapturer::Monitor> X11WindowCapturer::watchedMonitors(Display* d) {
  {
    std::lock_guard lock(monitorMutex_);
    if (monitors_ && monitors_->generation == watch_->monitorGeneration(X11CaptureWatch::Reading::asRead)) {
      return monitors_->list;
    }
  }
  // A change the watch reports while this reads makes the list stale at once.
  const std::uint64_t generation = watch_->monitorGeneration(X11CaptureWatch::Reading::asRead);
  auto list = readMonitors(d);
  std::lock_guard lock(monitorMutex_);
  monitors_ = WatchedMonitors{list, generation};
  return list;
}

std::expected<CapturedImage, CaptureError> X11WindowCapturer::snapshot(const WindowInfo& window,
                                                                    std::stop_token /*stop*/) {
  if (screenRecordingPermitted_ && !screenRecordingPermitted_()) {
    return std::unexpected(CaptureError::screenRecordingDenied());
  }
  Lease lease{*this, takeConnection()};
  // A display that cannot be reached cannot be recorded either.
  if (!lease.connection) {
    if (!screenRecordingPermitted_) return std::unexpected(CaptureError::screenRecordingDenied());
    return std::unexpected(CaptureError::captureFailed("X11#0: cannot open the display"));
  }
  Display* d = lease.connection->display.get();
  // Where the window lies: as the watch's events tell, checked with the
  // capture's own questions; without the watch, from the list of windows.
  std::optional<Content> content;
  std::optional<Placement> placement;
  bool checked = false;
  // The watch's answers are taken as it has read them, after one look for
  // news it has not: a capture confirms what it uses of them with its own
  // questions, in the round trip of its read, so the news need not be read
  // first. It is for a window the watch has not heard of (created a moment
  // ago), which a walk would cost a round trip more.
  using Reading = X11CaptureWatch::Reading;
  bool watchBehind = false;
  // Whether this connection's events were read just now, while looking for
  // the window (they are applied before anything else needs them): reading
  // again at once would only cost a system call and send what they queued.
  bool eventsTakenIn = false;
  if (watch_) {
    watchBehind = watch_->behind();
    // While the watch is behind, the connection's own events on the root,
    // read up to now, tell where a window lies more freshly than the
    // watch's answers: a window mapped a moment ago, which the watch has not
    // read of yet or has read only as made on the root, is captured where
    // they put it without the watch reading its news first. The capture
    // confirms the parent with its own questions either way.
    if (watchBehind) {
      eventsTakenIn = lease.connection->shown.started;
      placement = lease.connection->placementFromEvents(window.windowID);
    }
    if (!placement) placement = watch_->placementOf(window.windowID, Reading::asRead);
    if (!placement && watchBehind) {
      placementLookups_.fetch_add(1, std::memory_order_relaxed);
      watch_->catchUp();
      watchBehind = false;
      placement = watch_->placementOf(window.windowID, Reading::asRead);
    }
  } else {
    auto listed = shareableContent();
    if (!listed) return std::unexpected(listed.error());
    content = std::move(*listed);
    if (auto frame = content->frames.find(window.windowID); frame != content->frames.end()) {
      placement = Placement{frame->second, 0};
      checked = true;
    }
  }
  const auto walkUp = [&]() -> std::optional<Placement> {
    placementLookups_.fetch_add(1, std::memory_order_relaxed);
    const unsigned long asked[] = {static_cast<unsigned long>(window.windowID)};
    auto walked = X11CaptureWatch::walk(d, asked);
    auto found = walked.find(asked[0]);
    if (found == walked.end()) return std::nullopt;
    if (watch_) watch_->learned(asked[0], found->second);
    return found->second;
  };
  // A window the watch has not heard of yet (mapped a moment ago) is walked
  // up to its frame at once.
  if (!placement && watch_) {
    placement = walkUp();
    checked = true;
  }
  if (!placement) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
  const std::vector<Monitor>* monitors = content ? &content->monitors : nullptr;
  // A frame this connection read before and whose events say nothing of it
  // since is read at once.
  if (!checked) {
    if (auto image = captureKept(window, *lease.connection, *placement, watchBehind, eventsTakenIn, monitors)) {
      return std::move(*image);
    }
    if (auto image = captureShown(window, *lease.connection, *placement, eventsTakenIn, monitors)) {
      return std::move(*image);
    }
  }
  bool moved = false;
  auto image = captureAt(window, *lease.connection, *placement, !checked, watchBehind, monitors, moved);
  if (moved) {
    // The window manager put it elsewhere since the watch last heard.
    placement = walkUp();
    if (!placement) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
    image = captureAt(window, *lease.connection, *placement, false, watchBehind, monitors, moved);
  }
  return image;
}

std::expected<CapturedImage, CaptureError> X11WindowCapturer::captureAt(const WindowInfo& window,
                                                                     Connection& connection, Placement placement,
                                                                     bool checkParent, bool watchBehind,
                                                                     const std::vector<Monitor>* knownMonitors,
                                                                     bool& moved, FrameGeometry frameSource) {
  moved = false;
  using Reading = X11CaptureWatch::Reading;
  const Window frame = placement.topLevel;
  const Window client = window.windowID;
  Display* d = connection.display.get();
  xcb_connection_t* c = XGetXCBConnection(d);
  const Window root = DefaultRootWindow(d);
  const int screen = DefaultScreen(d);

  // The read depends on the window's state, the compositing manager and, on
  // the root-crop path, the windows above: one round trip to ask for them, and
  // one more to read. The shape the last capture of this frame found is read
  // at once with those questions, in the same write; the answers then
  // confirm it, or the read is made again with the shape they give.
  if (!screenRecordingPermitted_ && !connection.rootReadable) {
    return std::unexpected(CaptureError::screenRecordingDenied());
  }
  // Pixmaps let go since the last write go out with the questions.
  connection.sendFrees();
  // Taken before the read, so drawing while it runs counts as a change; one
  // among news not read yet counts as a change after the capture.
  const std::optional<std::uint64_t> drawnBefore = watch_ ? watch_->drawCount(frame, Reading::asRead) : std::nullopt;
  std::optional<Shape> guess = cachedShape(frame);
  const bool shapeKept = guess.has_value();
  // Whether windows are redirected is known from the watch's events when it
  // hears the compositing manager; it is asked otherwise. The windows above
  // matter only to a frame cut from the root.
  // News not read yet cannot have changed our own redirection (the watch
  // changes it as it reads); a pixmap gone with another's is read from the
  // root instead, below.
  std::optional<bool> knownComposited;
  if (const auto manager = watch_ ? watch_->compositorRuns(Reading::asRead) : std::nullopt) {
    knownComposited = connection.composite && (*manager || watch_->redirecting(Reading::asRead));
  }
  // A frame read from its pixmap is kept on this connection for the next
  // capture (Connection::Kept): its structure and its client's are watched
  // before they are asked about, so no change after the answers goes
  // unheard.
  const bool trackable = watch_ && knownComposited.value_or(false) && connection.reader->usesSharedMemory();
  const std::uint64_t redirection = watch_ ? watch_->redirectionGeneration(Reading::asRead) : 0;
  if (trackable) {
    connection.watchStructure(frame, true);
    if (client != frame && placement.parent == frame) connection.watchStructure(client, false);
  }
  std::optional<xcb_get_selection_owner_cookie_t> ownerCookie;
  if (!knownComposited) {
    ownerCookie = xcb_get_selection_owner(c, static_cast<xcb_atom_t>(connection.compositorSelection));
  }
  auto askTree = [&] { return xcb_query_tree(c, static_cast<xcb_window_t>(root)); };
  std::optional<xcb_query_tree_cookie_t> treeCookie;
  if (!knownComposited.value_or(false)) treeCookie = askTree();
  // The root's size matters only to a frame cut from the root: it is not
  // asked where the window's own pixmap is read.
  const bool askRoot = !knownComposited.value_or(false);
  // Each reply the server sends on its own: what cannot have changed is not
  // asked. A frame's visual does not change while it lives, and a frame is
  // viewable whenever the client in it is, so with the same frame as at the
  // last capture (the watch's number for it says so) only its geometry is.
  // With news not read, the number may be that of a window gone whose id
  // the frame took over: it is not trusted then.
  const std::uint64_t frameSerial = watch_ ? watch_->topLevelSerial(frame).value_or(0) : 0;  // 0: none
  const bool frameAttributesKnown =
      frame != client && shapeKept && frameSerial != 0 && guess->frameSerial == frameSerial && !watchBehind;
  // A frame never read before, a window mapped a moment ago most often, is
  // read from its pixmap where the listing put it, in the screen's visual as
  // most frames are: the answers confirm that as they confirm a kept shape,
  // and only a guess that was wrong costs the read again.
  if (!guess && knownComposited.value_or(false)) {
    const auto width = std::lround(window.frame.width()), height = std::lround(window.frame.height());
    if (width > 0 && height > 0 && width <= 32767 && height <= 32767) {
      guess = Shape{true, XVisualIDFromVisual(DefaultVisual(d, screen)), DefaultDepth(d, screen),
                    PixelRect{0, 0, int(width), int(height)}, {}, frameSerial};
    }
  }
  // A frame read from its pixmap whose place and size this connection's
  // events on the root tell (a frame made since it opened, most often): only
  // its attributes are asked, for its visual and whether it is mapped. A
  // change of size the events had not told yet comes before the read's
  // reply and is checked after it.
  std::optional<WindowState> frameFromEvents;
  if (!frameAttributesKnown && trackable && frameSource == FrameGeometry::fromEvents) {
    frameFromEvents = connection.geometryFromEvents(frame);
  }
  std::optional<xcb_get_window_attributes_cookie_t> frameAttributesCookie;
  if (frameFromEvents) {
    frameAttributesCookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(frame));
    const PixelRect placed{0, 0, frameFromEvents->width, frameFromEvents->height};
    if (guess && guess->composited && !placed.empty()) guess->read = placed;
  }
  std::vector<Window> asked;
  if (!frameAttributesKnown && !frameFromEvents) asked.push_back(frame);
  if (askRoot) asked.push_back(root);
  if (frame != client) asked.push_back(client);
  WindowStateBatch stateBatch(d, asked);
  std::optional<xcb_get_geometry_cookie_t> frameGeometryCookie;
  if (frameAttributesKnown) frameGeometryCookie = xcb_get_geometry(c, static_cast<xcb_window_t>(frame));
  // Where the client lies within its frame: from its geometry when the frame
  // is its parent (the parent is confirmed below), else asked in the same
  // round trip.
  const bool originFromGeometry = frame != client && placement.parent == frame;
  std::optional<xcb_translate_coordinates_cookie_t> clientOriginCookie;
  if (frame != client && !originFromGeometry) {
    clientOriginCookie = xcb_translate_coordinates(c, static_cast<xcb_window_t>(client),
                                                   static_cast<xcb_window_t>(frame), 0, 0);
  }
  // The parent the watch knows, confirmed in the same round trip.
  std::optional<xcb_query_tree_cookie_t> clientTreeCookie;
  if (checkParent) clientTreeCookie = xcb_query_tree(c, static_cast<xcb_window_t>(client));
  std::optional<WindowStateBatch> guessedCovers;
  if (guess && !guess->composited) guessedCovers.emplace(d, guess->above);

  // A redirected window: its own pixmap, whatever lies above it. The frame cut
  // from the root otherwise (a read outside the root is a BadMatch). The
  // pixels stay where the server wrote them and are handed out from there.
  // The read is queued behind the questions, so they go out in one write: the
  // pixmap is named, read and let go there, and errors come with the reply.
  using Read = std::expected<KeptRows, unsigned char>;
  auto sendShape = [&](const Shape& shape) -> std::optional<X11PixelReader::PendingRead> {
    const PixelRect& r = shape.read;
    if (!shape.composited) {
      return connection.reader->sendKept(root, DefaultVisual(d, screen), DefaultDepth(d, screen), r.x, r.y, r.width,
                                         r.height);
    }
    Visual* visual = visualOfID(d, shape.visualID);
    if (!visual || !connection.reader->usesSharedMemory()) return std::nullopt;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_discard_reply(c, xcb_composite_name_window_pixmap_checked(c, static_cast<xcb_window_t>(frame), pixmap).sequence);
    auto pending = connection.reader->sendKept(pixmap, visual, shape.depth, r.x, r.y, r.width, r.height);
    xcb_discard_reply(c, xcb_free_pixmap_checked(c, pixmap).sequence);
    return pending;
  };
  // Without MIT-SHM, or where the queued read failed, the read is made again
  // on its own, falling back to XGetImage.
  auto readShapeAlone = [&](const Shape& shape) -> Read {
    if (!shape.composited) return connection.read(root, DefaultVisual(d, screen), DefaultDepth(d, screen), shape.read);
    XErrorTrap trap(d);
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, frame);
    Visual* visual = visualOfID(d, shape.visualID);
    Read read = std::unexpected(static_cast<unsigned char>(BadMatch));
    if (visual) read = connection.read(pixmap, visual, shape.depth, shape.read);
    XFreePixmap(d, pixmap);
    // A failed read may leave errors of the naming behind: they are taken in
    // now, so no later request on this connection is blamed for them.
    if (!read) trap.failed();
    return read;
  };
  auto receiveShape = [&](const Shape& shape, std::optional<X11PixelReader::PendingRead>& pending) -> Read {
    if (pending) {
      Read read = connection.reader->receive(*pending);
      pending.reset();
      if (read) return read;
    }
    return readShapeAlone(shape);
  };
  auto readShape = [&](const Shape& shape) -> Read {
    auto pending = sendShape(shape);
    return receiveShape(shape, pending);
  };
  std::optional<X11PixelReader::PendingRead> guessedPending;
  if (guess) guessedPending = sendShape(*guess);
  // The connection's events, a dozen or more for a window mapped a moment
  // ago, are taken in while the server answers rather than before the
  // questions; what they tell of the frame and its client after the state
  // the read was made in is recorded, for the frame kept below and to check
  // the read with.
  struct StopRecording {
    Connection& connection;
    ~StopRecording() { connection.recording.reset(); }
  };
  std::optional<StopRecording> stopRecording;
  // The events read before the questions, to find the window, came before
  // every answer and before the read, and the frame's state from events
  // takes in none of them about it: they are applied unrecorded.
  xcb_flush(c);
  connection.applyRead();
  if (trackable) {
    // Where the frame's state is the events', every event taken in from here
    // on came after it; where it is the answers', those before the first
    // question are older than them.
    std::optional<std::uint32_t> since;
    if (!frameAttributesCookie) {
      if (auto first = stateBatch.firstSequence()) {
        since = *first;
      } else if (frameGeometryCookie) {
        since = frameGeometryCookie->sequence;
      }
    }
    connection.recording = Connection::Recording{frame, client, since, {}};
    stopRecording.emplace(connection);
    connection.takeInEvents();
  }

  auto states = stateBatch.collect();
  XcbReply<xcb_get_window_attributes_reply_t> frameAttributes;
  if (frameAttributesCookie) {
    frameAttributes.reset(xcb_get_window_attributes_reply(c, *frameAttributesCookie, nullptr));
  }
  XcbReply<xcb_get_geometry_reply_t> frameGeometry;
  if (frameGeometryCookie) frameGeometry.reset(xcb_get_geometry_reply(c, *frameGeometryCookie, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> clientOrigin;
  if (clientOriginCookie) clientOrigin.reset(xcb_translate_coordinates_reply(c, *clientOriginCookie, nullptr));
  XcbReply<xcb_get_selection_owner_reply_t> owner;
  if (ownerCookie) owner.reset(xcb_get_selection_owner_reply(c, *ownerCookie, nullptr));
  XcbReply<xcb_query_tree_reply_t> tree;
  if (treeCookie) tree.reset(xcb_query_tree_reply(c, *treeCookie, nullptr));
  std::optional<std::vector<std::optional<WindowState>>> guessedCoverStates;
  if (guessedCovers) guessedCoverStates = guessedCovers->collect();
  if (clientTreeCookie) {
    const XcbReply<xcb_query_tree_reply_t> clientTree(xcb_query_tree_reply(c, *clientTreeCookie, nullptr));
    if (!clientTree) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
    if (clientTree->parent != placement.parent) {
      moved = true;
      return std::unexpected(CaptureError::windowDisappeared(window.windowID));
    }
  }

  std::size_t answer = 0;
  std::optional<WindowState> frameAnswer;
  if (frameAttributesKnown) {
    if (frameGeometry) {
      frameAnswer = WindowState{};
      frameAnswer->window = frame;
      frameAnswer->viewable = true;  // as its client is, checked below
      frameAnswer->visualID = guess->visualID;
      frameAnswer->depth = frameGeometry->depth;
      frameAnswer->x = frameGeometry->x;
      frameAnswer->y = frameGeometry->y;
      frameAnswer->border = frameGeometry->border_width;
      frameAnswer->width = frameGeometry->width + 2 * frameGeometry->border_width;
      frameAnswer->height = frameGeometry->height + 2 * frameGeometry->border_width;
    }
  } else if (frameAttributesCookie) {
    if (frameAttributes && frameFromEvents) {
      frameAnswer = *frameFromEvents;
      frameAnswer->viewable = frameAttributes->map_state == XCB_MAP_STATE_VIEWABLE;
      frameAnswer->inputOnly = frameAttributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
      frameAnswer->overrideRedirect = frameAttributes->override_redirect;
      frameAnswer->visualID = frameAttributes->visual;
      frameAnswer->depth = depthOfVisualID(d, frameAttributes->visual);
    }
  } else {
    frameAnswer = states[answer++];
  }
  std::optional<WindowState> rootState, clientState;
  if (askRoot) rootState = states[answer++];
  if (frame != client) clientState = states[answer++];
  if (!frameAnswer) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
  // X keeps no pixels of a window that is not mapped, with or without a
  // compositing manager. The client counts, not only its frame: a window
  // manager may keep the frame up a moment longer to animate an iconify.
  if (!frameAnswer->viewable) return std::unexpected(CaptureError::uncapturable(window));
  if (frame != client) {
    if (!clientState) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
    if (!clientState->viewable) return std::unexpected(CaptureError::uncapturable(window));
  }
  const WindowState& frameState = *frameAnswer;
  const PixelRect outer{frameState.x, frameState.y, frameState.width, frameState.height};

  // The shapes the answers give: the frame cut from the root, with the
  // windows above it, and the pixmap's where a compositing manager runs.
  const int rootWidth = rootState ? rootState->width : DisplayWidth(d, screen);
  const int rootHeight = rootState ? rootState->height : DisplayHeight(d, screen);
  Shape rootShape;
  rootShape.visualID = frameState.visualID;
  rootShape.depth = frameState.depth;
  rootShape.read = intersect(outer, {0, 0, rootWidth, rootHeight});
  rootShape.frameSerial = frameSerial;
  auto takeAbove = [&] {
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    bool seen = false;
    for (int i = 0; i < count; ++i) {
      if (seen) rootShape.above.push_back(children[i]);
      if (children[i] == frame) seen = true;
    }
  };
  takeAbove();
  Shape pixmapShape;
  pixmapShape.composited = true;
  pixmapShape.visualID = frameState.visualID;
  pixmapShape.depth = frameState.depth;
  pixmapShape.read = {0, 0, outer.width, outer.height};
  pixmapShape.frameSerial = frameSerial;
  // A compositing manager's redirection, or ours.
  const bool composited = knownComposited.value_or(connection.composite && ((owner && owner->owner != XCB_NONE) ||
                                                                            (watch_ && watch_->redirecting(Reading::asRead))));

  // Reads a shape with the states of the windows above asked for alongside.
  std::vector<std::optional<WindowState>> coverStates;
  auto readWithCovers = [&](const Shape& shape) {
    std::optional<WindowStateBatch> covers;
    if (!shape.composited) covers.emplace(d, shape.above);
    auto got = readShape(shape);
    coverStates = covers ? covers->collect() : std::vector<std::optional<WindowState>>{};
    return got;
  };

  std::optional<Shape> used;
  Read read = std::unexpected(static_cast<unsigned char>(BadImplementation));
  const Shape& wanted = composited ? pixmapShape : rootShape;
  // A guess that did not hold is not read: its memory goes back before the
  // read again.
  std::optional<Read> guessedRead;
  if (guess && *guess == wanted) guessedRead = receiveShape(*guess, guessedPending);
  guessedPending.reset();
  const bool guessHeld = guessedRead && *guessedRead;
  if (!guessHeld) guessedRead.reset();
  if (guessHeld) {
    read = std::move(*guessedRead);
    if (guessedCoverStates) coverStates = std::move(*guessedCoverStates);
    used = wanted;
  } else if (composited && (read = readWithCovers(pixmapShape))) {
    used = pixmapShape;
  }
  if (!used) {
    // The pixmap could not be read after all (the redirection just ended):
    // the frame is cut from the root, with the windows above it.
    if (!treeCookie) {
      tree.reset(xcb_query_tree_reply(c, askTree(), nullptr));
      takeAbove();
    }
    if (rootShape.read.empty()) {
      forgetShape(frame);
      return std::unexpected(CaptureError::uncapturable(window));
    }
    read = readWithCovers(rootShape);
    if (read) used = rootShape;
  }
  if (!read) {
    forgetShape(frame);
    // A window unmapped or destroyed mid-capture.
    auto again = WindowStateBatch(d, std::vector<Window>{frame}).collect();
    if (!again[0]) return std::unexpected(CaptureError::windowDisappeared(window.windowID));
    return std::unexpected(CaptureError::captureFailed(errorText(d, read.error())));
  }
  // A pixmap that could not be read is not remembered: the next capture
  // asks again.
  if (used->composited == composited) {
    rememberShape(frame, *used);
  } else {
    forgetShape(frame);
  }

  // The frame read from its pixmap is kept for the next capture, with the
  // answers the read was confirmed with: the events on it are selected, and
  // its client lies in it (the parent was confirmed above).
  if (used->composited && trackable && connection.watchesStructure(frame, true) &&
      (frame == client || (clientState && placement.parent == frame && connection.watchesStructure(client, false)))) {
    Connection::Kept entry;
    entry.client = client;
    entry.redirection = redirection;
    entry.frameSerial = frameSerial;
    entry.visualID = frameState.visualID;
    entry.depth = frameState.depth;
    entry.frame = frameState;
    if (clientState) entry.clientState = *clientState;
    connection.keep(frame, entry);
  } else {
    connection.forget(frame);
  }
  // The frame's size the read was made at, taken from the answers or from
  // the events, is checked with the events recorded since, which hold all
  // that came before the read's reply once taken in (the kept frame took
  // them in as it was kept): a resize, unmap or destruction between the size
  // taken and the read would give the pixels of one size cut to another. The
  // capture is made again, asking, once; a window changing still is said so.
  if (connection.recording) {
    const auto kept = connection.kept.find(frame);
    // A frame kept took in the events before its read's reply as it was kept.
    if (kept == connection.kept.end()) connection.takeInEvents();
    const bool held = connection.heldSinceAsked(frameState, clientState) &&
                      (kept == connection.kept.end() || kept->second.pixmap != XCB_NONE);
    if (!held) {
      connection.forget(frame);
      forgetShape(frame);
      if (frameSource == FrameGeometry::asked) {
        return std::unexpected(CaptureError::captureFailed("the window changed while it was read"));
      }
      return captureAt(window, connection, placement, checkParent, watchBehind, knownMonitors, moved,
                       FrameGeometry::asked);
    }
  }

  Taken taken{std::move(*read), used->composited, used->read, std::move(coverStates), outer, {}, frame, frameSerial,
              drawnBefore};
  // The client's own pixels within the frame's: the window manager's
  // decoration is not the window's content.
  std::optional<std::pair<int, int>> clientInFrame;
  if (clientOrigin) clientInFrame.emplace(clientOrigin->dst_x, clientOrigin->dst_y);
  if (originFromGeometry && clientState) {
    // Its geometry is its outer corner in the frame; the origin lies inside its border.
    clientInFrame.emplace(clientState->x + clientState->border, clientState->y + clientState->border);
  }
  if (clientInFrame && frame != client && clientState) {
    taken.client = PixelRect{outer.x + clientInFrame->first, outer.y + clientInFrame->second, clientState->width,
                             clientState->height};
  }
  return imageOf(window, connection, taken, knownMonitors);
}


CapturedImage X11WindowCapturer::imageOf(const WindowInfo& window, Connection& connection, Taken& taken,
                                         const std::vector<Monitor>* knownMonitors) {
  KeptRows& kept = taken.rows;
  Display* d = connection.display.get();
  const PixelRect& outer = taken.outer;

  // Paint over what windows above this one cover (root-crop path only).
  const PixelRect visible = taken.read;
  std::vector<PixelRect> covers;
  for (const auto& other : taken.covers) {
    if (!other || !other->viewable || other->inputOnly) continue;
    const PixelRect cover = intersect(visible, {other->x, other->y, other->width, other->height});
    covers.push_back(cover);
    for (int y = cover.y; y < cover.y + cover.height && !cover.empty(); ++y) {
      std::uint8_t* p = kept.data + static_cast<std::size_t>(y - visible.y) * kept.bytesPerLine +
                        static_cast<std::size_t>(cover.x - visible.x) * 4;
      for (int x = 0; x < cover.width; ++x, p += 4) {
        p[0] = p[1] = p[2] = neutralGrey;
        p[3] = 0xFF;
      }
    }
  }
  const PixelRows rows{kept.data, kept.width, kept.height, kept.bytesPerLine,
                       kept.bgrx ? PixelOrder::bgrx : PixelOrder::rgba};

  // X has no scaled capture: the image is scaled down once after the grab.
  std::optional<RGBAImage> scaled;
  const double factor = effectiveFactor(captureScale_, connection.devicePixelRatio);
  if (factor < 1) {
    const int width = pixelLength(rows.width, factor).value_or(rows.width);
    const int height = pixelLength(rows.height, factor).value_or(rows.height);
    if (width < rows.width || height < rows.height) scaled = downscaled(rows, width, height);
  }
  const int width = scaled ? scaled->width : rows.width;
  const int height = scaled ? scaled->height : rows.height;

  // The monitor (its first output) under the frame's centre.
  std::optional<std::uint32_t> displayID;
  const int cx = outer.x + outer.width / 2;
  const int cy = outer.y + outer.height / 2;
  const std::vector<Monitor> watched = knownMonitors ? std::vector<Monitor>{} : watchedMonitors(d);
  for (const auto& m : knownMonitors ? *knownMonitors : watched) {
    if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) {
      displayID = m.output;
      break;
    }
  }

  CapturedImage image;
  image.handle = scaled ? CapturedImage::ImageHandle::pixels(std::move(*scaled))
                        : CapturedImage::ImageHandle::rows(rows, std::move(kept.owner));
  image.scale = 1;  // points are X pixels
  image.windowRef = window;
  image.captureTime = std::chrono::system_clock::now();
  image.displayID = displayID;
  if (taken.client) {
    const PixelRect read = taken.composited ? outer : visible;
    const PixelRect own = intersect(*taken.client, read);
    if (!own.empty() && own != read) {
      const double sx = static_cast<double>(width) / rows.width;
      const double sy = static_cast<double>(height) / rows.height;
      const int x0 = static_cast<int>(std::lround((own.x - read.x) * sx));
      const int y0 = static_cast<int>(std::lround((own.y - read.y) * sy));
      const int x1 = static_cast<int>(std::lround((own.x + own.width - read.x) * sx));
      const int y1 = static_cast<int>(std::lround((own.y + own.height - read.y) * sy));
      if (x1 > x0 && y1 > y0) image.content = CapturedImage::Region{x0, y0, x1 - x0, y1 - y0};
    }
  }
  // The share of the window its own pixels make up: less where it lies
  // partly off the screen or windows above cover it.
  const long long whole = static_cast<long long>(outer.width) * outer.height;
  if (!taken.composited && whole > 0) {
    const long long own = static_cast<long long>(visible.width) * visible.height - unionArea(covers, visible);
    image.coverage = std::clamp(static_cast<double>(own) / static_cast<double>(whole), 0.0, 1.0);
  }
  rememberDrawn(window, taken);
  return image;
}

void X11WindowCapturer::rememberDrawn(const WindowInfo& window, const Taken& taken) {
  std::lock_guard lock(shapeMutex_);
  if (taken.composited && taken.drawnBefore) {
    if (drawnAtCapture_.size() >= 256) drawnAtCapture_.clear();
    drawnAtCapture_[window.windowID] = {taken.frame, taken.frameSerial, *taken.drawnBefore};
  } else {
    drawnAtCapture_.erase(window.windowID);
  }
}

std::optional<CapturedImage> X11WindowCapturer::captureKept(const WindowInfo& window, Connection& connection,
                                                            Placement placement, bool watchBehind, bool eventsTakenIn,
                                                            const std::vector<Monitor>* knownMonitors) {
  using Reading = X11CaptureWatch::Reading;
  if (!watch_ || (!screenRecordingPermitted_ && !connection.rootReadable)) return std::nullopt;
  const Window frame = placement.topLevel;
  const Window client = window.windowID;
  // Events can only let a kept frame go: one not kept needs them not read.
  if (!connection.kept.contains(frame)) return std::nullopt;
  if (eventsTakenIn) {
    connection.applyRead();
  } else {
    connection.takeInEvents();
  }
  const auto found = connection.kept.find(frame);
  if (found == connection.kept.end()) return std::nullopt;
  const Connection::Kept& entry = found->second;
  if (entry.client != client || entry.pixmap == XCB_NONE || !entry.frame.viewable) return std::nullopt;
  if (frame != client && !entry.clientState.viewable) return std::nullopt;
  // Our own redirection changes only as the watch reads its news, so it
  // holds with news unread; a compositing manager's may have ended with it.
  const bool ours = watch_->redirecting(Reading::asRead);
  if (!ours && (watchBehind || !watch_->compositorRuns(Reading::asRead).value_or(false))) return std::nullopt;
  if (entry.redirection != watch_->redirectionGeneration(Reading::asRead)) return std::nullopt;
  // The watch heard the frame's id taken by another window.
  const std::uint64_t frameSerial = watch_->topLevelSerial(frame).value_or(0);
  if (frameSerial != entry.frameSerial) return std::nullopt;
  Display* d = connection.display.get();
  Visual* visual = visualOfID(d, entry.visualID);
  if (!visual) return std::nullopt;
  // Taken before the read, so drawing while it runs counts as a change.
  const std::optional<std::uint64_t> drawnBefore = watch_->drawCount(frame, Reading::asRead);
  const std::uint64_t changes = entry.changes;
  const xcb_pixmap_t pixmap = entry.pixmap;
  const PixelRect outer{entry.frame.x, entry.frame.y, entry.frame.width, entry.frame.height};
  connection.sendFrees();
  auto pending = connection.reader->sendKept(pixmap, visual, entry.depth, 0, 0, outer.width, outer.height);
  if (!pending) return std::nullopt;
  auto read = connection.reader->receive(*pending);
  // What changed before the read came back came before its reply.
  connection.takeInEvents();
  const auto after = connection.kept.find(frame);
  if (after == connection.kept.end() || after->second.changes != changes || after->second.pixmap != pixmap) {
    return std::nullopt;
  }
  if (!read) {
    connection.forget(frame);
    return std::nullopt;
  }
  const Connection::Kept& now = after->second;
  Taken taken{std::move(*read), true, PixelRect{0, 0, outer.width, outer.height}, {},
              PixelRect{now.frame.x, now.frame.y, outer.width, outer.height}, {}, frame, frameSerial, drawnBefore};
  if (frame != client) {
    const WindowState& c = now.clientState;
    taken.client = PixelRect{taken.outer.x + c.x + c.border, taken.outer.y + c.y + c.border, c.width, c.height};
  }
  return imageOf(window, connection, taken, knownMonitors);
}

std::optional<CapturedImage> X11WindowCapturer::captureShown(const WindowInfo& window, Connection& connection,
                                                             Placement placement, bool eventsTakenIn,
                                                             const std::vector<Monitor>* knownMonitors) {
  using Reading = X11CaptureWatch::Reading;
  if (!watch_ || (!screenRecordingPermitted_ && !connection.rootReadable)) return std::nullopt;
  // Only a frame cut from the root: with windows redirected it is read from
  // its pixmap.
  const auto manager = watch_->compositorRuns(Reading::asRead);
  if (!manager) return std::nullopt;
  if (connection.composite && (*manager || watch_->redirecting(Reading::asRead))) return std::nullopt;
  if (!connection.reader->usesSharedMemory()) return std::nullopt;
  const Window frame = placement.topLevel;
  const Window client = window.windowID;
  if (client != frame && placement.parent != frame) return std::nullopt;
  Display* d = connection.display.get();
  const Window root = DefaultRootWindow(d);
  const int screen = DefaultScreen(d);
  auto& shown = connection.shown;
  // The client is watched before it is asked about.
  if (client != frame) {
    connection.watchStructure(client, false);
    shown.clients.insert(client);
  }
  const auto unknown = [&](Window w) {
    auto found = shown.windows.find(w);
    return found == shown.windows.end() || !found->second.known;
  };
  // A few tries: each read whose answers changed before it came back is made
  // again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 || !eventsTakenIn) {
      connection.takeInEvents();
    } else {
      connection.applyRead();
    }
    if (!shown.started && !connection.startShown()) return std::nullopt;
    const auto inStack = std::find(shown.stack.begin(), shown.stack.end(), frame);
    if (inStack == shown.stack.end()) return std::nullopt;
    // What the read's rectangle depends on is known before it is sent, but
    // for a frame neither asked about nor told of from its making on: that is
    // read where the listing put it, in the write of the questions, whose
    // answers then confirm the rectangle.
    // A frame the events told of from its making on needs no question of
    // its own: where it lies and whether it is mapped is all the read needs
    // of it. The read then goes out with the questions about its client.
    const auto unplaced = [&](Window w) {
      auto found = shown.windows.find(w);
      return found == shown.windows.end() || !(found->second.known || found->second.placed);
    };
    std::optional<X11PixelReader::PendingRead> early;
    std::optional<PixelRect> earlyRect;
    if (unplaced(frame) || (client != frame && unknown(client))) {
      Connection::ShownQuestions questions;
      const bool frameUnknown = unplaced(frame);
      if (frameUnknown) connection.ask(questions, frame, false);
      if (client != frame && unknown(client)) connection.ask(questions, client, true);
      if (attempt == 0) {
        PixelRect placedAt{int(std::lround(window.frame.minX())), int(std::lround(window.frame.minY())),
                           int(std::lround(window.frame.width())), int(std::lround(window.frame.height()))};
        if (!frameUnknown) {
          const WindowState& known = shown.windows.at(frame).state;
          placedAt = PixelRect{known.x, known.y, known.width, known.height};
        }
        const PixelRect rect = intersect(placedAt, {0, 0, shown.rootWidth, shown.rootHeight});
        if (!rect.empty()) {
          for (auto w = std::next(inStack); w != shown.stack.end(); ++w) {
            if (unknown(*w)) connection.ask(questions, *w, false);
          }
          early = connection.reader->sendKept(root, DefaultVisual(d, screen), DefaultDepth(d, screen), rect.x, rect.y,
                                              rect.width, rect.height);
          if (early) earlyRect = rect;
        }
      }
      connection.collect(questions);
      if (!early || unplaced(frame) || (client != frame && unknown(client))) continue;
    }
    const WindowState frameState = shown.windows.at(frame).state;
    std::optional<WindowState> clientState;
    if (client != frame) {
      const auto& k = shown.windows.at(client);
      if (k.parent != frame) return std::nullopt;
      clientState = k.state;
    }
    // An unmapped frame or client: the asking capture says why.
    if (!frameState.viewable || (clientState && !clientState->viewable)) return std::nullopt;
    const PixelRect outer{frameState.x, frameState.y, frameState.width, frameState.height};
    const PixelRect rect = intersect(outer, {0, 0, shown.rootWidth, shown.rootHeight});
    if (rect.empty()) return std::nullopt;
    const std::vector<Window> above(std::next(inStack), shown.stack.end());
    // The windows above not told of yet are asked in the read's write.
    Connection::ShownQuestions questions;
    for (Window w : above) {
      if (unknown(w)) connection.ask(questions, w, false);
    }
    // A read sent early whose rectangle the answers did not confirm, or
    // ahead of questions about the windows above it, is dropped, and the
    // right one sent after those.
    if (early && (earlyRect != rect || !questions.asked.empty())) early.reset();
    auto pending = early ? std::move(early)
                         : connection.reader->sendKept(root, DefaultVisual(d, screen), DefaultDepth(d, screen), rect.x,
                                                       rect.y, rect.width, rect.height);
    if (!pending) return std::nullopt;
    const std::uint32_t readSequence = pending->sequence();
    connection.collect(questions);
    auto read = connection.reader->receive(*pending);
    shown.readSequence = readSequence;
    shown.changedBeforeRead = false;
    connection.takeInEvents();
    const bool changed = shown.changedBeforeRead;
    shown.readSequence.reset();
    if (!read) return std::nullopt;
    if (changed) continue;
    std::vector<std::optional<WindowState>> covers;
    covers.reserve(above.size());
    bool allKnown = true;
    for (Window w : above) {
      auto found = shown.windows.find(w);
      if (found == shown.windows.end() || !found->second.known) {
        allKnown = false;
        break;
      }
      covers.push_back(found->second.state);
    }
    // A window above gone between its question and the read: read again.
    if (!allKnown) continue;
    Taken taken{std::move(*read), false, rect, std::move(covers), outer, {}, frame, 0, std::nullopt};
    if (clientState) {
      taken.client = PixelRect{outer.x + clientState->x + clientState->border,
                               outer.y + clientState->y + clientState->border, clientState->width,
                               clientState->height};
    }
    return imageOf(window, connection, taken, knownMonitors);
  }
  return std::nullopt;
}

void X11WindowCapturer::sweepIdle() {
  std::lock_guard lock(poolMutex_);
  for (auto& connection : idle_) {
    if (!connection->hearsEvents()) continue;
    connection->takeInEvents();
    connection->sendFrees();
    xcb_flush(XGetXCBConnection(connection->display.get()));
  }
}

}  // namespace orvane
