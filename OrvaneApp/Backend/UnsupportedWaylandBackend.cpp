#include "OrvaneApp/Backend/BackendParts.h"

namespace orvane {

// Without a backend for the compositor, no service reaches the desktop's
// windows or its global input: XWayland would only see other X11 clients, so
// the X11 classes are never used here. The features that need them stay off.
DesktopServices unsupportedWaylandServices() {
  DesktopServices services;
  services.currentScreens = [] { return ScreenSnapshot::empty(); };
  services.keymapModifiers = [] { return std::optional<Modifier>(); };
  // Nothing here hears global input; XWayland's XInput2 would only hear X11 clients.
  services.inputAccessGranted = [] { return false; };
  return services;
}

}  // namespace orvane
