#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"

namespace orvane {

class XdgDesktopEntries;

// The running applications of a sway session: the clients of the layout tree
// that have an app id (XWayland: a WM_CLASS class), except this process's own
// windows. The id is the lower-cased app id; the name is the installed
// desktop entry's, else the app id as the window gives it. Main thread.
class SwayRunningApplications final : public RunningApplicationListing {
 public:
  explicit SwayRunningApplications(std::shared_ptr<SwayTreeReader> tree);

  std::vector<RunningApplication> runningApplications() override;
  std::string appName(const std::string& appID) override;

  // The listing of `layout`'s windows named through `entries`; windows of
  // `ownPid` are left out.
  static std::vector<RunningApplication> listing(const SwayLayout& layout, const XdgDesktopEntries& entries,
                                                 std::optional<std::int32_t> ownPid);

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

}  // namespace orvane
