/*
 * Records the input that reaches one test window, and separately counts the raw input the X server
 * reports, each over an X connection of its own. Both drain their connection's queue in a private
 * read step that the public calls go through, so the record and the counts only move when a caller
 * asks. To learn that earlier input has arrived, both post a click of a reserved marker button
 * through XTest and read until it comes back; the click itself stays out of the results. Creation
 * has to succeed first, and failures come back as error text.
 */
#include "tests/support/EventRecorder.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace orvane::test {
namespace {

// Shared by the recorder and the raw counter. A test's own click of this button would be taken for
// a marker, so it would be missing from both the record and the count.
constexpr unsigned kMarkerButton = 9;

}  // namespace

// The name table is indexed by the enum's value, so its order must follow RecordedEvent::Type. A
// press of button 1 at 10,20 gives "press 1 @10,20"; a motion has no detail and shows 0 there.
std::string describe(const RecordedEvent& e) {
  static const char* names[] = {"press", "release", "motion", "key down", "key up"};
  return std::string(names[int(e.type)]) + " " + std::to_string(e.detail) + " @" + std::to_string(e.rootX) + "," +
         std::to_string(e.rootY);
}

std::expected<std::unique_ptr<EventRecorderWindow>, std::string> EventRecorderWindow::create(
    const std::string& displayName, TestWindow::Options options) {
  auto opened = openDisplay(displayName);
  if (!opened) return std::unexpected("recorder: " + opened.error().message);
  std::unique_ptr<EventRecorderWindow> recorder(new EventRecorderWindow());
  recorder->display_ = std::move(*opened);
  Display* dpy = recorder->display_.get();
  auto window = TestWindow::create(dpy, options);
  if (!window) return std::unexpected(window.error());
  recorder->window_ = std::move(*window);
  // On a loaded machine the window manager may first show the window at a
  // size and place of its own choosing: ask again until it has the geometry
  // the test gave (tests aim at points inside it).
  const Rect& g = options.geometry;
  const bool placed = waitUntil(dpy, std::chrono::seconds(10), [&] {
    if (recorder->window_->clientRect().size == g.size) return true;
    XMoveResizeWindow(dpy, recorder->window_->id(), int(g.origin.x), int(g.origin.y), unsigned(g.size.width),
                      unsigned(g.size.height));
    XSync(dpy, False);
    return false;
  });
  if (!placed) return std::unexpected("the recorder window did not get its size");
  // This replaces the connection's whole event mask for the window, so the structure and exposure
  // bits have to be named along with the input ones.
  XSelectInput(dpy, recorder->window_->id(),
               StructureNotifyMask | ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | KeyReleaseMask | FocusChangeMask);
  // Once this returns, the server has the selection in place, so input posted afterwards over
  // another connection is reported too.
  XSync(dpy, False);
  return recorder;
}

EventRecorderWindow::~EventRecorderWindow() {
  // The window was made on the connection in display_, so it has to go while that is still open.
  window_.reset();
}

bool EventRecorderWindow::activate(std::chrono::milliseconds timeout) {
  Display* dpy = display_.get();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id();
  event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: honoured at once
  event.xclient.data.l[1] = CurrentTime;
  // Sent to the root window with the substructure masks, which is how a window manager receives
  // such requests.
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(dpy, False);
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  // The root property and the input focus are changed separately, so both must name this window
  // before keys can be expected here.
  return waitUntil(dpy, timeout, [&] {
    auto value = readLongProperty(dpy, DefaultRootWindow(dpy), active, XA_WINDOW);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return value && !value->empty() && Window((*value)[0]) == id() && focus == id();
  });
}

void EventRecorderWindow::read() {
  Display* dpy = display_.get();
  // Takes in what has arrived without blocking; the loop then removes only queued events, so
  // XNextEvent never has to wait.
  XPending(dpy);
  while (XEventsQueued(dpy, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    RecordedEvent recorded;
    switch (event.type) {
      case ButtonPress:
      case ButtonRelease:
        if (event.xbutton.button == kMarkerButton) {
          // Only the release ends a flush, since it is the later half of the marker click. The
          // continue goes on with the outer loop and skips the push below.
          if (event.type == ButtonRelease) markerSeen_ = true;
          continue;
        }
        recorded.type = event.type == ButtonPress ? RecordedEvent::Type::buttonPress
                                                  : RecordedEvent::Type::buttonRelease;
        recorded.detail = event.xbutton.button;
        recorded.rootX = event.xbutton.x_root;
        recorded.rootY = event.xbutton.y_root;
        break;
      case MotionNotify:
        recorded.type = RecordedEvent::Type::motion;
        recorded.rootX = event.xmotion.x_root;
        recorded.rootY = event.xmotion.y_root;
        break;
      case KeyPress:
      case KeyRelease: {
        recorded.type = event.type == KeyPress ? RecordedEvent::Type::keyPress : RecordedEvent::Type::keyRelease;
        recorded.detail = event.xkey.keycode;
        KeySym keysym = NoSymbol;
        unsigned consumed = 0;
        // Applies the modifiers in the event's state: with Shift held, the key for "a" gives the
        // symbol for "A", while detail keeps the same keycode.
        XkbLookupKeySym(dpy, ::KeyCode(event.xkey.keycode), event.xkey.state, &consumed, &keysym);
        recorded.keysym = keysym;
        recorded.rootX = event.xkey.x_root;
        recorded.rootY = event.xkey.y_root;
        break;
      }
      // Exposure, focus and structure events are selected as well, but are dropped here.
      default: continue;
    }
    events_.push_back(recorded);
  }
}

const std::vector<RecordedEvent>& EventRecorderWindow::events() {
  read();
  return events_;
}

// The condition sees the whole record, not just what is new, so call clear() first when older
// events could satisfy it.
bool EventRecorderWindow::waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& condition,
                                  std::chrono::milliseconds timeout) {
  return waitUntil(display_.get(), timeout, [&] {
    read();
    return condition(events_);
  });
}

bool EventRecorderWindow::flush(std::chrono::milliseconds timeout) {
  Display* dpy = display_.get();
  // A marker seen by an earlier flush would otherwise end this one at once.
  markerSeen_ = false;
  const Rect inside = window_->clientRect();
  // A button event goes to the window under the pointer, so the pointer is moved inside first. A
  // client area at 100,50 of 400x300 gives 300,200.
  XTestFakeMotionEvent(dpy, -1, int(inside.origin.x + inside.size.width / 2),
                       int(inside.origin.y + inside.size.height / 2), CurrentTime);
  XTestFakeButtonEvent(dpy, kMarkerButton, True, CurrentTime);
  XTestFakeButtonEvent(dpy, kMarkerButton, False, CurrentTime);
  XSync(dpy, False);
  const std::size_t before = events_.size();
  const bool seen = waitUntil(dpy, timeout, [&] {
    read();
    return markerSeen_;
  });
  // The marker's own pointer move is not the test's.
  while (events_.size() > before && events_.back().type == RecordedEvent::Type::motion) events_.pop_back();
  return seen;
}

bool EventRecorderWindow::warmUp(std::chrono::milliseconds timeout) {
  Display* dpy = display_.get();
  const Rect inside = window_->clientRect();
  XTestFakeMotionEvent(dpy, -1, int(inside.origin.x + inside.size.width / 2),
                       int(inside.origin.y + inside.size.height / 2), CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  const bool arrived = waitFor(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.type == RecordedEvent::Type::buttonRelease && e.detail == 1;
        });
      },
      timeout);
  // Runs on a timeout too, so what was received so far is dropped either way.
  clear();
  return arrived;
}

void EventRecorderWindow::clear() {
  // Events already queued are read first; otherwise they would turn up in the record after the
  // clear.
  read();
  events_.clear();
}

std::expected<std::unique_ptr<RawEventCounter>, std::string> RawEventCounter::start(const std::string& displayName) {
  auto opened = openDisplay(displayName);
  if (!opened) return std::unexpected("raw event counter: " + opened.error().message);
  std::unique_ptr<RawEventCounter> counter(new RawEventCounter());
  counter->display_ = std::move(*opened);
  Display* dpy = counter->display_.get();
  int event = 0, error = 0;
  // The opcode is assigned by the server at run time and is kept so that read() can recognise
  // XInput events.
  if (!XQueryExtension(dpy, "XInputExtension", &counter->opcode_, &event, &error)) {
    return std::unexpected("raw event counter: no XInput extension");
  }
  int major = 2, minor = 2;
  // XInput2 wants the client to announce its version before other requests. From 2.1 on, raw
  // events are also delivered while another client holds a grab.
  XIQueryVersion(dpy, &major, &minor);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XISetMask(mask, XI_RawButtonPress);
  XISetMask(mask, XI_RawButtonRelease);
  XISetMask(mask, XI_RawMotion);
  XIEventMask selection{XIAllDevices, int(sizeof(mask)), mask};
  // Raw events belong to no window and can only be selected on a root window.
  XISelectEvents(dpy, DefaultRootWindow(dpy), &selection, 1);
  XSync(dpy, False);
  return counter;
}

RawEventCounter::~RawEventCounter() = default;

void RawEventCounter::read() {
  Display* dpy = display_.get();
  XPending(dpy);
  while (XEventsQueued(dpy, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
    // The payload is fetched separately and must be released with XFreeEventData; when the fetch
    // fails there is nothing to release.
    if (!XGetEventData(dpy, &event.xcookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    // The slave's copy only: the master repeats each one.
    if (raw->deviceid == raw->sourceid) {
      if ((raw->evtype == XI_RawButtonPress || raw->evtype == XI_RawButtonRelease) &&
          raw->detail == int(kMarkerButton)) {
        ++markers_;
      } else {
        ++count_;
      }
    }
    XFreeEventData(dpy, &event.xcookie);
  }
}

std::size_t RawEventCounter::count() {
  read();
  return count_;
}

std::size_t RawEventCounter::countAfterFlush(std::chrono::milliseconds timeout) {
  Display* dpy = display_.get();
  read();
  // Press and release each add one, so with 4 markers read so far the wait ends at 6. The read
  // above comes first so that markers already queued are not taken for the new ones.
  const std::size_t target = markers_ + 2;
  XTestFakeButtonEvent(dpy, kMarkerButton, True, CurrentTime);
  XTestFakeButtonEvent(dpy, kMarkerButton, False, CurrentTime);
  XSync(dpy, False);
  waitUntil(dpy, timeout, [&] {
    read();
    return markers_ >= target;
  });
  // A timeout is not reported: the count is then simply what has arrived by that time.
  return count_;
}

}  // namespace orvane::test
