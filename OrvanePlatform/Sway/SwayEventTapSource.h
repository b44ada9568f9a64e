#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {

class SwayRuntimeBindings;
class WaylandPointerOverlay;

// The window engine's input under sway, where no client hears global input.
// At start it adds key bindings for the watched chords over IPC (a press and a
// release binding for each order of a chord's keys, each a tagged `nop`) and
// follows the IPC binding events; it adds them again when sway reloads its
// configuration and removes them at stop. A chord's press puts up the pointer
// overlay, which hands on the pointer's moves and, holding the keyboard, every
// change of the held modifiers until the chord is over; then it goes away.
//
// Because the compositor tells no position until the pointer moves over the
// overlay, the chord's ModifiersChanged is handed on with the first position,
// followed by MouseMoved events; a chord released before the pointer moved
// hands on nothing. Events go to the handler on the overlay's thread, in order.
class SwayEventTapSource final : public EventTapping {
 public:
  // `kinds` as for every source (flags and mouse are what this one gives);
  // empty sockets: SWAYSOCK and WAYLAND_DISPLAY.
  explicit SwayEventTapSource(EventKinds kinds, std::string swaySocket = {}, std::string waylandDisplay = {});
  ~SwayEventTapSource() override;

  bool start(Handler handler) override;
  void stop() override;
  void setWatchedChords(std::vector<Modifier> chords) override;

  // The snap preview to paint in the overlay (layout points), or nothing. Any thread.
  void setPreview(std::optional<Rect> frame);

  // The bind commands currently added to sway (for tests). Any thread.
  std::vector<std::string> boundCommands() const;
  // Blocks until the overlay's thread has handled what arrived so far. Tests only.
  void sync();

 private:
  struct Shared;

  EventKinds kinds_;
  std::string swaySocket_;
  std::string waylandDisplay_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<SwayRuntimeBindings> bindings_;
  std::unique_ptr<WaylandPointerOverlay> overlay_;
};

}  // namespace orvane
