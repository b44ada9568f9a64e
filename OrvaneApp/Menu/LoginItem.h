#pragma once

#include <filesystem>
#include <string>

namespace orvane {

// Start at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/orvane.desktop (default ~/.config/autostart).
// Main thread; each call reads and writes the file synchronously.
namespace LoginItem {

// Where the entry lives, from the environment of this moment.
std::filesystem::path entryPath();

// True exactly when the entry is a regular file that does not say Hidden=true.
// A hidden entry stands for an item the user switched off in the desktop's
// settings: it reads as off, and enabling writes it anew.
bool isEnabled();

// Writes the entry (through a temporary file and one rename) or removes it;
// nothing when the state is already the asked one. A failure is logged as
// "login item update failed: …" and goes no further.
void setEnabled(bool on);

// The Exec= value that starts `executable`, quoted and escaped as the
// desktop-entry rules ask.
std::string execValue(const std::filesystem::path& executable);

}  // namespace LoginItem

}  // namespace orvane
