/*
 * Sends synthetic pointer and keyboard input to a Wayland compositor over a connection of its own.
 * connect() opens the socket, has the registry callback bind the globals, creates both devices and
 * uploads a keymap, and returns an object only after all of that has worked. The input calls then
 * queue their requests with a timestamp from now() and flush them without waiting for an answer,
 * which is left to sync(). The xkb state lives as long as the object, so modifiers carry over from
 * one key() call to the next.
 */
#include "tests/support/WaylandInjector.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace orvane::test {

void WaylandInjector::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                             std::uint32_t version) {
  auto* self = static_cast<WaylandInjector*>(data);
  // The first seat announced is kept and later ones are ignored.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    self->pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, std::min<std::uint32_t>(version, 1)));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    self->keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

// Has to exist although it does nothing: libwayland calls this listener entry whenever a global
// goes away.
void WaylandInjector::globalRemove(void*, wl_registry*, std::uint32_t) {}

std::expected<std::unique_ptr<WaylandInjector>, std::string> WaylandInjector::connect(const std::string& socketPath,
                                                                                      int width, int height,
                                                                                      const std::string& xkbOptions) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the last byte at the zero set above, so the
  // path stays terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) ::close(fd);
    return std::unexpected("the injector cannot reach the Wayland socket " + socketPath);
  }
  std::unique_ptr<WaylandInjector> self(new WaylandInjector());
  self->width_ = width;
  self->height_ = height;
  // From here the display owns the descriptor, also when this call fails, so no later path closes
  // it.
  self->display_ = wl_display_connect_to_fd(fd);
  if (!self->display_) return std::unexpected("wl_display_connect_to_fd failed for " + socketPath);
  static const wl_registry_listener listener = {&WaylandInjector::global, &WaylandInjector::globalRemove};
  self->registry_ = wl_display_get_registry(self->display_);
  wl_registry_add_listener(self->registry_, &listener, self.get());
  // The compositor announces its globals before it answers the roundtrip, so global() has filled
  // in the pointers checked next by the time this returns.
  wl_display_roundtrip(self->display_);
  if (!self->seat_ || !self->pointerManager_ || !self->keyboardManager_) {
    return std::unexpected("the compositor offers no seat, virtual pointer or virtual keyboard");
  }
  self->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(self->pointerManager_, self->seat_);
  self->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(self->keyboardManager_, self->seat_);

  // A virtual keyboard sends nothing until it has a keymap: the US layout,
  // handed over in a memory file.
  self->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", "us", "", xkbOptions.c_str()};
  // This one keymap feeds both state_ and the text sent to the compositor, so the masks key()
  // computes mean the same on both sides.
  self->keymap_ = self->xkb_ ? xkb_keymap_new_from_names(self->xkb_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!self->keymap_) return std::unexpected(std::string("xkbcommon cannot compile the US keymap"));
  self->state_ = xkb_state_new(self->keymap_);
  char* text = xkb_keymap_get_as_string(self->keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t size = std::strlen(text) + 1;
  const int keymapFd = ::memfd_create("orvane-test-keymap", MFD_CLOEXEC);
  const bool written = keymapFd >= 0 && ::write(keymapFd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    if (keymapFd >= 0) ::close(keymapFd);
    return std::unexpected(std::string("cannot hand the keymap over"));
  }
  // libwayland duplicates the descriptor while queueing the request, so this copy can be closed
  // before anything is flushed.
  zwp_virtual_keyboard_v1_keymap(self->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymapFd, size);
  ::close(keymapFd);
  if (!self->sync()) return std::unexpected(std::string("the compositor closed the injector's connection"));
  return self;
}

WaylandInjector::~WaylandInjector() {
  // Devices go before their managers, and the proxies before the display they belong to. The null
  // checks let connect() drop a half-built object on an error.
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
  if (pointerManager_) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) {
    wl_display_roundtrip(display_);
    wl_display_disconnect(display_);
  }
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
}

std::uint32_t WaylandInjector::now() const {
  using namespace std::chrono;
  // Milliseconds cut to 32 bits wrap after about 49.7 days; the protocols carry times of that
  // width.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void WaylandInjector::flush() { wl_display_flush(display_); }

void WaylandInjector::moveTo(int x, int y) {
  // The compositor scales the position by the extents: x = 960 with a width of 1920 lands in the
  // middle. Negative coordinates become 0, as the request takes unsigned values.
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, now(), static_cast<std::uint32_t>(std::max(0, x)),
                                          static_cast<std::uint32_t>(std::max(0, y)),
                                          static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

void WaylandInjector::moveBy(double dx, double dy) {
  // wl_fixed_t has 8 fractional bits, so a dx of 0.5 is sent as 128.
  zwlr_virtual_pointer_v1_motion(pointer_, now(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

void WaylandInjector::button(std::uint32_t button, bool pressed) {
  zwlr_virtual_pointer_v1_button(pointer_, now(), button,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  flush();
}

void WaylandInjector::key(std::uint32_t key, bool pressed) {
  zwp_virtual_keyboard_v1_key(keyboard_, now(), key,
                              pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // xkb numbers keys 8 above the Linux input codes.
  xkb_state_update_key(state_, key + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
  // The state was updated just above, so pressing Shift already sends a mask with Shift in it. A
  // lock such as Caps Lock stays in the locked mask after the key is released.
  zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
  flush();
}

bool WaylandInjector::sync() { return display_ && wl_display_roundtrip(display_) >= 0; }

}  // namespace orvane::test
