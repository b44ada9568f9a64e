#include <algorithm>
#include <mutex>
#include <set>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneApp/Backend/QtClipboardPasteboard.h"
#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"
#include "OrvanePlatform/X11/Applications/X11RunningApplications.h"
#include "OrvanePlatform/X11/Capture/X11DisplayObserver.h"
#include "OrvanePlatform/X11/Capture/X11MainDisplay.h"
#include "OrvanePlatform/X11/Capture/X11WindowScopedObserver.h"
#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/EwmhTargetWindows.h"
#include "OrvanePlatform/X11/EwmhWindowController.h"
#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"
#include "OrvanePlatform/X11/EwmhWindowFocuser.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "OrvanePlatform/X11/Input/XTestTextTyper.h"
#include "OrvanePlatform/X11/KeymapModifiers.h"
#include "OrvanePlatform/X11/Permissions/SystemPermissionChecker.h"
#include "OrvanePlatform/X11/X11FocusedWindowReader.h"
#include "OrvanePlatform/X11/X11Screens.h"
#include "OrvanePlatform/X11/X11WindowCapturer.h"
#include "OrvanePlatform/X11/XInputEventTapSource.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"

namespace orvane {

void fillX11Services(DesktopServices& services) {
  services.makeEventTap = [](EventKinds kinds) { return std::make_shared<XInputEventTapSource>(kinds); };
  services.makeWindowController = [] { return std::make_shared<EwmhWindowController>(); };
  services.currentScreens = [] { return currentScreenSnapshot(); };
  services.keymapModifiers = [] { return currentKeymapModifiers(); };

  services.makeWindowEnumerator = [] { return std::make_shared<EwmhWindowEnumerator>(); };
  services.makeWindowCapturer = [](double captureScale) { return std::make_shared<X11WindowCapturer>(captureScale); };
  services.makeWindowFocuser = [] { return std::make_shared<EwmhWindowFocuser>(); };
  services.makeFrontmost = [] { return std::make_shared<EwmhFrontmost>(); };
  services.makeWindowOwners = [] { return std::make_shared<EwmhWindowOwner>(); };
  services.makeTargetWindows = [] { return std::make_shared<EwmhTargetWindows>(); };
  services.makeRunningApplications = [] { return std::make_shared<X11RunningApplications>(); };
  services.makeTabEnumerator = [](std::shared_ptr<WindowFocusing> focuser) {
    return std::make_shared<AtspiTabEnumerator>(std::move(focuser));
  };

  services.makeActionExecutor = [](const SnapConfiguration& snap, DesktopServices::DenylistProvider denylist) {
    auto executor = XTestActionExecutor::live(snap, std::move(denylist));
    return DesktopServices::ActionExecutorParts{
        executor, [executor](std::shared_ptr<InputAuditLog> log) { executor->setAuditLog(std::move(log)); }};
  };
  services.makePastePoster = [] { return std::make_shared<XTestPastePoster>(); };
  services.makeKeystrokeTyper = [] { return std::make_shared<XTestTextTyper>(); };
  services.makeFocusedWindowReader = [] { return std::make_shared<X11FocusedWindowReader>(); };
  services.makePasteboard = [](Executor& mainThread) { return std::make_shared<QtClipboardPasteboard>(mainThread); };

  services.makeDisplayObserver = [](double captureScale, const std::vector<std::string>& denylist) {
    return std::make_shared<X11DisplayObserver>(captureScale, denylist);
  };
  // One observer kept while the scale and denylist stay, so its connection
  // and shared-memory segment serve every observation.
  struct KeptObserver {
    std::mutex lock;
    std::shared_ptr<X11DisplayObserver> observer;
  };
  services.observeDisplays = [kept = std::make_shared<KeptObserver>()](
                                 double captureScale, const std::vector<std::string>& denylist, std::stop_token stop) {
    std::shared_ptr<X11DisplayObserver> observer;
    {
      std::lock_guard hold(kept->lock);
      const std::set<std::string> wanted(denylist.begin(), denylist.end());
      if (!kept->observer || kept->observer->captureScale() != X11DisplayObserver::clampedScale(captureScale) ||
          kept->observer->denylist() != wanted) {
        kept->observer = std::make_shared<X11DisplayObserver>(captureScale, denylist);
      }
      observer = kept->observer;
    }
    return observer->observeDisplays(std::move(stop));
  };
  services.makeWindowObserver = [](const WindowInfo& window, double captureScale,
                                   const std::vector<std::string>& denylist) {
    return std::make_shared<X11WindowScopedObserver>(window, captureScale, denylist);
  };
  services.mainMonitorBounds = [] { return mainMonitorBounds(); };
}

std::shared_ptr<PermissionChecking> DesktopBackend::systemPermissions() {
  return std::make_shared<SystemPermissionChecker>();
}

}  // namespace orvane
