#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"

namespace orvane {

// The privacy permissions the application needs.
//   accessibility    watch global input and move other applications' windows
//   microphone       record speech for dictation
//   screenRecording  capture window images for window search and the agent
enum class Permission { accessibility, microphone, screenRecording };

std::string_view toString(Permission permission);
template <>
std::optional<Permission> fromString<Permission>(std::string_view text);
template <>
std::span<const Permission> allCases<Permission>();

// JSON form: the raw name as a bare string; any other text is an error.
nlohmann::json toJSON(Permission permission);
std::expected<Permission, DecodeError> permissionFromJSON(const nlohmann::json& json);

}  // namespace orvane
