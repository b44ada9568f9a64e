/*
 * Loads an arrow from the cursor theme once, commits it to a surface, and hands that surface to a
 * pointer on request. If a loading step finds nothing, the surface stays null and showing the
 * arrow does nothing.
 */
#include "OrvanePlatform/Wayland/WaylandArrowCursor.h"

#include <wayland-client.h>
#include <wayland-cursor.h>

namespace orvane {

WaylandArrowCursor::WaylandArrowCursor(wl_shm* shm, wl_compositor* compositor) {
  if (!shm || !compositor) return;
  theme_ = wl_cursor_theme_load(nullptr, 24, shm);
  if (!theme_) return;
  wl_cursor* cursor = wl_cursor_theme_get_cursor(theme_, "left_ptr");
  if (!cursor) cursor = wl_cursor_theme_get_cursor(theme_, "default");
  if (!cursor || cursor->image_count == 0) return;
  image_ = cursor->images[0];
  surface_ = wl_compositor_create_surface(compositor);
  // The buffer belongs to the theme, so it is not destroyed here and the theme has to live as long
  // as the surface shows it.
  wl_surface_attach(surface_, wl_cursor_image_get_buffer(image_), 0, 0);
  wl_surface_damage(surface_, 0, 0, static_cast<std::int32_t>(image_->width), static_cast<std::int32_t>(image_->height));
  wl_surface_commit(surface_);
}

WaylandArrowCursor::~WaylandArrowCursor() {
  if (surface_) wl_surface_destroy(surface_);
  if (theme_) wl_cursor_theme_destroy(theme_);
}

void WaylandArrowCursor::showFor(wl_pointer* pointer, std::uint32_t serial) const {
  if (!surface_ || !image_ || !pointer) return;
  wl_pointer_set_cursor(pointer, serial, surface_, static_cast<std::int32_t>(image_->hotspot_x),
                        static_cast<std::int32_t>(image_->hotspot_y));
}

}  // namespace orvane
