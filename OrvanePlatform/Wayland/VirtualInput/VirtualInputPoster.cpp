/*
 * Sends keys, buttons, wheel notches and pointer moves to a Wayland compositor through virtual
 * devices, opened on demand and opened again once the connection is no longer healthy. Public
 * calls lock the poster's mutex, ask devices() for a live set, send their requests and flush them;
 * sync() is what waits for the compositor to have handled them. The keyboard map is edited locally
 * and counted by generation, so that key() uploads it only when a newer one is due. Held keys and
 * buttons are recorded as they are sent, which lets a new map start from them and the destructor
 * release them.
 */
#include "OrvanePlatform/Wayland/VirtualInput/VirtualInputPoster.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "OrvaneKit/Support/Log.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("platform.virtualinput");
  return *logger;
}

// A wheel notch as libinput reports it: 15 degrees, 10 units of scroll.
constexpr double wheelStep = 10.0;

}  // namespace

namespace {

// The seat's capabilities as told to a wl_seat of the poster's own, and
// whether a keyboard of ours on it has had the compositor's map.
struct SeatWatch {
  wl_seat* seat = nullptr;
  std::uint32_t capabilities = 0;
  // Tells a seat that has not reported yet from one that reported no capabilities at all, since
  // both leave the mask at 0.
  bool told = false;
  // Some time since the watch began the seat had no keyboard.
  bool hadNoKeyboard = false;
  wl_keyboard* keyboard = nullptr;
  bool keymapArrived = false;

  // The release requests tell the compositor that the object is done with, but exist only from a
  // certain version of the interface; below it, only the client's side can be dropped. Both
  // proxies carry this struct as their listener data, so they must go before it does.
  ~SeatWatch() {
    if (keyboard) {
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
  bool hasKeyboard() const { return (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0; }

  static void onCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    auto* w = static_cast<SeatWatch*>(data);
    w->capabilities = capabilities;
    w->told = true;
    // Set once and never cleared. A seat that reports pointer only (1) and then pointer and
    // keyboard (3) ends with hasKeyboard() true and this still true, which is how devices() knows
    // that the seat's clients have only just been offered a keyboard.
    if (!w->hasKeyboard()) w->hadNoKeyboard = true;
  }
  // This and the other empty handlers have to exist: libwayland aborts the process when an event
  // arrives whose listener entry is null.
  static void onName(void*, wl_seat*, const char*) {}
  static void onKeymap(void* data, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
    // The descriptor belongs to the receiver, so it would leak if left open. The map itself is not
    // needed, only the fact that it came.
    close(fd);
    static_cast<SeatWatch*>(data)->keymapArrived = true;
  }
  static void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) {}
  static void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

  // Events reach this struct by its address, so it must not move or be copied while the seat is
  // watched. Nothing is known until the caller's next round trip dispatches the capabilities.
  void watch(wl_seat* s) {
    static const wl_seat_listener listener = {onCapabilities, onName};
    seat = s;
    wl_seat_add_listener(seat, &listener, this);
  }
  // Call only when hasKeyboard() is true: asking a seat for a keyboard it never had is a protocol
  // error, which ends the connection.
  void takeKeyboard() {
    static const wl_keyboard_listener listener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};
    keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &listener, this);
  }
};

}  // namespace

struct VirtualInputPoster::Devices {
  std::unique_ptr<WaylandConnection> connection;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* map = nullptr;
  xkb_state* state = nullptr;
  // No upload has this number, as generations count up from 0, so fresh devices get the map on
  // their first uploadIfChanged(), also after a reconnect when the map itself has not changed.
  std::uint64_t uploadedGeneration = ~std::uint64_t{0};
  // What the compositor was last told; key() compares against these and sends modifiers only on a
  // difference.
  xkb_mod_mask_t sentDepressed = 0, sentLatched = 0, sentLocked = 0;
  xkb_layout_index_t sentGroup = 0;

  // Also cleans up a set that devices() gave up on halfway, hence the null checks. The connection
  // is a member and so outlives this body: the destroy requests can still be flushed through it
  // before it closes.
  ~Devices() {
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
    if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
    if (connection) wl_display_flush(connection->display());
    if (state) xkb_state_unref(state);
    if (map) xkb_keymap_unref(map);
    if (xkb) xkb_context_unref(xkb);
  }
};

VirtualInputPoster::VirtualInputPoster(std::string socket) : socket_(std::move(socket)) {}

VirtualInputPoster::~VirtualInputPoster() {
  std::lock_guard lock(mutex_);
  // Nothing we pressed stays down after we leave.
  if (devices_ && devices_->connection->healthy()) {
    // Walks a copy because key() erases from keysDown_, which would invalidate the iterator of the
    // loop.
    for (std::uint8_t code : std::set(keysDown_)) key(code, false);
    for (unsigned button : std::set(buttonsDown_)) {
      // Wheel buttons may be in the set too, but they have no input code and nothing to release,
      // so the 0 skips them.
      if (const std::uint32_t code = linuxButton(button); code != 0 && devices_->pointer) {
        zwlr_virtual_pointer_v1_button(devices_->pointer, now(), code, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(devices_->pointer);
      }
    }
    // Waits until the compositor has handled the releases, before the devices are destroyed along
    // with the members.
    devices_->connection->roundtrip();
  }
}

bool VirtualInputPoster::sent(Devices& d) {
  // Set whether or not the flush succeeds, so the next sync() does a real round trip instead of
  // taking the short way out.
  unsynced_ = true;
  return wl_display_flush(d.connection->display()) >= 0;
}

// Event times need only a common base, here the poster's creation. The steady clock keeps them
// from jumping when the system time is set; the 32-bit value wraps after about 49.7 days.
std::uint32_t VirtualInputPoster::now() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

// Returns the live devices or builds a new set, null on failure. The caller holds mutex_. It can
// block for several round trips, and the pointer is good only until a later call finds the
// connection broken and replaces the set.
VirtualInputPoster::Devices* VirtualInputPoster::devices() {
  if (devices_ && devices_->connection->healthy()) return devices_.get();
  // What the old devices held is gone with them, so the records of held input are emptied too;
  // otherwise the new keyboard's state would start with keys it never pressed.
  devices_.reset();
  keysDown_.clear();
  buttonsDown_.clear();
  // Loaded once and kept across reconnects, so symbols bound earlier are still in the map that new
  // devices upload.
  if (!keymapLoaded_) {
    auto standard = VirtualKeymap::standard();
    if (!standard) {
      log().error("virtual keyboard: {}", standard.error().message);
      return nullptr;
    }
    keymap_ = std::move(*standard);
    keymapLoaded_ = true;
  }
  auto connection = WaylandConnection::open(socket_);
  if (!connection) {
    log().error("virtual input: {}", connection.error().message);
    return nullptr;
  }
  auto d = std::make_unique<Devices>();
  d->connection = std::move(*connection);
  if (!d->connection->seat()) {
    log().error("virtual input: the compositor has no seat");
    return nullptr;
  }
  d->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      d->connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  d->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
      d->connection->bind(&zwlr_virtual_pointer_manager_v1_interface, 2));
  // Both are required even if the caller wants just one, which is why the other methods can use
  // keyboard and pointer without a null check.
  if (!d->keyboardManager || !d->pointerManager) {
    log().error("virtual input: the compositor offers no virtual {}", d->keyboardManager ? "pointer" : "keyboard");
    return nullptr;
  }
  // Whether the seat has a keyboard before ours joins.
  SeatWatch watch;
  // A seat object of our own, so that its capabilities arrive at our listener. The watch is
  // declared after the devices and is therefore destroyed first, while the connection is still
  // open on the early returns.
  if (auto* seat = static_cast<wl_seat*>(d->connection->bind(&wl_seat_interface, 5))) watch.watch(seat);
  if (!d->connection->roundtrip()) return nullptr;
  d->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d->keyboardManager, d->connection->seat());
  d->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d->pointerManager, d->connection->seat());
  d->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The map must be sent before anything is typed: the protocol treats a key on a virtual keyboard
  // without a map as an error.
  if (!d->xkb || !uploadIfChanged(*d)) return nullptr;
  // A compositor that refuses the devices says so by ending the connection.
  // Once it answers it has taken our map, and told every client of the
  // seat's keyboard where ours is its first.
  if (!d->connection->roundtrip()) {
    log().error("virtual input: the compositor refused the virtual devices");
    return nullptr;
  }
  // A keyboard that left the seat meanwhile counts as none.
  if (!watch.told || watch.hadNoKeyboard) {
    // Reached when the seat reported no keyboard at some point or reported nothing. The first call
    // then takes at least the 50 ms of clientKeyboardSettle, with the mutex held, so other callers
    // wait as well.
    const auto joined = std::chrono::steady_clock::now();
    // The compositor hands keyboards out once a keyboard of our own has its map.
    if (watch.hasKeyboard()) {
      watch.takeKeyboard();
      if (!d->connection->roundtrip()) return nullptr;
    }
    // The clients take theirs as they read the news, which nothing tells us of.
    std::this_thread::sleep_for(clientKeyboardSettle);
    if (!d->connection->roundtrip()) return nullptr;
    log().debug("virtual input: the seat's first keyboard, ready after {} ms (map handed out: {})",
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - joined).count(),
                watch.keymapArrived);
  }
  // Stored only once every step has succeeded; after a failure devices_ stays null and the next
  // call starts over.
  devices_ = std::move(d);
  return devices_.get();
}

// Brings the compositor's map and the local xkb state to the current generation together. On
// failure the old map, state and generation stay in place, so the next key tries the upload again.
bool VirtualInputPoster::uploadIfChanged(Devices& d) {
  if (d.uploadedGeneration == keymapGeneration_) return true;
  const auto text = keymap_.text();
  if (!text) {
    log().error("virtual keyboard: {}", text.error().message);
    return false;
  }
  xkb_keymap* map = xkb_keymap_new_from_string(d.xkb, text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!map) return false;
  // One more than the text, so that the terminating zero is in the file that readers map as a
  // string.
  const std::size_t size = text->size() + 1;
  const int fd = memfd_create("orvane-keymap", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      pwrite(fd, text->c_str(), size, 0) != static_cast<ssize_t>(size)) {
    if (fd >= 0) close(fd);
    xkb_keymap_unref(map);
    log().error("virtual keyboard: cannot hand over the keyboard map: {}", std::strerror(errno));
    return false;
  }
  zwp_virtual_keyboard_v1_keymap(d.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  // libwayland duplicates a descriptor when it queues the request, so ours can be closed before
  // the flush.
  close(fd);
  // The new map's state starts with the keys still held.
  xkb_state* state = xkb_state_new(map);
  for (std::uint8_t code : keysDown_) xkb_state_update_key(state, code, XKB_KEY_DOWN);
  if (d.state) xkb_state_unref(d.state);
  if (d.map) xkb_keymap_unref(d.map);
  d.map = map;
  d.state = state;
  d.uploadedGeneration = keymapGeneration_;
  // A new map comes with no modifier state: send it again.
  d.sentDepressed = ~0u;
  return true;
}

// Sends one key change and, if needed, the modifier state that follows from it; the caller holds
// mutex_. The map goes first so that the key is read with it.
bool VirtualInputPoster::key(std::uint8_t keycode, bool pressed) {
  Devices* d = devices();
  if (!d || keycode < 8) return false;
  if (!uploadIfChanged(*d)) return false;
  // Wayland sends evdev codes, which are 8 below X keycodes: 55 goes out as 47. Codes under 8 were
  // turned away above, as the subtraction would wrap. The xkb state below takes the X keycode
  // unchanged.
  zwp_virtual_keyboard_v1_key(d->keyboard, now(), keycode - 8u,
                              pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  if (pressed) {
    keysDown_.insert(keycode);
  } else {
    keysDown_.erase(keycode);
  }
  xkb_state_update_key(d->state, keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  const xkb_mod_mask_t depressed = xkb_state_serialize_mods(d->state, XKB_STATE_MODS_DEPRESSED);
  const xkb_mod_mask_t latched = xkb_state_serialize_mods(d->state, XKB_STATE_MODS_LATCHED);
  const xkb_mod_mask_t locked = xkb_state_serialize_mods(d->state, XKB_STATE_MODS_LOCKED);
  const xkb_layout_index_t group = xkb_state_serialize_layout(d->state, XKB_STATE_LAYOUT_EFFECTIVE);
  // Pressing Shift changes the depressed mask and sends one update; a letter pressed while it is
  // held changes nothing and sends none.
  if (depressed != d->sentDepressed || latched != d->sentLatched || locked != d->sentLocked || group != d->sentGroup) {
    zwp_virtual_keyboard_v1_modifiers(d->keyboard, depressed, latched, locked, group);
    d->sentDepressed = depressed;
    d->sentLatched = latched;
    d->sentLocked = locked;
    d->sentGroup = group;
  }
  return sent(*d);
}

bool VirtualInputPoster::pressKey(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  return key(keycode, true);
}

bool VirtualInputPoster::releaseKey(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  return key(keycode, false);
}

std::uint32_t VirtualInputPoster::linuxButton(unsigned button) {
  switch (button) {
    case 1: return BTN_LEFT;
    case 2: return BTN_MIDDLE;
    case 3: return BTN_RIGHT;
    case 8: return BTN_SIDE;
    case 9: return BTN_EXTRA;
    default: return 0;
  }
}

bool VirtualInputPoster::pressButton(unsigned button) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  // X's wheel buttons: a press is one notch, the release nothing.
  if (button >= 4 && button <= 7) {
    const bool horizontal = button >= 6;
    // Button 4 is one notch up (-1, -10 units), 5 down, 6 left, 7 right (+1, +10 units).
    const int steps = button == 4 || button == 6 ? -1 : 1;
    const std::uint32_t axis = horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL;
    zwlr_virtual_pointer_v1_axis_source(d->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(d->pointer, now(), axis, wl_fixed_from_double(steps * wheelStep), steps);
    // The frame closes the group: the compositor takes source, axis and discrete step as one
    // event.
    zwlr_virtual_pointer_v1_frame(d->pointer);
    buttonsDown_.insert(button);
    return sent(*d);
  }
  const std::uint32_t code = linuxButton(button);
  if (code == 0) return false;
  zwlr_virtual_pointer_v1_button(d->pointer, now(), code, WL_POINTER_BUTTON_STATE_PRESSED);
  zwlr_virtual_pointer_v1_frame(d->pointer);
  buttonsDown_.insert(button);
  return sent(*d);
}

bool VirtualInputPoster::releaseButton(unsigned button) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  buttonsDown_.erase(button);
  // The notch went out with the press, so the release succeeds without sending anything.
  if (button >= 4 && button <= 7) return true;
  const std::uint32_t code = linuxButton(button);
  if (code == 0) return false;
  zwlr_virtual_pointer_v1_button(d->pointer, now(), code, WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(d->pointer);
  return sent(*d);
}

bool VirtualInputPoster::scroll(int steps, bool horizontal) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  // Zero steps send nothing, and the result then tells only whether the devices are available.
  if (!d || steps == 0) return d != nullptr;
  const std::uint32_t axis = horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL;
  zwlr_virtual_pointer_v1_axis_source(d->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(d->pointer, now(), axis, wl_fixed_from_double(steps * wheelStep), steps);
  zwlr_virtual_pointer_v1_frame(d->pointer);
  return sent(*d);
}

bool VirtualInputPoster::moveTo(int x, int y) {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  // Absolute motion is a share of the whole layout: x over its width, as
  // the layout is now (an output rotated since the last read swaps sides).
  d->connection->readArrived();
  const Rect bounds = d->connection->layoutBounds();
  if (bounds.width() < 1 || bounds.height() < 1) return false;
  // Keeps a point outside the layout on its last pixel, and an extent of at least 1 keeps the
  // clamp's range valid. With a layout starting at x = -1920 and 3840 wide, x = -100 becomes 1820,
  // and x = 5000 becomes 6920 and is cut to 3839.
  const auto clampTo = [](double v, double extent) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, extent - 1)); };
  zwlr_virtual_pointer_v1_motion_absolute(d->pointer, now(), clampTo(x - bounds.minX(), bounds.width()),
                                          clampTo(y - bounds.minY(), bounds.height()),
                                          static_cast<std::uint32_t>(bounds.width()),
                                          static_cast<std::uint32_t>(bounds.height()));
  zwlr_virtual_pointer_v1_frame(d->pointer);
  return sent(*d);
}

PostingKeymap VirtualInputPoster::keymap() {
  std::lock_guard lock(mutex_);
  if (!devices()) return {};
  return keymap_.postingKeymap();
}

bool VirtualInputPoster::bindKeysyms(std::span<const std::pair<std::uint8_t, std::uint32_t>> bindings) {
  std::lock_guard lock(mutex_);
  if (!devices()) return false;
  for (const auto& [code, keysym] : bindings) keymap_.set(code, {keysym, keysym});
  // Nothing is sent here. One bump covers the whole batch, so ten bindings cost a single upload,
  // made by the next key().
  ++keymapGeneration_;
  return true;
}

bool VirtualInputPoster::clearKeycodes(std::span<const std::uint8_t> keycodes) {
  std::lock_guard lock(mutex_);
  if (!devices()) return false;
  for (std::uint8_t code : keycodes) keymap_.clear(code);
  ++keymapGeneration_;
  return true;
}

bool VirtualInputPoster::sync() {
  std::lock_guard lock(mutex_);
  Devices* d = devices();
  if (!d) return false;
  // Nothing sent since the last round trip: nothing to wait for.
  if (!unsynced_) return d->connection->healthy();
  unsynced_ = false;
  return d->connection->roundtrip();
}

// Neither the timeout nor the stop token is read: the call lasts as long as the round trip in
// sync() does.
void VirtualInputPoster::awaitFocusedClient(std::chrono::milliseconds, std::stop_token) { sync(); }

void VirtualInputPoster::awaitWindowManager(std::chrono::milliseconds, std::stop_token) { sync(); }

// Reads the records only and never opens a connection. Wheel buttons are left out because a notch
// leaves nothing held.
HeldInput VirtualInputPoster::held() {
  std::lock_guard lock(mutex_);
  HeldInput out;
  out.keycodes.assign(keysDown_.begin(), keysDown_.end());
  for (unsigned b : buttonsDown_) {
    if (b < 4 || b > 7) out.buttons.push_back(b);
  }
  return out;
}

InputPosting::ReleaseWait VirtualInputPoster::awaitReleases(std::chrono::milliseconds, std::stop_token) {
  // Counts as released also when nothing was outstanding and the connection is healthy; without
  // devices, or when the round trip fails, it is notSeen.
  return sync() ? ReleaseWait::released : ReleaseWait::notSeen;
}

}  // namespace orvane
