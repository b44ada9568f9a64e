#include "OrvanePlatform/X11/Input/XTestInputPoster.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/EwmhAtoms.h"

namespace orvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

spdlog::logger& log() {
  static const auto logger = Log::category("agent.exec");
  return *logger;
}

// Keys whose only effect is to pick a level while held: the modifiers that
// typing may hold down. Lock keys (Caps Lock, Num Lock) toggle state and are
// never pressed for a level.
bool isLevelKey(KeySym keysym) {
  return keysym == XK_Shift_L || keysym == XK_Shift_R || keysym == XK_ISO_Level3_Shift ||
         keysym == XK_ISO_Level5_Shift || keysym == XK_Mode_switch;
}

// Runs of adjacent key codes in ascending codes: (first index, count).
std::vector<std::pair<std::size_t, std::size_t>> adjacentRuns(const std::vector<int>& sortedCodes) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < sortedCodes.size(); ++i) {
    if (runs.empty() || sortedCodes[i - 1] + 1 != sortedCodes[i]) runs.emplace_back(i, 0);
    ++runs.back().second;
  }
  return runs;
}

}  // namespace

struct XTestInputPoster::Connection {
  DisplayHandle display;
  std::optional<XErrorTrap> trap;  // errors since the last sync
  Atom wmProtocols = None;
  Atom netWmPing = None;
  Atom netRequestFrameExtents = None;
  EwmhAtoms atoms;
  Window probe = None;  // ours, never mapped: the window manager's answers land on it
  Window managerCheck = None;  // the window manager's check window when last looked
  bool answersFrameExtents = false;  // whether that manager answers frame-extent requests
  long pingSerial = 0;
  // Everything sent has been handled and its errors read (a held() look, a
  // sync, or the last release seen handled).
  bool quiet = false;

  // The raw button releases of the core pointer, when the server offers
  // XInput 2.1 (none: releases are not watched), from a press on until the
  // wait for them: the releases sent since and not yet seen handled.
  int xinputOpcode = 0;
  int corePointer = 0;
  int xtestPointer = 0;  // its XTest device, where found
  bool watching = false;
  unsigned long watchedFrom = 0;  // the request that selected them
  std::vector<unsigned> releasesDue;
  bool sentSinceRelease = false;

  void watch(bool on) {
    if (corePointer == 0 || watching == on) return;
    unsigned char bits[XIMaskLen(XI_RawButtonRelease)] = {};
    if (on) XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{corePointer, sizeof bits, bits};
    XISelectEvents(dpy(), DefaultRootWindow(dpy()), &mask, 1);
    watching = on;
    watchedFrom = XNextRequest(dpy()) - 1;
    releasesDue.clear();
  }

  // Every event read on the connection passes here, whichever wait reads it:
  // a release the server reports handled is crossed off.
  void take(XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (!watching || cookie.type != GenericEvent || cookie.extension != xinputOpcode ||
        cookie.evtype != XI_RawButtonRelease) {
      return;
    }
    // An event carries the last request the server had handled when it came
    // about: one from before the selection belongs to an earlier watch.
    if (std::int32_t(std::uint32_t(cookie.serial) - std::uint32_t(watchedFrom)) < 0) return;
    if (!XGetEventData(dpy(), &cookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (raw->deviceid == corePointer && (xtestPointer == 0 || raw->sourceid == xtestPointer)) {
      if (auto due = std::find(releasesDue.begin(), releasesDue.end(), unsigned(raw->detail));
          due != releasesDue.end()) {
        releasesDue.erase(due);
      }
    }
    XFreeEventData(dpy(), &cookie);
  }

  Display* dpy() const { return display.get(); }
};

XTestInputPoster::XTestInputPoster(std::string displayName) : displayName_(std::move(displayName)) {}

XTestInputPoster::~XTestInputPoster() = default;

namespace {

// The core pointer this client's XTest input goes to, and that pointer's
// XTest device (the server names it "<pointer> XTEST pointer"); zeros when
// the server has no XInput 2.1.
void findCorePointer(Display* dpy, int& opcode, int& corePointer, int& xtestPointer) {
  int event = 0, error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) return;
  int major = 2, minor = 2;
  if (queryXInputVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return;
  // Unless a client set one, the server sends this client's input to the
  // first master pointer.
  int pointer = 0;
  XIGetClientPointer(dpy, None, &pointer);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &count);
  if (!devices) return;
  for (int i = 0; i < count && pointer == 0; ++i) {
    if (devices[i].use == XIMasterPointer) pointer = devices[i].deviceid;
  }
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XISlavePointer && devices[i].attachment == pointer && devices[i].name &&
        std::string_view(devices[i].name).ends_with("XTEST pointer")) {
      xtestPointer = devices[i].deviceid;
    }
  }
  XIFreeDeviceInfo(devices);
  corePointer = pointer;
}

}  // namespace

XTestInputPoster::Connection* XTestInputPoster::connection() {
  if (connection_ && !isDisplayDead(connection_->dpy())) return connection_.get();
  connection_.reset();
  auto opened = openDisplay(displayName_);
  if (!opened) {
    log().error("input posting: {}", opened.error().message);
    return nullptr;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(opened->get(), &event, &error, &major, &minor)) {
    log().error("input posting: the X server has no XTest extension");
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  c->display = std::move(*opened);
  Display* dpy = c->dpy();
  c->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  c->netWmPing = XInternAtom(dpy, "_NET_WM_PING", False);
  c->netRequestFrameExtents = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  c->atoms = EwmhAtoms::intern(dpy);
  findCorePointer(dpy, c->xinputOpcode, c->corePointer, c->xtestPointer);
  c->trap.emplace(dpy);
  connection_ = std::move(c);
  return connection_.get();
}

XTestInputPoster::Connection* XTestInputPoster::sending() {
  auto* c = connection();
  if (c) {
    c->quiet = false;
    c->sentSinceRelease = true;
  }
  return c;
}

bool XTestInputPoster::pressKey(std::uint8_t keycode) {
  auto* c = sending();
  return c && XTestFakeKeyEvent(c->dpy(), keycode, True, CurrentTime) != 0;
}

bool XTestInputPoster::releaseKey(std::uint8_t keycode) {
  auto* c = sending();
  return c && XTestFakeKeyEvent(c->dpy(), keycode, False, CurrentTime) != 0;
}

bool XTestInputPoster::pressButton(unsigned button) {
  auto* c = sending();
  if (!c) return false;
  // Selected before the press goes out: no release of it can come unseen.
  c->watch(true);
  return XTestFakeButtonEvent(c->dpy(), button, True, CurrentTime) != 0;
}

bool XTestInputPoster::releaseButton(unsigned button) {
  auto* c = sending();
  if (!c || XTestFakeButtonEvent(c->dpy(), button, False, CurrentTime) == 0) return false;
  if (c->watching) c->releasesDue.push_back(button);
  c->sentSinceRelease = false;
  return true;
}

bool XTestInputPoster::moveTo(int x, int y) {
  auto* c = sending();
  return c && XTestFakeMotionEvent(c->dpy(), -1, x, y, CurrentTime) != 0;
}

PostingKeymap XTestInputPoster::keymap() {
  PostingKeymap result;
  auto* c = sending();
  if (!c) return result;
  Display* dpy = c->dpy();
  XkbDescPtr desc = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  XModifierKeymap* modmap = XGetModifierMapping(dpy);
  if (!desc || !modmap) {
    if (desc) XkbFreeKeyboard(desc, 0, True);
    if (modmap) XFreeModifiermap(modmap);
    return result;
  }

  // Per modifier bit, the first key that holds it for a level; and every key
  // that holds any modifier, which is never a spare.
  std::array<std::uint8_t, 8> levelKey{};
  std::vector<std::uint8_t> modifierKeys;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < modmap->max_keypermod; ++k) {
      const ::KeyCode code = modmap->modifiermap[modifier * modmap->max_keypermod + k];
      if (code == 0) continue;
      modifierKeys.push_back(code);
      if (levelKey[modifier] == 0 && XkbKeyNumGroups(desc, code) > 0 &&
          isLevelKey(XkbKeySymEntry(desc, code, 0, 0))) {
        levelKey[modifier] = code;
      }
    }
  }

  // The modifier sets typing may hold: every combination of the level keys.
  // Locked modifiers (Caps Lock, Num Lock) stay as they are and take part in
  // choosing the level, so "a" is typed with Shift while Caps Lock is on.
  struct Held {
    unsigned mask = 0;
    std::vector<std::uint8_t> keys;
  };
  std::vector<Held> candidates{Held{}};
  for (int modifier = 0; modifier < 8; ++modifier) {
    if (levelKey[modifier] == 0) continue;
    const std::size_t count = candidates.size();
    for (std::size_t i = 0; i < count; ++i) {
      Held more = candidates[i];
      more.mask |= 1u << modifier;
      more.keys.push_back(levelKey[modifier]);
      candidates.push_back(std::move(more));
    }
  }
  XkbStateRec state{};
  const unsigned locked = XkbGetState(dpy, XkbUseCoreKbd, &state) == Success ? state.locked_mods : 0;

  for (int kc = desc->min_key_code; kc <= desc->max_key_code && kc < 256; ++kc) {
    if (XkbKeyNumGroups(desc, kc) == 0) {
      if (std::find(modifierKeys.begin(), modifierKeys.end(), kc) == modifierKeys.end()) {
        result.spareKeycodes.push_back(std::uint8_t(kc));
      }
      continue;
    }
    const XkbKeyTypePtr type = XkbKeyKeyType(desc, kc, 0);
    for (const Held& held : candidates) {
      // The level the type gives for the modifiers in effect: the entry
      // matching them exactly, else the first level.
      const unsigned effective = (held.mask | locked) & type->mods.mask;
      int level = 0;
      for (int e = 0; e < type->map_count; ++e) {
        if (type->map[e].active && type->map[e].mods.mask == effective) {
          level = type->map[e].level;
          break;
        }
      }
      if (level >= XkbKeyGroupWidth(desc, kc, 0)) continue;
      const KeySym keysym = XkbKeySymEntry(desc, kc, level, 0);
      if (keysym == NoSymbol) continue;
      const KeyStroke stroke{std::uint8_t(kc), held.keys};
      auto [it, inserted] = result.strokes.try_emplace(std::uint32_t(keysym), stroke);
      if (!inserted && it->second.modifiers.size() > stroke.modifiers.size()) it->second = stroke;
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  XFreeModifiermap(modmap);
  return result;
}

bool XTestInputPoster::bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) {
  auto* c = sending();
  if (!c) return false;
  // One request per run of adjacent keys, so no key outside the borrowed
  // ones is rewritten: a core rewrite would recompute that key's XKB type.
  std::vector<std::pair<std::uint8_t, std::uint32_t>> sorted(bindings.begin(), bindings.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> codes;
  for (const auto& binding : sorted) codes.push_back(binding.first);
  for (const auto& [first, count] : adjacentRuns(codes)) {
    std::vector<KeySym> keysyms;
    for (std::size_t i = first; i < first + count; ++i) {
      keysyms.push_back(sorted[i].second);
      keysyms.push_back(sorted[i].second);
    }
    XChangeKeyboardMapping(c->dpy(), codes[first], 2, keysyms.data(), int(count));
  }
  return true;
}

bool XTestInputPoster::clearKeycodes(std::span<const std::uint8_t> keycodes) {
  auto* c = sending();
  if (!c) return false;
  std::vector<int> codes(keycodes.begin(), keycodes.end());
  std::sort(codes.begin(), codes.end());
  for (const auto& [first, count] : adjacentRuns(codes)) {
    std::vector<KeySym> keysyms(count * 2, NoSymbol);
    XChangeKeyboardMapping(c->dpy(), codes[first], 2, keysyms.data(), int(count));
  }
  return true;
}

bool XTestInputPoster::sync() {
  auto* c = connection();
  if (!c) return false;
  bool failed = false;
  if (c->quiet) {
    // The server answered after it handled everything: its errors are read
    // already, and only wait for Xlib to hand them to the trap.
    XEventsQueued(c->dpy(), QueuedAfterReading);
    failed = c->trap->errorsSeen();
  } else {
    failed = c->trap->failed();
  }
  c->trap.emplace(c->dpy());
  c->quiet = true;
  return !failed && !isDisplayDead(c->dpy());
}

void XTestInputPoster::awaitFocusedClient(std::chrono::milliseconds timeout, std::stop_token stop) {
  auto* c = sending();
  if (!c) return;
  Display* dpy = c->dpy();
  const auto client = activeClientWindow(dpy);
  if (!client) return;
  Atom* protocols = nullptr;
  int count = 0;
  bool pings = false;
  if (XGetWMProtocols(dpy, *client, &protocols, &count) != 0) {
    pings = std::find(protocols, protocols + count, c->netWmPing) != protocols + count;
    XFree(protocols);
  }
  if (!pings) return;

  const Window root = DefaultRootWindow(dpy);
  // The answer goes to the root window; select it only while we wait.
  XSelectInput(dpy, root, SubstructureNotifyMask);
  const long serial = ++c->pingSerial;
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = *client;
  ping.xclient.message_type = c->wmProtocols;
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = long(c->netWmPing);
  ping.xclient.data.l[1] = serial;  // echoed back: tells our answer from the window manager's
  ping.xclient.data.l[2] = long(*client);
  XSendEvent(dpy, *client, False, NoEventMask, &ping);
  XFlush(dpy);

  const auto deadline = SteadyClock::now() + timeout;
  bool answered = false;
  while (!answered && !stop.stop_requested() && !isDisplayDead(dpy)) {
    while (!answered && XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      c->take(event);
      answered = event.type == ClientMessage && event.xclient.message_type == c->wmProtocols &&
                 Atom(event.xclient.data.l[0]) == c->netWmPing && event.xclient.data.l[1] == serial &&
                 Window(event.xclient.data.l[2]) == *client;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (answered || left <= 0) break;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, int(std::min<long>(left, 10)));
  }
  XSelectInput(dpy, root, NoEventMask);
  XSync(dpy, False);
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    c->take(event);
  }
}

void XTestInputPoster::awaitWindowManager(std::chrono::milliseconds timeout, std::stop_token stop) {
  auto* c = sending();
  if (!c) return;
  Display* dpy = c->dpy();
  // What the window manager supports is read once per manager: while its
  // check window still names itself, one request confirms it is the same.
  auto sameManager = [&] {
    if (c->managerCheck == None) return false;
    auto onCheck = readLongProperty(dpy, c->managerCheck, c->atoms.netSupportingWmCheck, XA_WINDOW);
    return onCheck && !onCheck->empty() && static_cast<Window>((*onCheck)[0]) == c->managerCheck;
  };
  if (!sameManager()) {
    c->managerCheck = supportingWindowManager(dpy, c->atoms);
    c->answersFrameExtents =
        c->managerCheck != None && windowManagerSupports(dpy, c->atoms, c->netRequestFrameExtents);
  }
  if (c->managerCheck == None || !c->answersFrameExtents) return;
  const Window root = DefaultRootWindow(dpy);
  if (c->probe == None) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    attributes.override_redirect = True;
    c->probe = XCreateWindow(dpy, root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                             CWEventMask | CWOverrideRedirect, &attributes);
  }
  XDeleteProperty(dpy, c->probe, c->atoms.netFrameExtents);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = c->probe;
  request.xclient.message_type = c->netRequestFrameExtents;
  request.xclient.format = 32;
  XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(dpy);

  const auto deadline = SteadyClock::now() + timeout;
  bool answered = false;
  while (!answered && !stop.stop_requested() && !isDisplayDead(dpy)) {
    while (!answered && XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      c->take(event);
      answered = event.type == PropertyNotify && event.xproperty.window == c->probe &&
                 event.xproperty.atom == c->atoms.netFrameExtents && event.xproperty.state == PropertyNewValue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (answered || left <= 0) break;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, int(std::min<long>(left, 10)));
  }
}

HeldInput XTestInputPoster::held() {
  HeldInput result;
  auto* c = connection();
  if (!c) return result;
  xcb_connection_t* x = XGetXCBConnection(c->dpy());
  const auto keysCookie = xcb_query_keymap(x);
  const auto pointerCookie = xcb_query_pointer(x, static_cast<xcb_window_t>(DefaultRootWindow(c->dpy())));
  std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keys(xcb_query_keymap_reply(x, keysCookie, nullptr),
                                                                       &std::free);
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
      xcb_query_pointer_reply(x, pointerCookie, nullptr), &std::free);
  c->quiet = keys && pointer;
  if (keys) {
    for (int code = 8; code < 256; ++code) {
      if ((keys->keys[code / 8] >> (code % 8)) & 1) result.keycodes.push_back(std::uint8_t(code));
    }
  }
  if (pointer) {
    for (unsigned button = 1; button <= 5; ++button) {
      if (pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) result.buttons.push_back(button);
    }
  }
  return result;
}

InputPosting::ReleaseWait XTestInputPoster::awaitReleases(std::chrono::milliseconds timeout, std::stop_token stop) {
  auto* c = connection();
  if (!c || !c->watching) return ReleaseWait::unwatched;
  Display* dpy = c->dpy();
  const auto deadline = SteadyClock::now() + timeout;
  auto outcome = ReleaseWait::notSeen;
  while (!stop.stop_requested() && !isDisplayDead(dpy)) {
    while (!c->releasesDue.empty() && XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      c->take(event);
    }
    if (c->releasesDue.empty()) {
      outcome = ReleaseWait::released;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, int(std::min<long>(left.count(), 10)));
  }
  // The last release handled, so was all sent before it, and its errors came
  // first.
  if (outcome == ReleaseWait::released && !c->sentSinceRelease) c->quiet = true;
  // Deselecting raises no error.
  c->watch(false);
  XFlush(dpy);
  return outcome;
}

}  // namespace orvane
