#pragma once

#include <optional>
#include <span>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"

namespace orvane {

// How a transcript gets into a terminal emulator, which reads Ctrl+V as a
// control character:
//   pasteChord  Ctrl+Shift+V pastes the clipboard (the terminals of the
//               desktops, kitty, alacritty, foot, st, …)
//   type        typed as keys: xterm and the rxvt family paste PRIMARY, not the
//               clipboard, with Shift+Insert, so no chord pastes the transcript
enum class TerminalInput { pasteChord, type };

// The terminal the window is, told by its WM_CLASS class or instance (any
// letter case); `extraClasses` are the user's own, pasted with Ctrl+Shift+V.
// None for a window that is no terminal.
std::optional<TerminalInput> terminalInput(const FocusedWindow& window, std::span<const std::string> extraClasses);

}  // namespace orvane
