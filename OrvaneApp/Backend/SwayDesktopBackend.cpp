#include <memory>
#include <mutex>
#include <set>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvanePlatform/ATSPI/AtspiTabEnumerator.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"
#include "OrvanePlatform/Sway/Permissions/SwayPermissionChecker.h"
#include "OrvanePlatform/Sway/Screen/SwayScreenObserver.h"
#include "OrvanePlatform/Sway/HotKeys/SwayHotKeyTapSource.h"
#include "OrvanePlatform/Sway/Screen/SwayWindowCapturer.h"
#include "OrvanePlatform/Sway/Windows/SwayAgentSeams.h"
#include "OrvanePlatform/Sway/Windows/SwayRunningApplications.h"
#include "OrvanePlatform/Sway/Windows/SwayWindowEnumerator.h"
#include "OrvanePlatform/Sway/Windows/SwayWindowFocuser.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualInputPoster.h"
#include "OrvanePlatform/Wayland/VirtualInput/VirtualKeyboardTyping.h"

namespace orvane {

// Capture, window listing and focusing, input posting, typing, pasting, the
// clipboard, the frontmost window and the running applications under sway:
// windows through the IPC layout tree, pixels through screencopy, input
// through a virtual keyboard and pointer, the clipboard through data control.
// Each object made keeps its own IPC and Wayland connections.
void fillSwayDesktopServices(DesktopServices& services) {
  const auto tree = [] { return std::make_shared<SwayTreeReader>(); };

  // The hot-key consumers (keys, not the pointer) get a tap of bindings for
  // their own hot keys; the window engine keeps its chord tap.
  services.makeEventTap = [engineTap = services.makeEventTap](EventKinds kinds) -> std::shared_ptr<EventTapping> {
    if (kinds.contains(EventKinds::keys) && !kinds.contains(EventKinds::mouse)) {
      return std::make_shared<SwayHotKeyTapSource>();
    }
    return engineTap ? engineTap(kinds) : nullptr;
  };

  services.makeWindowEnumerator = [tree] { return std::make_shared<SwayWindowEnumerator>(tree()); };
  services.makeWindowCapturer = [tree](double captureScale) {
    return std::make_shared<SwayWindowCapturer>(captureScale, tree());
  };
  services.makeWindowFocuser = [tree] { return std::make_shared<SwayWindowFocuser>(tree()); };
  services.makeFrontmost = [tree] { return std::make_shared<SwayFrontmost>(tree()); };
  services.makeWindowOwners = [tree] { return std::make_shared<SwayWindowOwner>(tree()); };
  services.makeTargetWindows = [tree] { return std::make_shared<SwayTargetWindows>(tree()); };
  services.makeRunningApplications = [tree] { return std::make_shared<SwayRunningApplications>(tree()); };
  // A Wayland client reports its extents from its own client area: the
  // enumerator places them with the client area the tree gives.
  services.makeTabEnumerator = [tree](std::shared_ptr<WindowFocusing> focuser) {
    auto windows = tree();
    auto clientArea = [windows](const WindowInfo& window) -> std::optional<Rect> {
      auto layout = windows->layout();
      const SwayWindow* shown = layout ? layout->window(window.windowID) : nullptr;
      return shown ? std::optional<Rect>(shown->content) : std::nullopt;
    };
    return std::make_shared<AtspiTabEnumerator>(std::move(focuser), std::move(clientArea),
                                                AtspiTabEnumerator::ExtentsOrigin::window);
  };
  services.makePermissionChecker = [] { return std::make_shared<SwayPermissionChecker>(); };
  services.permissionExplanation = [](Permission permission) { return SwayPermissionChecker::explanation(permission); };

  services.makeActionExecutor = [tree](const SnapConfiguration& snap, DesktopServices::DenylistProvider denylist) {
    auto windows = tree();
    XTestActionExecutor::Parts parts;
    parts.poster = std::make_shared<VirtualInputPoster>();
    parts.targets = std::make_shared<SwayInputTargets>(windows);
    parts.windowOps = std::make_shared<SwayWindowOps>(snap, windows);
    parts.raiser = std::make_shared<SwayWindowFocuser>(windows);
    parts.denylist = std::move(denylist);
    auto executor = std::make_shared<XTestActionExecutor>(std::move(parts));
    return DesktopServices::ActionExecutorParts{
        executor, [executor](std::shared_ptr<InputAuditLog> log) { executor->setAuditLog(std::move(log)); }};
  };
  services.makePastePoster = [] { return std::make_shared<VirtualKeyboardPastePoster>(); };
  services.makeKeystrokeTyper = [] { return std::make_shared<VirtualKeyboardTextTyper>(); };
  services.makeFocusedWindowReader = [tree] { return std::make_shared<SwayFocusedWindowReader>(tree()); };
  // Data control needs no focus and no window of ours: the main thread has
  // nothing to do with it.
  services.makePasteboard = [](Executor&) { return std::make_shared<DataControlPasteboard>(); };

  services.makeDisplayObserver = [tree](double captureScale, const std::vector<std::string>& denylist) {
    return std::make_shared<SwayScreenObserver>(captureScale, denylist, tree());
  };
  // One observer kept while the scale and denylist stay, so its connection
  // and buffers serve every observation.
  struct KeptObserver {
    std::mutex lock;
    std::shared_ptr<SwayScreenObserver> observer;
  };
  services.observeDisplays = [tree, kept = std::make_shared<KeptObserver>()](
                                 double captureScale, const std::vector<std::string>& denylist, std::stop_token stop) {
    std::shared_ptr<SwayScreenObserver> observer;
    {
      std::lock_guard hold(kept->lock);
      const std::set<std::string> wanted(denylist.begin(), denylist.end());
      if (!kept->observer || kept->observer->captureScale() != std::clamp(captureScale, 0.1, 1.0) ||
          kept->observer->denylist() != wanted) {
        kept->observer = std::make_shared<SwayScreenObserver>(captureScale, denylist, tree());
      }
      observer = kept->observer;
    }
    return observer->observeDisplays(std::move(stop));
  };
  services.makeWindowObserver = [tree](const WindowInfo& window, double captureScale,
                                       const std::vector<std::string>& denylist) {
    return std::make_shared<SwayScreenObserver>(window, captureScale, denylist, tree());
  };
  services.mainMonitorBounds = [] { return SwayScreenObserver::mainOutputBounds(); };
}

}  // namespace orvane
