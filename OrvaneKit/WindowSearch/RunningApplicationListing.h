#pragma once

#include <string>
#include <vector>

namespace orvane {

// One application with a window on the desktop now: the name the user knows it
// by and its application id (the id that denylists hold).
struct RunningApplication {
  std::string name;
  std::string appID;

  bool operator==(const RunningApplication&) const = default;
};

// The desktop's ordinary applications, as the privacy denylist editor offers
// them. Main thread; every call asks the desktop afresh.
class RunningApplicationListing {
 public:
  RunningApplicationListing() = default;
  RunningApplicationListing(const RunningApplicationListing&) = delete;
  RunningApplicationListing& operator=(const RunningApplicationListing&) = delete;
  virtual ~RunningApplicationListing() = default;

  // One element per ordinary window, in the desktop's order; an application
  // with two windows comes twice. Empty when the desktop cannot be read.
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // The installed application's name for `appID`, else `appID` itself.
  virtual std::string appName(const std::string& appID) = 0;
};

}  // namespace orvane
