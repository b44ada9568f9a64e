#include <mutex>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvanePlatform/Sway/SwayEventTapSource.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/SwayWindowController.h"
#include "OrvanePlatform/Wayland/WaylandKeymapModifiers.h"

namespace orvane {
namespace {

// The engine's tap paints the snap preview in its pointer overlay; the
// preview goes to the newest one that tracks the pointer.
struct PreviewRoute {
  std::mutex lock;
  std::weak_ptr<SwayEventTapSource> tap;
};

}  // namespace

void fillSwayWindowEngineServices(DesktopServices& services) {
  auto route = std::make_shared<PreviewRoute>();
  services.makeEventTap = [route](EventKinds kinds) -> std::shared_ptr<EventTapping> {
    auto tap = std::make_shared<SwayEventTapSource>(kinds);
    if (kinds.contains(EventKinds::mouse)) {
      std::lock_guard hold(route->lock);
      route->tap = tap;
    }
    return tap;
  };
  services.showSnapPreview = [route](std::optional<Rect> frame) {
    std::shared_ptr<SwayEventTapSource> tap;
    {
      std::lock_guard hold(route->lock);
      tap = route->tap.lock();
    }
    if (tap) tap->setPreview(frame);
  };
  services.makeWindowController = [] { return std::make_shared<SwayWindowController>(); };
  services.inputAccessGranted = [] {
    auto ipc = SwayIPC::connect();
    return ipc && (*ipc)->getVersion().has_value();
  };
  services.currentScreens = [] { return currentSwayScreenSnapshot(); };
  // The seat keyboard's keymap, as sway hands it to every client.
  services.keymapModifiers = [] { return seatKeymapModifiers(); };
}

}  // namespace orvane
