#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Accessibility/WindowControlling.h"

namespace orvane {

class GnomeShellClient;

// The window engine's windows under GNOME, through Orvane's Shell extension:
// the topmost showing window under the pointer, moved with Mutter's
// move_frame and sized with move_resize_frame. Full-screen windows and those
// the window manager keeps in place are left alone; a maximised one is
// restored under the pointer at the grab, as the Shell's own drag does. A
// grabbed window keeps one call in flight on a thread of its own: frames
// committed meanwhile replace each other, and the newest goes next, so each
// step of a drag is one round trip to the Shell.
class GnomeShellWindowController final : public WindowControlling {
 public:
  // Empty address: the session bus of the environment.
  explicit GnomeShellWindowController(std::string busAddress = {});
  ~GnomeShellWindowController() override;

  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override;

 private:
  std::string busAddress_;
  std::mutex lock_;
  std::shared_ptr<GnomeShellClient> client_;  // lazily connected
};

}  // namespace orvane
