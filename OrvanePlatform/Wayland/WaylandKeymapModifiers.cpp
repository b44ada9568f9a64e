/*
 * Works out which modifiers a keymap's keys can produce by joining the bits of their first-level
 * symbols. For a running compositor, it opens a short-lived connection, follows registry, seat and
 * keyboard until the keymap text arrives, closes the connection and compiles the text. The
 * callbacks fill one struct on the caller's stack, which works because events are dispatched only
 * inside that function's roundtrips.
 */
#include "OrvanePlatform/Wayland/WaylandKeymapModifiers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace orvane {
namespace {

// What a key's first-level keysym adds to the set.
Modifier modifierOf(xkb_keysym_t keysym) {
  // Most symbols give two bits, the kind and the side: Control_R yields control and rightControl.
  // Super gives fn alone, so its side is lost.
  switch (keysym) {
    case XKB_KEY_Control_L: return Modifier::control | Modifier::leftControl;
    case XKB_KEY_Control_R: return Modifier::control | Modifier::rightControl;
    case XKB_KEY_Shift_L: return Modifier::shift | Modifier::leftShift;
    case XKB_KEY_Shift_R: return Modifier::shift | Modifier::rightShift;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L: return Modifier::option | Modifier::leftOption;
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_R:
    case XKB_KEY_ISO_Level3_Shift: return Modifier::option | Modifier::rightOption;
    case XKB_KEY_Hyper_L: return Modifier::command | Modifier::leftCommand;
    case XKB_KEY_Hyper_R: return Modifier::command | Modifier::rightCommand;
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R: return Modifier::fn;
    default: return Modifier();
  }
}

struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

// The seat's keyboard and the keymap text its keymap event brought.
struct SeatKeyboard {
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  bool hasKeyboard = false;
  bool capabilitiesKnown = false;
  std::optional<std::string> keymapText;

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<SeatKeyboard*>(data);
    // The first seat announced is the one used; later ones are ignored.
    if (self->seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    // Binding above the advertised version is a protocol error, hence the min: a compositor
    // offering 3 gets 3, one offering 9 gets 5.
    self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
    static const wl_seat_listener listener = {&SeatKeyboard::capabilities, [](void*, wl_seat*, const char*) {}};
    wl_seat_add_listener(self->seat, &listener, self);
  }

  static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<SeatKeyboard*>(data);
    self->capabilitiesKnown = true;
    self->hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    // Capabilities can be announced again, so a keyboard already obtained is kept. Asking for one
    // makes the compositor send its keymap event.
    if (!self->hasKeyboard || self->keyboard) return;
    self->keyboard = wl_seat_get_keyboard(seat);
    static const wl_keyboard_listener listener = {
        &SeatKeyboard::keymap,
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
    };
    wl_keyboard_add_listener(self->keyboard, &listener, self);
  }

  static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<SeatKeyboard*>(data);
    // Another format or a text of nothing but the NUL leaves keymapText unset. The descriptor is
    // ours in either case and is closed on all paths.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 1) {
      void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        // The text ends in a NUL the size counts.
        self->keymapText = std::string(static_cast<const char*>(text), size - 1);
        ::munmap(text, size);
      }
    }
    ::close(fd);
  }
};

}  // namespace

Modifier xkbKeymapModifiers(xkb_keymap* keymap) {
  Modifier modifiers;
  if (!keymap) return modifiers;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
    // Keycodes in the range need not be in use, and a key with a layout may still have no symbol
    // on its first level; neither adds anything.
    if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) continue;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    for (int i = 0; i < count; ++i) modifiers |= modifierOf(syms[i]);
  }
  return modifiers;
}

std::optional<Modifier> seatKeymapModifiers(const std::string& display) {
  wl_display* connection = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (!connection) return std::nullopt;
  SeatKeyboard seat;
  wl_registry* registry = wl_display_get_registry(connection);
  static const wl_registry_listener listener = {&SeatKeyboard::global, [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(registry, &listener, &seat);
  // The globals; the seat's capabilities; the keyboard's keymap.
  bool healthy = true;
  // Each round answers what the previous one asked: the first binds the seat, the second gets the
  // keyboard, and the third brings the keymap. A failed round ends the loop, but the clean-up
  // below still runs.
  for (int round = 0; round < 3 && healthy; ++round) healthy = wl_display_roundtrip(connection) >= 0;
  if (seat.keyboard) {
    // Release tells the compositor to drop its side too, but older protocol versions lack it;
    // destroy then frees just the client's proxy.
    if (wl_keyboard_get_version(seat.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(seat.keyboard);
    } else {
      wl_keyboard_destroy(seat.keyboard);
    }
  }
  if (seat.seat) {
    if (wl_seat_get_version(seat.seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
      wl_seat_release(seat.seat);
    } else {
      wl_seat_destroy(seat.seat);
    }
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(connection);
  if (!healthy) return std::nullopt;

  Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return std::nullopt;
  Keymap keymap;
  if (seat.keymapText) {
    keymap.reset(xkb_keymap_new_from_string(context.get(), seat.keymapText->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  // The default names stand in only where no keyboard was reported, which includes a compositor
  // without a seat. A keyboard whose keymap is absent or does not compile gives nothing, rather
  // than modifiers it may not have.
  if (!keymap && !seat.hasKeyboard) {
    keymap.reset(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  if (!keymap) return std::nullopt;
  return xkbKeymapModifiers(keymap.get());
}

}  // namespace orvane
