#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>

#include "OrvaneKit/Accessibility/Permission.h"

namespace orvane {

// Which permissions are granted right now. The application counts as fully
// granted as soon as Accessibility is, whatever the other two say: they only
// gate single features.
class PermissionStatus {
public:
  PermissionStatus() = default;
  explicit PermissionStatus(const std::set<Permission>& granted);
  PermissionStatus(std::initializer_list<Permission> granted);
  static PermissionStatus fromAccessibility(bool granted);

  bool isGranted(Permission permission) const { return (grants_ & bit(permission)) != 0; }
  // True when every member is granted; true for an empty set.
  bool isGranted(const std::set<Permission>& allOf) const;
  bool accessibility() const { return isGranted(Permission::accessibility); }
  bool isFullyGranted() const { return accessibility(); }

  bool operator==(const PermissionStatus&) const = default;
  std::uint8_t rawBits() const { return grants_; }

private:
  static constexpr std::uint8_t bit(Permission p) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(p));
  }
  std::uint8_t grants_ = 0;
};

}  // namespace orvane

template <>
struct std::hash<orvane::PermissionStatus> {
  std::size_t operator()(const orvane::PermissionStatus& s) const noexcept {
    return std::hash<std::uint8_t>{}(s.rawBits());
  }
};
