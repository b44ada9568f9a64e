#include <chrono>
#include <mutex>
#include <optional>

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

// The seat keymap's modifiers, asked again at most every two seconds: each
// reading is a connection of its own and a keymap compiled, and Settings
// asks several times as it draws.
struct KeymapModifiersCache {
  std::mutex lock;
  std::chrono::steady_clock::time_point readAt;
  std::optional<Modifier> modifiers;
  bool read = false;

  std::optional<Modifier> get() {
    std::lock_guard hold(lock);
    const auto now = std::chrono::steady_clock::now();
    if (!read || now - readAt >= std::chrono::seconds(2)) {
      modifiers = seatKeymapModifiers();
      readAt = now;
      read = true;
    }
    return modifiers;
  }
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
  services.keymapModifiers = [cache = std::make_shared<KeymapModifiersCache>()] { return cache->get(); };
}

}  // namespace orvane
