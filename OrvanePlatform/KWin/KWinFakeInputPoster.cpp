/*
 * Turns key, button, wheel and motion requests into fake input requests on a Wayland connection
 * that devices() opens on first need and reopens once it is unhealthy. The posting methods take
 * the mutex before they call devices(), key() or sent(), none of which locks by itself. Requests
 * are flushed as they are made, but only a round trip, as in sync(), waits for KWin to work
 * through them. The sets of pressed keys and buttons record what the destructor has to release.
 * The paste poster builds its chord on the same posting interface, and the text typer hands its
 * text to XTestTextTyper.
 */
#include "OrvanePlatform/KWin/KWinFakeInputPoster.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/KWin/KWinKeymapStrokes.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/X11/Input/XTestTextTyper.h"
#include "fake-input-client-protocol.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("platform.kwin.input");
  return *logger;
}

// A wheel notch as libinput reports it: 15 degrees, 10 units of scroll.
constexpr double wheelStep = 10.0;

// The Linux input code of an X pointer button (1 left, 2 middle, 3 right,
// 8 back, 9 forward); 0 for the wheel's buttons and unknown ones.
std::uint32_t linuxButton(unsigned button) {
  switch (button) {
    case 1: return BTN_LEFT;
    case 2: return BTN_MIDDLE;
    case 3: return BTN_RIGHT;
    case 8: return BTN_SIDE;
    case 9: return BTN_EXTRA;
    default: return 0;
  }
}

// The seat as a wl_seat of the poster's own tells it: whether it has a
// keyboard, and the map KWin hands a keyboard of ours (again after a change).
struct SeatKeyboard {
  // The listeners get this object's address as their data, so it must not move once watch() has
  // run. It sits inside a heap-allocated Devices for that reason: moving the unique_ptr leaves the
  // address alone.
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  // Set by the first capabilities event, which tells "no keyboard" apart from "not heard yet".
  bool told = false;
  bool hasKeyboard = false;
  std::string keymapText;
  // Goes up by one with each map read, so a reader can tell a new map without comparing texts.
  std::uint64_t keymapGeneration = 0;

  ~SeatKeyboard() {
    if (keyboard) {
      // The release requests exist only from a certain interface version on; for an older object
      // only the local proxy can be destroyed.
      if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
        wl_keyboard_release(keyboard);
      } else {
        wl_keyboard_destroy(keyboard);
      }
    }
    if (seat) {
      if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
        wl_seat_release(seat);
      } else {
        wl_seat_destroy(seat);
      }
    }
  }

  void watch(wl_seat* s) {
    // Static because libwayland keeps the pointer, not a copy. The seat's name is of no interest,
    // but its slot still needs a function: libwayland aborts on an event whose handler is null.
    static const wl_seat_listener listener = {&SeatKeyboard::onCapabilities, [](void*, wl_seat*, const char*) {}};
    seat = s;
    wl_seat_add_listener(seat, &listener, this);
  }

  static void onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<SeatKeyboard*>(data);
    self->told = true;
    self->hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    // Capabilities may be announced repeatedly. The keyboard is fetched once and kept, even if the
    // seat later reports none, so a second announcement does not leak a proxy.
    if (!self->hasKeyboard || self->keyboard) return;
    static const wl_keyboard_listener listener = {
        &SeatKeyboard::onKeymap,
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
    self->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(self->keyboard, &listener, self);
  }

  // Copies the map out of the descriptor KWin passes. The descriptor is ours to close whatever the
  // format or the outcome of the mapping, or each new map would leak one. A map that cannot be
  // read leaves the previous text and generation as they were.
  static void onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<SeatKeyboard*>(data);
    // A size of 1 would be the closing NUL alone, with no map in it.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 1) {
      void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        // The text ends in a NUL the size counts.
        self->keymapText.assign(static_cast<const char*>(text), size - 1);
        ++self->keymapGeneration;
        ::munmap(text, size);
      }
    }
    ::close(fd);
  }
};

// Version 4 of the interface is the one that brings the keyboard_key request key() relies on.
org_kde_kwin_fake_input* bindFakeInput(WaylandConnection& connection) {
  return static_cast<org_kde_kwin_fake_input*>(connection.bind(&org_kde_kwin_fake_input_interface, 4));
}

}  // namespace

struct KWinFakeInputPoster::Devices {
  // Declared first so that it is destroyed last: the seat's destructor still talks to its proxies,
  // which need a live display.
  std::unique_ptr<WaylandConnection> connection;
  org_kde_kwin_fake_input* fake = nullptr;
  SeatKeyboard seat;
  // Starts equal to the seat's generation, so the first map that arrives (generation 1) counts as
  // unread.
  std::uint64_t parsedGeneration = 0;
  PostingKeymap keymap;

  ~Devices() {
    if (fake) org_kde_kwin_fake_input_destroy(fake);
    if (connection) wl_display_flush(connection->display());
  }
};

KWinFakeInputPoster::KWinFakeInputPoster(std::string socket) : socket_(std::move(socket)) {}

KWinFakeInputPoster::~KWinFakeInputPoster() {
  std::lock_guard lock(mutex_);
  // Nothing we pressed stays down after we leave.
  if (devices_ && devices_->connection->healthy()) {
    // Iterates over a copy, because key() erases each code from keysDown_ as it releases it.
    for (std::uint8_t code : std::set(keysDown_)) key(code, false);
    for (unsigned button : std::set(buttonsDown_)) {
      // Wheel buttons may be in the set too; they have no input code and nothing to release.
      if (const std::uint32_t code = linuxButton(button); code != 0) {
        org_kde_kwin_fake_input_button(devices_->fake, code, WL_POINTER_BUTTON_STATE_RELEASED);
      }
    }
    // Waits until KWin has handled the releases before the connection is torn down.
    devices_->connection->roundtrip();
  }
}

// Looks only at the globals KWin announces; no device is created or authenticated.
bool KWinFakeInputPoster::offered(const std::string& socket) {
  auto connection = WaylandConnection::open(socket);
  return connection && (*connection)->offers(org_kde_kwin_fake_input_interface.name);
}

// Returns the working devices, or sets them up; null on failure. The new set is stored in devices_
// only after every step has passed, so a failed attempt is dropped whole and the next call starts
// afresh. The caller must hold the mutex, since this replaces the state the other methods use.
KWinFakeInputPoster::Devices* KWinFakeInputPoster::devices() {
  if (devices_ && devices_->connection->healthy()) return devices_.get();
  devices_.reset();
  // What was pressed through the old connection says nothing about the new device, which starts
  // with nothing down.
  keysDown_.clear();
  buttonsDown_.clear();
  auto connection = WaylandConnection::open(socket_);
  if (!connection) {
    log().error("fake input: {}", connection.error().message);
    return nullptr;
  }
  auto d = std::make_unique<Devices>();
  d->connection = std::move(*connection);
  d->fake = bindFakeInput(*d->connection);
  if (!d->fake) {
    // Logged once until a setup succeeds, since each posted event would otherwise repeat the
    // message.
    if (!refusalLogged_) {
      log().error(
          "fake input: KWin does not offer org_kde_kwin_fake_input to this program: it needs a desktop file "
          "with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input whose Exec is this executable, present when "
          "KWin started (make install writes one)");
      refusalLogged_ = true;
    }
    return nullptr;
  }
  if (auto* seat = static_cast<wl_seat*>(d->connection->bind(&wl_seat_interface, 5))) d->seat.watch(seat);
  // The seat before our device joins.
  if (!d->connection->roundtrip()) return nullptr;
  // Must be read before authenticating, as the fake device may itself give the seat a keyboard.
  const bool hadKeyboard = d->seat.told && d->seat.hasKeyboard;
  org_kde_kwin_fake_input_authenticate(d->fake, "Orvane", "dictation and the agent type and click");
  // The capabilities, then the map of the keyboard that brings.
  if (!d->connection->roundtrip() || !d->connection->roundtrip()) {
    log().error("fake input: KWin refused the fake device");
    return nullptr;
  }
  if (!hadKeyboard) {
    // The clients take their keyboards as they read the news.
    std::this_thread::sleep_for(clientKeyboardSettle);
    if (!d->connection->roundtrip()) return nullptr;
  }
  refusalLogged_ = false;
  devices_ = std::move(d);
  return devices_.get();
}

// True means the request went to the socket, not that KWin has acted on it; the mark makes the
// next sync() do a real round trip.
bool KWinFakeInputPoster::sent(Devices& d) {
  unsynced_ = true;
  return wl_display_flush(d.connection->display()) >= 0;
}

// Keycodes here are X's, which lie 8 above the Linux input codes KWin expects: 38 goes out as 30.
// Codes below 8 have no counterpart and would wrap around in the subtraction.
bool KWinFakeInputPoster::key(std::uint8_t keycode, bool pressed) {
  Devices* d = devices();
  if (!d || keycode < 8) return false;
  org_kde_kwin_fake_input_keyboard_key(d->fake, keycode - 8u,
                                       pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  if (pressed) {
    keysDown_.insert(keycode);
  } else {
    keysDown_.erase(keycode);
  }
  return sent(*d);
}

bool KWinFakeInputPoster::pressKey(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  return key(keycode, true);
}

bool KWinFakeInputPoster::releaseKey(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  return key(keycode, false);
}

bool KWinFakeInputPoster::pressButton(unsigned button) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  // X's wheel buttons: a press is one notch, the release nothing.
  if (button >= 4 && button <= 7) {
    const bool horizontal = button >= 6;
    // Buttons 4 (up) and 6 (left) scroll by -10.0, 5 (down) and 7 (right) by +10.0.
    const int steps = button == 4 || button == 6 ? -1 : 1;
    org_kde_kwin_fake_input_axis(d->fake, horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL,
                                 wl_fixed_from_double(steps * wheelStep));
    buttonsDown_.insert(button);
    return sent(*d);
  }
  const std::uint32_t code = linuxButton(button);
  if (code == 0) return false;
  org_kde_kwin_fake_input_button(d->fake, code, WL_POINTER_BUTTON_STATE_PRESSED);
  buttonsDown_.insert(button);
  return sent(*d);
}

bool KWinFakeInputPoster::releaseButton(unsigned button) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  buttonsDown_.erase(button);
  if (button >= 4 && button <= 7) return true;
  const std::uint32_t code = linuxButton(button);
  if (code == 0) return false;
  org_kde_kwin_fake_input_button(d->fake, code, WL_POINTER_BUTTON_STATE_RELEASED);
  return sent(*d);
}

bool KWinFakeInputPoster::scroll(int steps, bool horizontal) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  // Zero steps send nothing and succeed as long as the device can be had.
  if (!d || steps == 0) return d != nullptr;
  org_kde_kwin_fake_input_axis(d->fake, horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL,
                               wl_fixed_from_double(steps * wheelStep));
  return sent(*d);
}

bool KWinFakeInputPoster::moveTo(int x, int y) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  // KWin takes global logical points, which Orvane's are.
  org_kde_kwin_fake_input_pointer_motion_absolute(d->fake, wl_fixed_from_int(x), wl_fixed_from_int(y));
  return sent(*d);
}

PostingKeymap KWinFakeInputPoster::keymap() {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return {};
  // A map KWin sent since the last reading.
  d->connection->readArrived();
  if (d->seat.keymapText.empty()) {
    log().error("fake input: KWin handed out no keyboard map");
    return {};
  }
  // Parsing is repeated only when the generation moved; otherwise the stored result is returned.
  if (d->parsedGeneration != d->seat.keymapGeneration) {
    d->keymap = xkbPostingKeymap(d->seat.keymapText);
    d->parsedGeneration = d->seat.keymapGeneration;
  }
  return d->keymap;
}

bool KWinFakeInputPoster::bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>>) { return false; }

// True only for an empty list, where there is nothing to clear.
bool KWinFakeInputPoster::clearKeycodes(std::span<const std::uint8_t> keycodes) { return keycodes.empty(); }

bool KWinFakeInputPoster::sync() {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  // With nothing sent since the last sync() there is nothing to wait for, so the round trip is
  // spared and only the connection's health is reported.
  if (!unsynced_) return d->connection->healthy();
  unsynced_ = false;
  return d->connection->roundtrip();
}

// KWin passes keys on in order with its own map: a round trip is all.
void KWinFakeInputPoster::awaitFocusedClient(std::chrono::milliseconds, std::stop_token) { sync(); }

void KWinFakeInputPoster::awaitWindowManager(std::chrono::milliseconds, std::stop_token) { sync(); }

HeldInput KWinFakeInputPoster::held() {
  std::lock_guard lock(mutex_);
  HeldInput out;
  out.keycodes.assign(keysDown_.begin(), keysDown_.end());
  for (unsigned b : buttonsDown_) {
    // Wheel notches are over once sent, so they never count as held.
    if (b < 4 || b > 7) out.buttons.push_back(b);
  }
  return out;
}

// Neither waits for the timeout nor heeds the stop token: a completed round trip counts as the
// releases having been handled.
InputPosting::ReleaseWait KWinFakeInputPoster::awaitReleases(std::chrono::milliseconds, std::stop_token) {
  return sync() ? ReleaseWait::released : ReleaseWait::notSeen;
}

SeatKeymapPastePoster::SeatKeymapPastePoster(std::shared_ptr<InputPosting> poster) : poster_(std::move(poster)) {}

// Presses the chord around whatever the poster already holds and releases only the keys it pressed
// itself. With Control, Shift and A held, a plain Ctrl+V lets Shift and A go up, taps V and leaves
// Control down.
bool SeatKeymapPastePoster::postPaste(PasteChord chord) {
  std::lock_guard lock(mutex_);
  const PostingKeymap keymap = poster_->keymap();
  // Finds a key that gives the symbol with no modifier. One that needs a modifier is refused,
  // because the chord presses bare keycodes and an extra modifier would change its meaning.
  auto plainKey = [&](std::uint32_t keysym) -> std::optional<std::uint8_t> {
    auto found = keymap.strokes.find(keysym);
    if (found == keymap.strokes.end() || !found->second.modifiers.empty()) return std::nullopt;
    return found->second.keycode;
  };
  const auto control = plainKey(XKB_KEY_Control_L);
  const auto v = plainKey(XKB_KEY_v);
  const bool withShift = chord == PasteChord::controlShiftV;
  const auto shift = plainKey(XKB_KEY_Shift_L);
  if (!control || !v || (withShift && !shift)) {
    log().error("paste: the keyboard map has no key for {}", !control ? "Control" : !v ? "V" : "Shift");
    return false;
  }
  // Only the chord's modifiers may be down with V: anything else this
  // poster holds goes up first.
  bool controlDown = false;
  bool shiftDown = false;
  bool ok = true;
  for (std::uint8_t code : poster_->held().keycodes) {
    if (code == *control) {
      controlDown = true;
    } else if (withShift && code == *shift) {
      shiftDown = true;
    } else {
      // The call stands before "&& ok" here and below so that it is made even after an earlier
      // failure; the other way round, a failed press would skip the releases and leave keys down.
      ok = poster_->releaseKey(code) && ok;
    }
  }
  if (!controlDown) ok = poster_->pressKey(*control) && ok;
  if (withShift && !shiftDown) ok = poster_->pressKey(*shift) && ok;
  ok = poster_->pressKey(*v) && ok;
  ok = poster_->releaseKey(*v) && ok;
  if (withShift && !shiftDown) ok = poster_->releaseKey(*shift) && ok;
  if (!controlDown) ok = poster_->releaseKey(*control) && ok;
  return poster_->sync() && ok;
}

KWinFakeInputTextTyper::KWinFakeInputTextTyper(std::shared_ptr<InputPosting> poster)
    : typer_(std::make_unique<XTestTextTyper>(std::move(poster))) {}

// Defined here, where XTestTextTyper is a complete type, which the unique_ptr needs to delete it.
KWinFakeInputTextTyper::~KWinFakeInputTextTyper() = default;

bool KWinFakeInputTextTyper::typeText(const std::string& text, std::stop_token stop) {
  return typer_->typeText(text, stop);
}

}  // namespace orvane
