#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace orvane::test {

// Input for the tests of the sway backend, as devices on the compositor's
// seat would give it: a virtual pointer (wlr virtual pointer) and a virtual
// keyboard with the US keymap (virtual keyboard v1), whose modifier state
// follows the keys pressed, as a real keyboard's does. Keys are Linux input
// codes (KEY_LEFTMETA, KEY_LEFTALT from <linux/input-event-codes.h>); buttons
// are BTN_LEFT and the like. Every call is sent and flushed at once; sync()
// waits until the compositor has handled everything sent. One thread at a time.
class WaylandInjector {
 public:
  // Connects to the Wayland socket at `socketPath`; absolute pointer moves map
  // onto a layout of `width` × `height` points. The keyboard's keymap is the
  // US layout with the XKB options `xkbOptions` ("caps:hyper"), if any.
  static std::expected<std::unique_ptr<WaylandInjector>, std::string> connect(const std::string& socketPath, int width,
                                                                              int height,
                                                                              const std::string& xkbOptions = {});
  ~WaylandInjector();
  WaylandInjector(const WaylandInjector&) = delete;
  WaylandInjector& operator=(const WaylandInjector&) = delete;

  // The pointer to (x, y) in layout points.
  void moveTo(int x, int y);
  // The pointer by (dx, dy), as a mouse moves it.
  void moveBy(double dx, double dy);
  // A button down or up.
  void button(std::uint32_t button, bool pressed);
  // A key down or up, followed by the keyboard's modifier state after it.
  void key(std::uint32_t key, bool pressed);
  void press(std::uint32_t k) { key(k, true); }
  void release(std::uint32_t k) { key(k, false); }
  // Waits until the compositor has handled every request sent so far; false when the connection broke.
  bool sync();

 private:
  WaylandInjector() = default;
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, std::uint32_t name);
  std::uint32_t now() const;
  void flush();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace orvane::test
