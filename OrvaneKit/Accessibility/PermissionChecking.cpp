#include "OrvaneKit/Accessibility/PermissionChecking.h"

namespace orvane {

bool PermissionChecking::request(Permission permission, std::stop_token) {
  if (permission == Permission::accessibility) return requestAccessibility();
  return current().isGranted(permission);
}

}  // namespace orvane
