#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"
#include "OrvanePlatform/X11/X11ClientWindows.h"

namespace orvane {

// Whether a managed client is an ordinary application window, one the
// taskbar would show: a normal window (_NET_WM_WINDOW_TYPE_NORMAL first among
// the types this reader knows, or no type at all), not
// _NET_WM_STATE_SKIP_TASKBAR, with a WM_CLASS class.
bool isOrdinaryApplicationWindow(const X11ClientProperties& client);

// The running applications of an X11 desktop: the clients of the window
// manager's _NET_CLIENT_LIST that are ordinary application windows, except
// this process's own windows (the tray application is no ordinary one). The
// id is the lower-cased WM_CLASS class; the name is the installed desktop
// entry's (XdgDesktopEntries), else the class as the window gives it.
// Each call opens its own connection and reads the entries afresh. Main thread.
class X11RunningApplications final : public RunningApplicationListing {
 public:
  // `displayName` empty: $DISPLAY.
  explicit X11RunningApplications(std::string displayName = {});

  std::vector<RunningApplication> runningApplications() override;
  std::string appName(const std::string& appID) override;

  // The listing of `clients` (in their order) named through `entries`;
  // clients of `ownPid` are left out.
  static std::vector<RunningApplication> listing(const std::vector<X11ClientProperties>& clients,
                                                 const class XdgDesktopEntries& entries,
                                                 std::optional<std::int32_t> ownPid);

 private:
  std::string displayName_;
};

}  // namespace orvane
