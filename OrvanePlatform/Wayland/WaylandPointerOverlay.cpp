/*
 * Covers every output with a transparent overlay surface, reports the pointer's layout position
 * and the held modifiers, and draws a preview rectangle on request. The public calls post jobs to
 * an event thread, where the Wayland listeners run too, so after startup the shared State is used
 * there without locks. Showing creates a surface per output; the compositor answers with a size,
 * and that configure event triggers the first paint. Once all surfaces have been configured, a
 * further round trip leads to the shown handler. Hiding destroys the surfaces but keeps the
 * connection, the outputs and their buffers for the next show.
 */
#include "OrvanePlatform/Wayland/WaylandPointerOverlay.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <list>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include <linux/input-event-codes.h>

#include "OrvanePlatform/Wayland/WaylandArrowCursor.h"
#include "OrvanePlatform/Wayland/WaylandEventThread.h"

// The layer-shell header names an argument `namespace`, a C++ keyword.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-output-unstable-v1-client-protocol.h"

namespace orvane {
namespace {

// The snap preview: a translucent fill with a stronger edge, premultiplied ARGB.
constexpr std::uint32_t previewFill = 0x400d1a31;
// Nearly the fill's colour at a higher alpha: red is 0x28 of 0xc0 here and 0x0d of 0x40 there,
// about a fifth both times. Premultiplied values must keep every channel at or below the alpha.
constexpr std::uint32_t previewEdge = 0xc0284f92;
// Counted in buffer pixels from each side, so a preview 6 pixels wide or less is all edge.
constexpr int previewEdgeWidth = 3;

struct Output;

// One shm buffer the size of an output, drawn on this thread only.
struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  // Kept because munmap needs the mapped length again.
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
  bool busy = false;  // the compositor holds it until it releases it
  // Called when the compositor releases it (a paint that found no free
  // buffer is made then).
  std::function<void()> released;

  // Both members are tested because makeBuffer drops a half-built Buffer when creating or mapping
  // its memory fails.
  ~Buffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pixels) ::munmap(pixels, bytes);
  }
};

// An output and what is shown on it. Its address is given to the xdg-output listener and captured
// by its buffers' callbacks, so an Output must not move while it lives.
struct Output {
  std::uint32_t name = 0;  // the registry's name of the wl_output
  wl_output* output = nullptr;
  // Null until both the output and the output manager have been announced.
  zxdg_output_v1* xdgOutput = nullptr;
  Point origin;  // logical position in the layout
  int logicalWidth = 0;
  int logicalHeight = 0;
  // While shown:
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  int width = 0;  // the size the compositor configured
  int height = 0;
  // Layer shell forbids attaching a buffer before the first configure event, so paint does nothing
  // while this is false.
  bool configured = false;
  bool repaintDue = false;  // a paint found both buffers held
  // Two, so that a new picture can be drawn while the compositor still reads the last one. They
  // outlive the surface and are used again at the next show.
  std::array<std::unique_ptr<Buffer>, 2> buffers;
};

}  // namespace

// Everything behind the overlay, including the listeners, which receive this object as their data
// pointer. It is filled on the starting thread and then belongs to the event thread.
struct WaylandPointerOverlay::State {
  PointerHandler onPointer;
  ModifiersHandler onModifiers;
  ShownHandler onShown;
  // The round trip after the surfaces' first pictures, and whether it came back.
  wl_callback* shownSync = nullptr;
  bool shownReported = false;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  // The keymap's indices of Shift, Control, Mod1 (Alt) and Mod4 (Super).
  std::array<xkb_mod_index_t, 4> modIndex{XKB_MOD_INVALID, XKB_MOD_INVALID, XKB_MOD_INVALID, XKB_MOD_INVALID};
  std::vector<std::uint32_t> pressedKeys;  // Linux input codes, while focused
  // Bit mask over the keymap's modifier indices, as last sent by the compositor.
  std::uint32_t depressedMods = 0;
  bool keyboardFocused = false;
  // The last set reported, to drop repeats. Empty after hide, so the first report of the next show
  // goes out even when no modifier is held.
  std::optional<Modifier> lastHeld;
  zwlr_layer_shell_v1* layerShell = nullptr;
  zxdg_output_manager_v1* outputManager = nullptr;
  std::unique_ptr<WaylandArrowCursor> cursor;
  // A list, because its elements keep their addresses when others are added or removed; listeners,
  // buffer callbacks and the entered pointer rely on that.
  std::list<Output> outputs;
  // Whether the overlay is wanted, not whether its surfaces are up; an output plugged in meanwhile
  // gets a surface because of it.
  bool shown = false;
  std::optional<Rect> preview;

  // Stopped before the rest goes.
  std::unique_ptr<WaylandEventThread> events;

  // Takes objects down before the globals they came from, and the connection last. It also runs
  // when start fails halfway, hence the null checks.
  ~State() {
    if (events) events->stop();
    for (Output& output : outputs) {
      destroySurface(output);
      for (auto& buffer : output.buffers) buffer.reset();
      if (output.xdgOutput) zxdg_output_v1_destroy(output.xdgOutput);
      if (output.output) wl_output_destroy(output.output);
    }
    outputs.clear();
    // The cursor was built from shm and the compositor, so it goes while both still exist.
    cursor.reset();
    if (shownSync) wl_callback_destroy(shownSync);
    if (pointer) wl_pointer_destroy(pointer);
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (seat) wl_seat_destroy(seat);
    if (outputManager) zxdg_output_manager_v1_destroy(outputManager);
    if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    if (display) {
      // Disconnecting does not send what is still queued, so the destroy requests are flushed
      // first.
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
  }

  // -- Globals and outputs

  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<State*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
      self->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      // The first seat announced is the one used. Version 5 is the ceiling because the pointer
      // listener has handlers for events up to that version; libwayland aborts on an event whose
      // handler is null.
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
      static const wl_seat_listener seatListener = {&State::seatCapabilities, &State::seatName};
      wl_seat_add_listener(self->seat, &seatListener, self);
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
      self->layerShell = static_cast<zwlr_layer_shell_v1*>(
          wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 3u)));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
      self->outputManager = static_cast<zxdg_output_manager_v1*>(
          wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
      // Globals may come in any order. Outputs announced before the manager are described here,
      // later ones when they are bound.
      for (Output& output : self->outputs) self->describe(output);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
      Output& output = self->outputs.emplace_back();
      // Removal is announced by this number alone, so it is stored for globalRemove.
      output.name = name;
      output.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
      self->describe(output);
      // An output plugged in while the overlay is shown is covered at once.
      if (self->shown) self->createSurface(output);
    }
  }

  static void globalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<State*>(data);
    // The number can belong to any kind of global; if no output has it, nothing is removed. The
    // Wayland objects go before the list drops the Output, whose buffers then go with it.
    self->outputs.remove_if([&](Output& output) {
      if (output.name != name) return false;
      self->destroySurface(output);
      if (output.xdgOutput) zxdg_output_v1_destroy(output.xdgOutput);
      wl_output_destroy(output.output);
      return true;
    });
  }

  // Asks for the output's place in the layout. It may be called from either side, whichever global
  // came last: it returns without a manager, and a second call changes nothing.
  void describe(Output& output) {
    if (!outputManager || output.xdgOutput) return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(outputManager, output.output);
    static const zxdg_output_v1_listener listener = {
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
          static_cast<Output*>(data)->origin = Point{static_cast<double>(x), static_cast<double>(y)};
        },
        [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
          auto* output = static_cast<Output*>(data);
          output->logicalWidth = width;
          output->logicalHeight = height;
        },
        [](void*, zxdg_output_v1*) {},
        [](void*, zxdg_output_v1*, const char*) {},
        [](void*, zxdg_output_v1*, const char*) {},
    };
    zxdg_output_v1_add_listener(output.xdgOutput, &listener, &output);
  }

  // -- The pointer

  static void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<State*>(data);
    // The event carries the seat's full set of capabilities and may come again, so each device is
    // created when its bit appears and destroyed when the bit goes.
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !self->pointer) {
      self->pointer = wl_seat_get_pointer(seat);
      static const wl_pointer_listener listener = {
          &State::pointerEnter, &State::pointerLeave, &State::pointerMotion, &State::pointerButton,
          &State::pointerAxis,  &State::pointerFrame, &State::pointerAxisSource, &State::pointerAxisStop,
          &State::pointerAxisDiscrete,
      };
      wl_pointer_add_listener(self->pointer, &listener, self);
    } else if (!hasPointer && self->pointer) {
      wl_pointer_destroy(self->pointer);
      self->pointer = nullptr;
    }
    const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !self->keyboard) {
      self->keyboard = wl_seat_get_keyboard(seat);
      static const wl_keyboard_listener listener = {
          &State::keyboardKeymap, &State::keyboardEnter,     &State::keyboardLeave,
          &State::keyboardKey,    &State::keyboardModifiers, &State::keyboardRepeat,
      };
      wl_keyboard_add_listener(self->keyboard, &listener, self);
    } else if (!hasKeyboard && self->keyboard) {
      wl_keyboard_destroy(self->keyboard);
      self->keyboard = nullptr;
    }
  }

  // -- The keyboard, while the shown overlay holds it

  static void keyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* self = static_cast<State*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
      ::close(fd);
      return;
    }
    // The mapping stays valid after the descriptor is closed, so the close below covers success
    // and failure alike.
    void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED) return;
    // One context, made with the first keymap and kept for later ones.
    if (!self->xkb) self->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // The size sent counts the text's closing zero byte, which xkbcommon does not want in the
    // length.
    xkb_keymap* keymap = self->xkb ? xkb_keymap_new_from_buffer(self->xkb, static_cast<const char*>(text), size - 1,
                                                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                   : nullptr;
    ::munmap(text, size);
    if (!keymap) return;
    // The old keymap is let go only after the new one has compiled, so a bad keymap leaves the
    // previous one and its indices in use.
    if (self->keymap) xkb_keymap_unref(self->keymap);
    self->keymap = keymap;
    self->modIndex = {xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT),
                      xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL),
                      xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT),
                      xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_LOGO)};
  }

  // Takes over the keys already down when focus arrives; without them the side of a modifier
  // pressed before the overlay opened would be unknown. Nothing is reported here, as the
  // compositor sends the modifier state after this event.
  static void keyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array* keys) {
    auto* self = static_cast<State*>(data);
    if (!self->outputOf(surface)) return;
    self->keyboardFocused = true;
    self->pressedKeys.clear();
    const auto* codes = static_cast<const std::uint32_t*>(keys->data);
    // The array's size is in bytes: 8 bytes are two key codes.
    self->pressedKeys.assign(codes, codes + keys->size / sizeof(std::uint32_t));
  }
  static void keyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
    auto* self = static_cast<State*>(data);
    self->keyboardFocused = false;
    self->pressedKeys.clear();
  }
  static void keyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                          std::uint32_t state) {
    auto* self = static_cast<State*>(data);
    auto& keys = self->pressedKeys;
    // Removing first serves both cases: a release is then done, and a repeated press still leaves
    // one entry. The report itself waits for the modifiers event.
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED) keys.push_back(key);
  }
  static void keyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                                std::uint32_t, std::uint32_t) {
    auto* self = static_cast<State*>(data);
    // Locked modifiers are left out, so Caps Lock does not count as a held key. The mask is stored
    // even without focus, but reported only with it.
    self->depressedMods = depressed | latched;
    if (self->keyboardFocused) self->reportModifiers();
  }
  static void keyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

  bool pressed(std::uint32_t key) const {
    return std::find(pressedKeys.begin(), pressedKeys.end(), key) != pressedKeys.end();
  }

  // The held set from the modifier state, with the side of each key that is down.
  void reportModifiers() {
    // Tests one modifier's bit: index 2 gives the mask 4. The invalid index must be ruled out
    // first, since shifting by it is undefined.
    auto held = [&](std::size_t which) {
      return modIndex[which] != XKB_MOD_INVALID && (depressedMods & (1u << modIndex[which]));
    };
    Modifier modifiers;
    // The mask decides whether a modifier is held and the key list adds its side. Left Shift down
    // gives shift and leftShift; a held Shift with neither key in the list gives shift alone.
    if (held(0)) {
      modifiers |= Modifier::shift;
      if (pressed(KEY_LEFTSHIFT)) modifiers |= Modifier::leftShift;
      if (pressed(KEY_RIGHTSHIFT)) modifiers |= Modifier::rightShift;
    }
    if (held(1)) {
      modifiers |= Modifier::control;
      if (pressed(KEY_LEFTCTRL)) modifiers |= Modifier::leftControl;
      if (pressed(KEY_RIGHTCTRL)) modifiers |= Modifier::rightControl;
    }
    if (held(2)) {
      modifiers |= Modifier::option;
      if (pressed(KEY_LEFTALT)) modifiers |= Modifier::leftOption;
      if (pressed(KEY_RIGHTALT)) modifiers |= Modifier::rightOption;
    }
    // Super is reported as fn, without a side.
    if (held(3)) modifiers |= Modifier::fn;
    // An empty optional equals no value, so after hide even an empty set passes this test.
    if (lastHeld == modifiers) return;
    lastHeld = modifiers;
    if (onModifiers) onModifiers(modifiers);
  }
  static void seatName(void*, wl_seat*, const char*) {}

  Output* outputOf(wl_surface* surface) {
    for (Output& output : outputs) {
      if (output.surface == surface) return &output;
    }
    return nullptr;
  }

  // The output under the pointer, or null. destroySurface clears it, so it does not outlive the
  // surface it stands for.
  Output* entered = nullptr;

  // Turns surface coordinates into layout points by adding the output's origin: (10.5, 20) on an
  // output at (1920, 0) is reported as (1930.5, 20).
  void report(wl_fixed_t x, wl_fixed_t y) {
    if (!entered || !onPointer) return;
    onPointer(Point{entered->origin.x + wl_fixed_to_double(x), entered->origin.y + wl_fixed_to_double(y)});
  }

  static void pointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                           wl_fixed_t y) {
    auto* self = static_cast<State*>(data);
    self->entered = self->outputOf(surface);
    if (!self->entered) return;
    // Wayland leaves the cursor image undefined on entering a surface until the client sets one
    // with this event's serial.
    if (self->cursor) self->cursor->showFor(pointer, serial);
    self->report(x, y);
  }
  static void pointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
    auto* self = static_cast<State*>(data);
    // A leave for another surface must not clear an output entered since.
    if (self->entered && self->entered->surface == surface) self->entered = nullptr;
  }
  static void pointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    static_cast<State*>(data)->report(x, y);
  }
  // This and the handlers below do nothing, but they must exist, because libwayland aborts on an
  // event without a handler.
  static void pointerButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void pointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
  static void pointerFrame(void*, wl_pointer*) {}
  static void pointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
  static void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
  static void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

  // -- Surfaces

  void createSurface(Output& output) {
    // Makes repeated calls harmless: an output that has a surface keeps it.
    if (output.surface || !compositor || !layerShell) return;
    output.surface = wl_compositor_create_surface(compositor);
    output.layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, output.surface, output.output,
                                                         ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "orvane-pointer");
    // Anchored to all four edges with size 0 by 0, the surface is given its size by the
    // compositor, which sends it in the configure event.
    zwlr_layer_surface_v1_set_anchor(output.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(output.layer, 0, 0);
    // Over the bars too: -1 ignores every exclusive zone.
    zwlr_layer_surface_v1_set_exclusive_zone(output.layer, -1);
    // The keyboard too, so a chord's end is seen even when sway's release
    // binding is not run (another key went down meanwhile). One output's
    // surface is enough.
    const bool takesKeyboard = &output == &outputs.front();
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        output.layer, takesKeyboard ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                    : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    static const zwlr_layer_surface_v1_listener listener = {&State::layerConfigure, &State::layerClosed};
    zwlr_layer_surface_v1_add_listener(output.layer, &listener, this);
    // This commit carries no buffer on purpose: it asks for the first configure, and
    // layerConfigure does the painting.
    wl_surface_commit(output.surface);
  }

  // Also fine for an output without a surface. The layer object goes before the wl_surface it
  // gives a role to, and the buffers stay.
  void destroySurface(Output& output) {
    if (entered == &output) entered = nullptr;
    if (output.layer) zwlr_layer_surface_v1_destroy(output.layer);
    if (output.surface) wl_surface_destroy(output.surface);
    output.layer = nullptr;
    output.surface = nullptr;
    // A later surface must wait for its own configure before it is painted.
    output.configured = false;
  }

  Output* outputOf(zwlr_layer_surface_v1* layer) {
    for (Output& output : outputs) {
      if (output.layer == layer) return &output;
    }
    return nullptr;
  }

  static void layerConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
                             std::uint32_t height) {
    auto* self = static_cast<State*>(data);
    // The acknowledgement has to precede the commit that answers it, which paint makes below.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    Output* output = self->outputOf(layer);
    if (!output) return;
    output->width = static_cast<int>(width);
    output->height = static_cast<int>(height);
    output->configured = true;
    self->paint(*output);
    self->reportShownOnceUp();
  }

  // Once every output's surface has its first picture, a round trip makes
  // sure the compositor has mapped them before the shown handler runs.
  void reportShownOnceUp() {
    // Runs after each configure, and goes on only while shown, not yet reported, with no round
    // trip pending and a handler to call.
    if (!shown || shownReported || shownSync || !onShown) return;
    for (const Output& output : outputs) {
      // One output still waiting holds the report back; its own configure brings control here
      // again.
      if (!output.surface || !output.configured) return;
    }
    // The compositor handles requests in order, so its answer to this one comes after it has
    // processed the commits made before.
    shownSync = wl_display_sync(display);
    static const wl_callback_listener listener = {&State::shownSyncDone};
    wl_callback_add_listener(shownSync, &listener, this);
  }
  static void shownSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<State*>(data);
    wl_callback_destroy(callback);
    self->shownSync = nullptr;
    if (!self->shown || self->shownReported) return;
    self->shownReported = true;
    self->onShown();
  }
  // Cancels a pending round trip. Otherwise an answer asked for before a hide could count for the
  // show that follows.
  void forgetShown() {
    if (shownSync) wl_callback_destroy(shownSync);
    shownSync = nullptr;
    shownReported = false;
  }
  static void layerClosed(void* data, zwlr_layer_surface_v1* layer) {
    auto* self = static_cast<State*>(data);
    // Only this output loses its surface; the others stay up, and shown remains true.
    if (Output* output = self->outputOf(layer)) self->destroySurface(*output);
  }

  // An idle buffer of the output's size, made anew where the output's size
  // changed; none while the compositor holds both.
  Buffer* freeBuffer(Output& output) {
    for (auto& slot : output.buffers) {
      // A held buffer is passed over even when its size is out of date; it is replaced in a later
      // call, once released.
      if (slot && slot->busy) continue;
      if (slot && (slot->width != output.width || slot->height != output.height)) slot.reset();
      if (!slot) {
        slot = makeBuffer(output.width, output.height);
        if (slot) {
          // Capturing the output by reference works because the output owns the buffer, and the
          // callback with it.
          slot->released = [this, &output] {
            if (output.repaintDue) paint(output);
          };
        }
      }
      if (slot) return slot.get();
    }
    return nullptr;
  }

  std::unique_ptr<Buffer> makeBuffer(int width, int height) {
    // Returns null for an empty size or any failure below, which freeBuffer treats as an empty
    // slot.
    if (!shm || width <= 0 || height <= 0) return nullptr;
    auto buffer = std::make_unique<Buffer>();
    buffer->width = width;
    buffer->height = height;
    // Widened before multiplying, at 4 bytes a pixel: 1920 × 1080 gives 8294400.
    buffer->bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const int fd = ::memfd_create("orvane-overlay", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(buffer->bytes)) != 0) {
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    // Shared, so that the compositor sees what is drawn here.
    void* pixels = ::mmap(nullptr, buffer->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    buffer->pixels = static_cast<std::uint32_t*>(pixels);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(buffer->bytes));
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    // The wl_buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when
    // it queued the request, so neither is needed any more.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    static const wl_buffer_listener listener = {[](void* data, wl_buffer*) {
      auto* released = static_cast<Buffer*>(data);
      // Cleared before the callback, whose repaint looks for an idle buffer and should find this
      // one.
      released->busy = false;
      if (released->released) released->released();
    }};
    // The listener keeps the heap object's address, which stays the same when the unique_ptr is
    // moved out.
    wl_buffer_add_listener(buffer->buffer, &listener, buffer.get());
    return buffer;
  }

  // Clear, with the preview's part of this output drawn in.
  void paint(Output& output) {
    if (!output.configured || !output.surface) return;
    Buffer* buffer = freeBuffer(output);
    // Drawn once the compositor gives one back.
    output.repaintDue = buffer == nullptr;
    if (!buffer) return;
    // The buffer may hold an older picture, so all of it is cleared, not just the preview's area.
    std::fill(buffer->pixels, buffer->pixels + static_cast<std::size_t>(buffer->width) * buffer->height, 0u);
    if (preview) {
      // Moves the preview into the output's coordinates and clips it. With x from 1800 to 2200 on
      // an output at 1920, left is 0 and right is 280. A preview wholly on another output gives an
      // empty range, and the loops draw nothing.
      const int left = std::max(0, static_cast<int>(preview->minX() - output.origin.x));
      const int top = std::max(0, static_cast<int>(preview->minY() - output.origin.y));
      const int right = std::min(buffer->width, static_cast<int>(preview->maxX() - output.origin.x));
      const int bottom = std::min(buffer->height, static_cast<int>(preview->maxY() - output.origin.y));
      for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = buffer->pixels + static_cast<std::size_t>(y) * buffer->width;
        const bool edgeRow = y < top + previewEdgeWidth || y >= bottom - previewEdgeWidth;
        for (int x = left; x < right; ++x) {
          const bool edge = edgeRow || x < left + previewEdgeWidth || x >= right - previewEdgeWidth;
          row[x] = edge ? previewEdge : previewFill;
        }
      }
    }
    // Held from this commit until the release event; drawing into it meanwhile could change the
    // picture on screen.
    buffer->busy = true;
    wl_surface_attach(output.surface, buffer->buffer, 0, 0);
    wl_surface_damage(output.surface, 0, 0, buffer->width, buffer->height);
    wl_surface_commit(output.surface);
  }

  void enqueue(std::function<void()> job) { events->post(std::move(job)); }
};

std::expected<std::unique_ptr<WaylandPointerOverlay>, std::string> WaylandPointerOverlay::start(
    PointerHandler onPointer, ModifiersHandler onModifiers, const std::string& display, ShownHandler onShown) {
  auto state = std::make_shared<State>();
  state->onPointer = std::move(onPointer);
  state->onModifiers = std::move(onModifiers);
  state->onShown = std::move(onShown);
  state->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
  // On this and the later early returns the state's destructor cleans up whatever was created so
  // far.
  if (!state->display) return std::unexpected(std::string("no Wayland display to connect to"));
  static const wl_registry_listener listener = {&State::global, &State::globalRemove};
  state->registry = wl_display_get_registry(state->display);
  wl_registry_add_listener(state->registry, &listener, state.get());
  // The first round trip brings the globals, the second the first events of the objects bound
  // during it, such as the seat's capabilities and the outputs' positions. Both run on the calling
  // thread, before the event thread exists.
  wl_display_roundtrip(state->display);
  wl_display_roundtrip(state->display);
  // A seat and an output manager are not demanded: without a seat there is no input to report, and
  // without the manager the origins stay at their default.
  if (!state->compositor || !state->shm || !state->layerShell) {
    return std::unexpected(std::string("the compositor offers no layer shell"));
  }
  state->cursor = std::make_unique<WaylandArrowCursor>(state->shm, state->compositor);
  // The pointer and keyboard were requested during the second round trip, so their first events,
  // such as the keymap, arrive in this one.
  wl_display_roundtrip(state->display);
  auto events = WaylandEventThread::start(state->display);
  if (!events) return std::unexpected(events.error());
  state->events = std::move(*events);
  std::unique_ptr<WaylandPointerOverlay> overlay(new WaylandPointerOverlay());
  overlay->state_ = state;
  return overlay;
}

WaylandPointerOverlay::~WaylandPointerOverlay() {
  // The event thread is stopped before the state is let go, because queued jobs and listeners use
  // a bare pointer to it.
  if (state_) state_->events->stop();
}

// Returns at once; the surfaces appear later. A second show without a hide between does nothing.
void WaylandPointerOverlay::show() {
  state_->enqueue([state = state_.get()] {
    if (state->shown) return;
    state->shown = true;
    for (Output& output : state->outputs) state->createSurface(output);
  });
}

void WaylandPointerOverlay::hide() {
  state_->enqueue([state = state_.get()] {
    if (!state->shown) return;
    state->shown = false;
    // The preview is forgotten too, so the next show starts clear unless a new one is set.
    state->preview.reset();
    // Reset here rather than on a leave event, since the focused surface is about to be destroyed.
    state->keyboardFocused = false;
    state->lastHeld.reset();
    state->forgetShown();
    for (Output& output : state->outputs) state->destroySurface(output);
  });
}

void WaylandPointerOverlay::setPreview(std::optional<Rect> frame) {
  state_->enqueue([state = state_.get(), frame] {
    // Setting the same frame again costs no repaint.
    if (state->preview == frame) return;
    state->preview = frame;
    // Outputs without a configured surface skip this; the preview is kept and drawn by their first
    // paint. So it may be set before show.
    for (Output& output : state->outputs) state->paint(output);
  });
}

// Runs the job on the event thread, in the same queue as show, hide and setPreview.
void WaylandPointerOverlay::post(std::function<void()> job) { state_->enqueue(std::move(job)); }

void WaylandPointerOverlay::sync() { state_->events->sync(); }

}  // namespace orvane
