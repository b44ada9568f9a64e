#pragma once

#include <memory>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Engine/WindowManagerEngine.h"

namespace orvane {

// The window engine on the X11 desktop of $DISPLAY: the XInput2 tap, EWMH
// window access and the XRandR screens of this moment. Main thread.
std::unique_ptr<WindowManagerEngine> makeLiveWindowEngine(const Configuration& configuration);

}  // namespace orvane
