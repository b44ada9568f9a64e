/*
 * Turns the windows of a freshly read layout into application records, taking names from the
 * installed desktop entries; a failed read is logged and gives an empty list.
 */
#include "OrvanePlatform/Sway/Windows/SwayRunningApplications.h"

#include <unistd.h>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/DesktopEntries/XdgDesktopEntries.h"

namespace orvane {

SwayRunningApplications::SwayRunningApplications(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}

std::vector<RunningApplication> SwayRunningApplications::listing(const SwayLayout& layout,
                                                                 const XdgDesktopEntries& entries,
                                                                 std::optional<std::int32_t> ownPid) {
  std::vector<RunningApplication> apps;
  for (const SwayWindow& window : layout.windows) {
    if (window.appID.empty()) continue;
    if (ownPid && window.pid == *ownPid) continue;
    // windowInfoOf sets bundleID whenever appID is non-empty, which the skip above ensures, so the
    // dereference has a value.
    std::string id = *windowInfoOf(window).bundleID;
    // Braced initialisers run left to right, so the name lookup has read `id` before it is moved
    // from.
    apps.push_back({entries.name(id).value_or(window.appID), std::move(id)});
  }
  return apps;
}

std::vector<RunningApplication> SwayRunningApplications::runningApplications() {
  auto layout = tree_->layout();
  if (!layout) {
    Log::app().info("running applications unavailable: {}", layout.error().message);
    return {};
  }
  return listing(*layout, XdgDesktopEntries(), static_cast<std::int32_t>(::getpid()));
}

std::string SwayRunningApplications::appName(const std::string& appID) {
  return XdgDesktopEntries().name(appID).value_or(appID);
}

}  // namespace orvane
