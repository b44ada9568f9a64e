#pragma once

#include <cstdint>

struct wl_compositor;
struct wl_cursor_image;
struct wl_cursor_theme;
struct wl_pointer;
struct wl_shm;
struct wl_surface;

namespace orvane {

// The cursor theme's arrow on a surface of its own, which a surface of ours
// shows while the pointer is over it: without one the compositor keeps
// whatever image the pointer had, or none. On the thread of its connection.
class WaylandArrowCursor {
 public:
  // Loads the default theme's arrow ("left_ptr", else "default") at 24 pixels;
  // shows nothing when the theme has neither.
  WaylandArrowCursor(wl_shm* shm, wl_compositor* compositor);
  // Before the connection closes.
  ~WaylandArrowCursor();
  WaylandArrowCursor(const WaylandArrowCursor&) = delete;
  WaylandArrowCursor& operator=(const WaylandArrowCursor&) = delete;

  // Shows the arrow for `pointer`, with the serial of its enter event.
  void showFor(wl_pointer* pointer, std::uint32_t serial) const;

 private:
  wl_cursor_theme* theme_ = nullptr;
  wl_cursor_image* image_ = nullptr;
  wl_surface* surface_ = nullptr;
};

}  // namespace orvane
