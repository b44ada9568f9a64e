/*
 * Decides how text is delivered to a focused window by looking its two WM_CLASS names up, first
 * among the caller's extra names and then in a fixed table. Names are lowered and compared whole,
 * so the table keys must be lower-case or they can never match. No state is kept between calls;
 * the table is a compile-time constant.
 */
#include "OrvaneKit/STT/TerminalWindows.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace orvane {
namespace {

// WM_CLASS names of the common terminal emulators, lower-cased; the class or
// the instance of a window matches.
constexpr std::array<std::pair<std::string_view, TerminalInput>, 45> knownTerminals{{
    {"xterm", TerminalInput::type},
    {"uxterm", TerminalInput::type},
    {"rxvt", TerminalInput::type},
    {"urxvt", TerminalInput::type},
    {"rxvt-unicode", TerminalInput::type},
    {"aterm", TerminalInput::type},
    {"eterm", TerminalInput::type},
    {"mlterm", TerminalInput::type},
    {"gnome-terminal", TerminalInput::pasteChord},
    {"gnome-terminal-server", TerminalInput::pasteChord},
    {"org.gnome.terminal", TerminalInput::pasteChord},
    {"org.gnome.console", TerminalInput::pasteChord},
    {"kgx", TerminalInput::pasteChord},
    {"org.gnome.ptyxis", TerminalInput::pasteChord},
    {"konsole", TerminalInput::pasteChord},
    {"org.kde.konsole", TerminalInput::pasteChord},
    {"yakuake", TerminalInput::pasteChord},
    {"xfce4-terminal", TerminalInput::pasteChord},
    {"lxterminal", TerminalInput::pasteChord},
    {"mate-terminal", TerminalInput::pasteChord},
    {"qterminal", TerminalInput::pasteChord},
    {"terminator", TerminalInput::pasteChord},
    {"tilix", TerminalInput::pasteChord},
    {"com.gexperts.tilix", TerminalInput::pasteChord},
    {"guake", TerminalInput::pasteChord},
    {"tilda", TerminalInput::pasteChord},
    {"sakura", TerminalInput::pasteChord},
    {"terminology", TerminalInput::pasteChord},
    {"roxterm", TerminalInput::pasteChord},
    {"deepin-terminal", TerminalInput::pasteChord},
    {"cool-retro-term", TerminalInput::pasteChord},
    {"alacritty", TerminalInput::pasteChord},
    {"kitty", TerminalInput::pasteChord},
    {"foot", TerminalInput::pasteChord},
    {"footclient", TerminalInput::pasteChord},
    {"wezterm", TerminalInput::pasteChord},
    {"org.wezfurlong.wezterm", TerminalInput::pasteChord},
    {"ghostty", TerminalInput::pasteChord},
    {"com.mitchellh.ghostty", TerminalInput::pasteChord},
    {"st", TerminalInput::pasteChord},
    {"st-256color", TerminalInput::pasteChord},
    {"termite", TerminalInput::pasteChord},
    {"contour", TerminalInput::pasteChord},
    {"rio", TerminalInput::pasteChord},
    {"tabby", TerminalInput::pasteChord},
}};

// Changes ASCII letters only, whatever the locale; bytes of a multi-byte UTF-8 character pass
// through unchanged. "XTerm" becomes "xterm".
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

}  // namespace

// The class is tried against both lists before the instance is looked at, so a class found in the
// table wins over an instance found in the extras.
std::optional<TerminalInput> terminalInput(const FocusedWindow& window, std::span<const std::string> extraClasses) {
  const std::string names[] = {lowered(window.className), lowered(window.instanceName)};
  for (const std::string& name : names) {
    // Without this, a window lacking a class or instance would match an empty entry in the extras.
    if (name.empty()) continue;
    for (const std::string& extra : extraClasses) {
      // Tested ahead of the table, so a user who lists "XTerm" gets the paste chord although the
      // table says to type.
      if (lowered(extra) == name) return TerminalInput::pasteChord;
    }
    for (const auto& [known, input] : knownTerminals) {
      // Equality, not a prefix test: "st" must not claim a window called "studio".
      if (known == name) return input;
    }
  }
  return std::nullopt;
}

}  // namespace orvane
