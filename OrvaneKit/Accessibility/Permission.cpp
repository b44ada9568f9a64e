#include "OrvaneKit/Accessibility/Permission.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

constexpr std::array<Permission, 3> cases = {Permission::accessibility, Permission::microphone,
                                             Permission::screenRecording};

}  // namespace

std::string_view toString(Permission permission) {
  switch (permission) {
    case Permission::accessibility: return "accessibility";
    case Permission::microphone: return "microphone";
    case Permission::screenRecording: return "screenRecording";
  }
  return "accessibility";
}

template <>
std::optional<Permission> fromString<Permission>(std::string_view text) {
  for (Permission p : cases) {
    if (toString(p) == text) return p;
  }
  return std::nullopt;
}

template <>
std::span<const Permission> allCases<Permission>() {
  return cases;
}

nlohmann::json toJSON(Permission permission) { return std::string(toString(permission)); }

std::expected<Permission, DecodeError> permissionFromJSON(const nlohmann::json& json) {
  if (!json.is_string()) return std::unexpected(DecodeError::typeMismatch("permission: expected a string"));
  const auto& text = json.get_ref<const std::string&>();
  if (auto p = fromString<Permission>(text)) return *p;
  return std::unexpected(DecodeError::dataCorrupted("permission: unknown name \"" + text + "\""));
}

}  // namespace orvane
