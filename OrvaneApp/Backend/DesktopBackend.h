#pragma once

#include <memory>

#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvaneKit/Session/DesktopServices.h"
#include "OrvaneKit/Session/DesktopSession.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

class FrontmostWindowOperating;
class PermissionChecking;

// The one place that knows the desktop backends: it reads the session at
// launch and hands out the services of its backend. Everything else holds the
// interfaces of DesktopServices and never names an X11 or Wayland class.
//
//   const DesktopServices& desktop = DesktopBackend::current();
//   auto tap = desktop.makeEventTap(EventKinds::pointerAndFlags);
class DesktopBackend {
 public:
  DesktopBackend() = delete;

  // The session of this process's environment (probing the Wayland and sway sockets).
  static DesktopSession detect(const EnvironmentLookup& environment = processEnvironment);

  // The services for a session: X11's, sway's, or for a compositor without a
  // backend only what works there (the window, search and agent factories empty).
  static DesktopServices forSession(const DesktopSession& session);

  // The services of the session detected at first use, made once. Any thread.
  static const DesktopServices& current();

  // The Qt platform plugin for a session: "wayland" in a Wayland session, "xcb" otherwise.
  static const char* qtPlatform(const DesktopSession& session);

  // The operations on the focused window that spoken window commands run,
  // with these snap settings: EWMH on X11, IPC under sway; none for a
  // compositor without a backend.
  static std::shared_ptr<FrontmostWindowOperating> windowOperations(const DesktopSession& session,
                                                                    const SnapConfiguration& snap);

  // The permissions as the X display and the sound server grant them: the
  // checker of a session whose backend has none of its own.
  static std::shared_ptr<PermissionChecking> systemPermissions();

  // The X11 backend's services, whatever the session (tests and benchmarks on Xvfb).
  static DesktopServices x11Services();
  // The sway backend's services, whatever the session (tests under headless sway).
  static DesktopServices swayServices();
  // The KWin backend's services, whatever the session (tests under headless KWin).
  static DesktopServices kwinServices();
  // The GNOME backend's services, whatever the session (tests under headless GNOME Shell).
  static DesktopServices gnomeShellServices();
};

}  // namespace orvane
