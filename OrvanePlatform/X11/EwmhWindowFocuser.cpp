#include "OrvanePlatform/X11/EwmhWindowFocuser.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/X11/EwmhAtoms.h"
#include "OrvanePlatform/X11/X11ClientWindows.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<icu::UnicodeString> nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  return normalized;
}

// Waits until an event is readable on the connection or the deadline passes.
bool waitForEvent(Display* display, Clock::time_point deadline) {
  if (XPending(display) > 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  return poll(&fd, 1, static_cast<int>(left)) > 0 && XPending(display) > 0;
}

// Whether the input focus is in `client`: on it or a window inside it, or on
// the manager's frame around it (some managers focus the frame and pass keys on).
bool hasFocus(Display* display, Window client) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return false;
  const Window root = DefaultRootWindow(display);
  // The client or one of its ancestors below the root.
  for (Window w = client; w != None && w != root;) {
    if (w == focus) return true;
    Window r = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &r, &parent, &children, &count)) break;
    XPtr<Window> owned(children);
    w = parent;
  }
  // A window inside the client.
  for (Window w = focus; w != None && w != root;) {
    if (w == client) return true;
    Window r = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &r, &parent, &children, &count)) break;
    XPtr<Window> owned(children);
    w = parent;
  }
  return false;
}

void sendRootMessage(Display* display, Window window, Atom type, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  int i = 0;
  for (long value : data) event.xclient.data.l[i++] = value;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

EwmhWindowFocuser::EwmhWindowFocuser(std::string displayName)
    : displayName_(std::move(displayName)), queue_(queueLabel) {}

EwmhWindowFocuser::~EwmhWindowFocuser() {
  queue_.sync([this] {
    if (display_ && timeWindow_ && !isDisplayDead(display_.get())) XDestroyWindow(display_.get(), timeWindow_);
    display_.reset();
  });
}

bool EwmhWindowFocuser::raise(const WindowInfo& window) {
  bool raised = false;
  queue_.sync([&] { raised = raiseOnQueue(window); });
  return raised;
}

bool EwmhWindowFocuser::titleMatches(const std::optional<std::string>& expected,
                                     const std::optional<std::string>& actual) {
  if (!expected || expected->empty()) return true;
  if (!actual) return false;
  auto a = nfc(*expected);
  auto b = nfc(*actual);
  return a && b && *a == *b;
}

bool EwmhWindowFocuser::frameMatches(const Rect& expected, const std::optional<Rect>& actual) {
  if (!actual) return false;
  return std::abs(actual->minX() - expected.minX()) <= frameTolerance &&
         std::abs(actual->minY() - expected.minY()) <= frameTolerance &&
         std::abs(actual->width() - expected.width()) <= frameTolerance &&
         std::abs(actual->height() - expected.height()) <= frameTolerance;
}

std::optional<std::uint32_t> EwmhWindowFocuser::resolve(const WindowInfo& window, std::span<const Candidate> clients) {
  // X window ids are the ids the window list reported, so a window still
  // managed is found by its id alone, whatever its title is now.
  for (const auto& client : clients) {
    if (client.window == window.windowID) return client.window;
  }
  // Else the process may have replaced it with an equal window: same title,
  // same place.
  for (const auto& client : clients) {
    if (client.pid != window.pid) continue;
    if (titleMatches(window.title, client.title) && frameMatches(window.frame, client.frame)) return client.window;
  }
  return std::nullopt;
}

bool EwmhWindowFocuser::ensureDisplay() {
  if (display_ && !isDisplayDead(display_.get())) return true;
  display_.reset();
  timeWindow_ = 0;
  auto opened = openDisplay(displayName_);
  if (!opened) return false;
  display_ = std::move(*opened);
  Display* d = display_.get();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = PropertyChangeMask;
  timeWindow_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                              CWOverrideRedirect | CWEventMask, &attributes);
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  XSync(d, False);
  return true;
}

bool EwmhWindowFocuser::raiseOnQueue(const WindowInfo& window) {
  auto& log = Log::accessibility();
  if (!ensureDisplay()) {
    log.debug("window-search focuser could not resolve an X11 window for windowID {}", window.windowID);
    return false;
  }
  Display* d = display_.get();
  const Window root = DefaultRootWindow(d);
  const EwmhAtoms atoms = EwmhAtoms::intern(d);
  Atom activeWindow = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Atom timeProbe = XInternAtom(d, "_ORVANE_TIME_PROBE", False);

  // Events left from an earlier raise would look like answers to this one.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent stale;
    XNextEvent(d, &stale);
  }

  const bool ewmh = supportingWindowManager(d, atoms) != None;
  auto clients = ewmh ? readManagedClients(d, "_NET_CLIENT_LIST") : std::nullopt;
  if (!clients) {
    // No EWMH window manager: raise and focus the window ourselves.
    XErrorTrap trap(d);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window.windowID, &attributes) || trap.failed()) {
      log.debug("window-search focuser could not resolve an X11 window for windowID {}", window.windowID);
      return false;
    }
    XRaiseWindow(d, window.windowID);
    XSetInputFocus(d, window.windowID, RevertToParent, CurrentTime);
    return !trap.failed();
  }

  std::vector<Candidate> candidates;
  candidates.reserve(clients->size());
  for (const auto& client : *clients) {
    candidates.push_back({client.window, clientPid(client), clientTitle(client), outerFrame(client)});
  }
  auto target = resolve(window, candidates);
  if (!target) {
    log.debug("window-search focuser could not resolve an X11 window for windowID {}", window.windowID);
    return false;
  }
  const X11ClientProperties& client =
      *std::find_if(clients->begin(), clients->end(), [&](const auto& c) { return c.window == *target; });

  // The server time, from a property change on our own window: window
  // managers judge activation requests by it.
  Time now = CurrentTime;
  XChangeProperty(d, timeWindow_, timeProbe, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XFlush(d);
  const auto timeDeadline = Clock::now() + activationTimeout;
  while (now == CurrentTime && waitForEvent(d, timeDeadline)) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == PropertyNotify && event.xproperty.window == timeWindow_) now = event.xproperty.time;
  }

  const bool otherDesktop = isOnOtherDesktop(client);
  const bool iconified = isIconified(client);
  if (otherDesktop) {
    sendRootMessage(d, root, atoms.netCurrentDesktop, {static_cast<long>(*client.desktop), static_cast<long>(now)});
  }
  // Its MapNotify tells when an iconified window shows again, its FocusIn
  // when it has the focus; the selection is ours alone and ends with this
  // request.
  struct Watch {
    Display* display;
    Window window = None;
    ~Watch() {
      // A window gone by now only raises an error our connections count.
      if (window != None) XSelectInput(display, window, NoEventMask);
    }
  } watch{d, *target};
  XSelectInput(d, *target, StructureNotifyMask | FocusChangeMask);
  if (iconified) {
    // ICCCM: a client leaves the iconic state by mapping its window again.
    // Asked to activate a window that is not shown yet, some managers
    // (xfwm4) show it and leave the focus where it was: activate it once it
    // is mapped.
    XMapWindow(d, *target);
    XFlush(d);
    const auto mapDeadline = Clock::now() + mapTimeout;
    bool mapped = false;
    while (!mapped && waitForEvent(d, mapDeadline)) {
      XEvent event;
      XNextEvent(d, &event);
      mapped = event.type == MapNotify && event.xmap.window == *target;
    }
  }
  // Source indication 2: a pager or taskbar acting for the user, with the
  // time of the request the window manager judges focus stealing by.
  sendRootMessage(d, *target, activeWindow, {2, static_cast<long>(now), 0});
  XFlush(d);

  // The answer is the window manager's _NET_ACTIVE_WINDOW naming the window,
  // on the desktop shown, mapped again and holding the input focus: the
  // window may have been the active one already (the focus of a desktop
  // left, or an iconified window whose focus has not moved on yet), which
  // says nothing of this request.
  auto answered = [&] {
    auto active = readLongProperty(d, root, activeWindow, XA_WINDOW);
    if (!active || active->empty() || static_cast<std::uint32_t>((*active)[0]) != *target) return false;
    if (otherDesktop) {
      auto current = readLongProperty(d, root, atoms.netCurrentDesktop, XA_CARDINAL);
      if (!current || current->empty() || static_cast<std::uint32_t>((*current)[0]) != *client.desktop) return false;
    }
    XErrorTrap trap(d);
    if (iconified) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(d, *target, &attributes) || trap.failed() || attributes.map_state != IsViewable) {
        return false;
      }
    }
    return hasFocus(d, *target) && !trap.failed();
  };
  const auto deadline = Clock::now() + activationTimeout;
  for (;;) {
    if (answered()) return true;
    bool changed = false;
    while (!changed && waitForEvent(d, deadline)) {
      XEvent event;
      XNextEvent(d, &event);
      changed = (event.type == PropertyNotify && event.xproperty.window == root &&
                 (event.xproperty.atom == activeWindow || event.xproperty.atom == atoms.netCurrentDesktop)) ||
                (event.type == MapNotify && event.xmap.window == *target) ||
                (event.type == FocusIn && event.xfocus.window == *target);
    }
    if (!changed) return false;
  }
}

}  // namespace orvane
