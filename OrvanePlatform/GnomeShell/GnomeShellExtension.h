#pragma once

#include <expected>
#include <filesystem>

#include "OrvanePlatform/GnomeShell/GnomeShellError.h"

namespace orvane {

// Orvane's GNOME Shell extension: its UUID (its folder's name) and the
// metadata key that names the one Orvane binary it answers.
inline constexpr const char* kGnomeShellExtensionUuid = "orvane@orvane.app";
inline constexpr const char* kGnomeShellExtensionBinaryKey = "orvane-binary";

// Copies the extension from `source` (the folder with extension.js and
// metadata.json) into `extensionsFolder`/UUID, its metadata naming `binary`
// as the program it answers. Gives the installed folder. A Shell sees a new
// extension folder only when it starts.
std::expected<std::filesystem::path, GnomeShellError> installGnomeShellExtension(
    const std::filesystem::path& source, const std::filesystem::path& extensionsFolder,
    const std::filesystem::path& binary);

}  // namespace orvane
