#include "OrvaneApp/LiveWindowEngine.h"

#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"

namespace orvane {

std::unique_ptr<WindowManagerEngine> makeLiveWindowEngine(const Configuration& configuration) {
  return std::make_unique<WindowManagerEngine>(configuration,
                                               std::make_shared<XInputEventTapSource>(EventKinds::pointerAndFlags),
                                               std::make_shared<EwmhWindowController>(), currentScreenSnapshot());
}

}  // namespace orvane
