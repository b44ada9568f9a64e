#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Input/Modifier.h"

namespace orvane {

// A layer-shell surface over every output (the overlay layer, above windows
// and bars) that, while shown, takes the pointer: wl_pointer motion arrives in
// output coordinates and is handed on in global layout points. It shows the
// arrow cursor and paints the snap preview. While shown it also holds the
// keyboard (the compositor's key bindings still come first), so every change
// of the held modifiers is seen, whatever other key goes down meanwhile. The
// compositor may send no position until the pointer first moves over the
// shown surface (sway 1.12 does so): the shown handler says when the surfaces
// are up, so the caller can have the compositor send it at once.
//
// Owns a Wayland connection and a thread of its own; every callback runs on
// that thread, and post() queues work there, in order with the pointer's
// events.
class WaylandPointerOverlay {
 public:
  // Called on the overlay's thread with the pointer's position in layout points.
  using PointerHandler = std::function<void(Point at)>;
  // Called on the overlay's thread with the held modifiers (the Super key as
  // fn) whenever they change while the overlay has the keyboard.
  using ModifiersHandler = std::function<void(Modifier held)>;

  // Called on the overlay's thread once, after show(), the compositor has
  // taken every output's surface with its first picture.
  using ShownHandler = std::function<void()>;

  // Connects to the compositor of WAYLAND_DISPLAY (or `display`) and starts the
  // thread; fails when there is none or it lacks layer shell.
  static std::expected<std::unique_ptr<WaylandPointerOverlay>, std::string> start(PointerHandler onPointer,
                                                                                  ModifiersHandler onModifiers,
                                                                                  const std::string& display = {},
                                                                                  ShownHandler onShown = {});
  // Stops the thread and closes the connection. Not on the overlay's thread.
  ~WaylandPointerOverlay();
  WaylandPointerOverlay(const WaylandPointerOverlay&) = delete;
  WaylandPointerOverlay& operator=(const WaylandPointerOverlay&) = delete;

  // Puts the surfaces up (they take the pointer from the next motion on). Any thread.
  void show();
  // Takes them down. Any thread.
  void hide();
  // The snap preview's frame in layout points, or nothing to clear it. Any thread.
  void setPreview(std::optional<Rect> frame);
  // Runs `job` on the overlay's thread after what was queued before it. Any thread.
  void post(std::function<void()> job);
  // Blocks until every job posted so far has run and the compositor has handled
  // the requests they made. For tests; not on the overlay's thread.
  void sync();

 private:
  struct State;
  WaylandPointerOverlay() = default;
  std::shared_ptr<State> state_;
};

}  // namespace orvane
