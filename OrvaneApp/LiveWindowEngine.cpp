/*
 * Builds the window engine from a desktop's factories, taken from the caller or from the backend
 * current at the time of the call.
 */
#include "OrvaneApp/LiveWindowEngine.h"

#include "OrvaneApp/Backend/DesktopBackend.h"

namespace orvane {

std::unique_ptr<WindowManagerEngine> makeWindowEngine(const Configuration& configuration,
                                                      const DesktopServices& desktop) {
  // The three factories are checked before the first is called, so an incomplete backend creates
  // no event tap.
  if (!desktop.makeEventTap || !desktop.makeWindowController || !desktop.currentScreens) return nullptr;
  return std::make_unique<WindowManagerEngine>(configuration, desktop.makeEventTap(EventKinds::pointerAndFlags),
                                               desktop.makeWindowController(), desktop.currentScreens());
}

std::unique_ptr<WindowManagerEngine> makeLiveWindowEngine(const Configuration& configuration) {
  return makeWindowEngine(configuration, DesktopBackend::current());
}

}  // namespace orvane
