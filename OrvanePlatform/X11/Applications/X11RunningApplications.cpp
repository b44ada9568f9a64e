/*
 * Turns the window manager's client list into named applications. runningApplications() reads the
 * clients over a short-lived connection and hands them to listing(), which filters and names them
 * without touching the display. Only the display name is kept between calls.
 */
#include "OrvanePlatform/X11/Applications/X11RunningApplications.h"

#include <unistd.h>

#include <algorithm>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/DesktopEntries/XdgDesktopEntries.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

bool isOrdinaryApplicationWindow(const X11ClientProperties& client) {
  // listing() dereferences wmClassName unchecked, relying on this test.
  if (!client.wmClassName || client.wmClassName->empty()) return false;
  if (std::ranges::find(client.states, "_NET_WM_STATE_SKIP_TASKBAR") != client.states.end()) return false;
  if (!client.windowTypes) return true;
  // The first type this reader knows decides; none known reads as normal.
  for (const std::string& type : *client.windowTypes) {
    // Empty entries are passed over: {"", "_NET_WM_WINDOW_TYPE_DIALOG",
    // "_NET_WM_WINDOW_TYPE_NORMAL"} gives false, since the dialog type is reached first.
    if (!type.empty()) return type == "_NET_WM_WINDOW_TYPE_NORMAL";
  }
  return true;
}

X11RunningApplications::X11RunningApplications(std::string displayName) : displayName_(std::move(displayName)) {}

std::vector<RunningApplication> X11RunningApplications::listing(const std::vector<X11ClientProperties>& clients,
                                                                const XdgDesktopEntries& entries,
                                                                std::optional<std::int32_t> ownPid) {
  std::vector<RunningApplication> apps;
  // Entries are per window, not merged: two windows of one class give two with the same id.
  for (const X11ClientProperties& client : clients) {
    if (!isOrdinaryApplicationWindow(client)) continue;
    if (ownPid && clientPid(client) == *ownPid) continue;
    std::string id = appIDFromWMClass(*client.wmClassName);
    // Braced initialisers are evaluated left to right, so the name lookup uses id before it is
    // moved from.
    apps.push_back({entries.name(id).value_or(*client.wmClassName), std::move(id)});
  }
  return apps;
}

std::vector<RunningApplication> X11RunningApplications::runningApplications() {
  auto display = openDisplay(displayName_);
  if (!display) {
    Log::app().info("running applications unavailable: {}", display.error().message);
    return {};
  }
  std::optional<std::vector<X11ClientProperties>> clients = readManagedClients(display->get(), "_NET_CLIENT_LIST");
  // An unreadable list looks to the caller like an empty desktop.
  if (!clients) return {};
  return listing(*clients, XdgDesktopEntries(), static_cast<std::int32_t>(::getpid()));
}

std::string X11RunningApplications::appName(const std::string& appID) {
  // Without an entry the id itself comes back, whereas listing() falls back to the class in its
  // original case.
  return XdgDesktopEntries().name(appID).value_or(appID);
}

}  // namespace orvane
