/*
 * Stores grants as one bit per permission, so duplicates in the input collapse, and answers a
 * query for several permissions by testing them one by one until one is missing.
 */
#include "OrvaneKit/Accessibility/PermissionStatus.h"

namespace orvane {

PermissionStatus::PermissionStatus(const std::set<Permission>& granted) {
  for (Permission p : granted) grants_ |= bit(p);
}

PermissionStatus::PermissionStatus(std::initializer_list<Permission> granted) {
  for (Permission p : granted) grants_ |= bit(p);
}

PermissionStatus PermissionStatus::fromAccessibility(bool granted) {
  return granted ? PermissionStatus{Permission::accessibility} : PermissionStatus{};
}

bool PermissionStatus::isGranted(const std::set<Permission>& allOf) const {
  for (Permission p : allOf) {
    if (!isGranted(p)) return false;
  }
  return true;
}

}  // namespace orvane
