#pragma once

#include <memory>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Engine/WindowManagerEngine.h"
#include "OrvaneKit/Session/DesktopServices.h"

namespace orvane {

// The window engine on the session's desktop: the backend's event tap, window
// controller and screens of this moment; nothing when the backend has none (a
// Wayland compositor without a backend). Main thread.
std::unique_ptr<WindowManagerEngine> makeLiveWindowEngine(const Configuration& configuration);
std::unique_ptr<WindowManagerEngine> makeWindowEngine(const Configuration& configuration,
                                                      const DesktopServices& desktop);

}  // namespace orvane
