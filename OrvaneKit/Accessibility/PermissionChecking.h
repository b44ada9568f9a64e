#pragma once

#include <stop_token>

#include "OrvaneKit/Accessibility/Permission.h"
#include "OrvaneKit/Accessibility/PermissionStatus.h"

namespace orvane {

// Checks and requests the application's permissions. Nothing here caches: each
// call reports what the platform says at that moment, so callers that want to
// notice a grant ask again.
class PermissionChecking {
public:
  PermissionChecking() = default;
  virtual ~PermissionChecking() = default;
  PermissionChecking(const PermissionChecking&) = delete;
  PermissionChecking& operator=(const PermissionChecking&) = delete;

  // The permissions granted now; never prompts. Any thread.
  virtual PermissionStatus current() const = 0;

  // Whether the process may watch input and move windows, asking the system
  // when it may not (where the platform has a prompt). Any thread.
  virtual bool requestAccessibility() = 0;

  // Asks for one permission and answers whether it is granted afterwards.
  // Blocks; callers run it off the main thread. The default asks only for
  // Accessibility and reports the current state of the other two.
  virtual bool request(Permission permission, std::stop_token stop = {});
};

}  // namespace orvane
