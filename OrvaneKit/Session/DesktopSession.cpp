/*
 * Chooses the session kind from environment variables confirmed by live probes, then words that
 * choice for the user. The X11 answer comes first, then sway, then the desktops known by name, and
 * whatever remains is an unsupported Wayland session. The compositor text is more than a label:
 * the note and the row compare it with "GNOME" and "KDE Plasma", so those spellings must stay the
 * same in all three functions.
 */
#include "OrvaneKit/Session/DesktopSession.h"

#include <algorithm>
#include <cctype>

namespace orvane {
namespace {

std::string lower(std::string text) {
  // Taking each byte as unsigned char matters, since tolower is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME", "KDE").
std::string compositorName(const std::optional<std::string>& currentDesktop) {
  const std::string desktops = lower(currentDesktop.value_or(""));
  // Compares whole entries, so "gnome-classic" is not taken for "gnome". For "ubuntu:gnome" the
  // first pass looks at bytes 0 to 5 and the second starts at 7.
  auto names = [&](std::string_view name) {
    std::size_t start = 0;
    while (start <= desktops.size()) {
      const std::size_t end = std::min(desktops.find(':', start), desktops.size());
      if (std::string_view(desktops).substr(start, end - start) == name) return true;
      start = end + 1;
    }
    return false;
  };
  // The order of these tests decides, not the order in the list: "sway:GNOME" gives GNOME.
  if (names("gnome")) return "GNOME";
  if (names("kde")) return "KDE Plasma";
  if (names("hyprland")) return "Hyprland";
  if (names("sway")) return "sway";
  if (!currentDesktop || currentDesktop->empty()) return "this compositor";
  // An unknown desktop keeps its own capitals, as it is shown to the user: "Foo:bar" gives "Foo",
  // while ":bar" has an empty first entry and gets the general wording.
  const std::string first = currentDesktop->substr(0, currentDesktop->find(':'));
  return first.empty() ? "this compositor" : first;
}

}  // namespace

DesktopSession detectDesktopSession(const EnvironmentLookup& environment, const DesktopSessionProbes& probes) {
  // A variable set to nothing counts as unset, and without a lookup function every variable does,
  // which ends in the X11 answer.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    auto found = environment ? environment(name) : std::nullopt;
    if (found && found->empty()) return std::nullopt;
    return found;
  };
  const auto waylandDisplay = value("WAYLAND_DISPLAY");
  // The variable alone proves nothing, as it may outlive its compositor; the probe must find the
  // socket alive. A probe left empty counts as no answer.
  const bool waylandSocket = waylandDisplay && probes.waylandSocketAlive && probes.waylandSocketAlive(*waylandDisplay);
  const bool waylandSession = lower(value("XDG_SESSION_TYPE").value_or("")) == "wayland";
  // Either sign is enough for Wayland, so a session type of "wayland" still counts when the socket
  // probe fails.
  if (!waylandSocket && !waylandSession) return {DesktopSession::Kind::x11, {}};

  // Asked before the desktop name is looked at, so sway is recognised even when
  // XDG_CURRENT_DESKTOP is unset or names something else.
  if (const auto swaySocket = value("SWAYSOCK"); swaySocket && probes.swayAnswers && probes.swayAnswers(*swaySocket)) {
    return {DesktopSession::Kind::sway, "sway"};
  }
  // The name only selects which probe to ask. An unset bus address reaches that probe as an empty
  // string.
  const std::string compositor = compositorName(value("XDG_CURRENT_DESKTOP"));
  // A Plasma session whose KWin is gone (or a KDE name left in the
  // environment) has nothing to load the script into.
  if (compositor == "KDE Plasma" && probes.kwinAnswers &&
      probes.kwinAnswers(value("DBUS_SESSION_BUS_ADDRESS").value_or(""))) {
    return {DesktopSession::Kind::kwin, compositor};
  }
  // GNOME gives ordinary clients nothing of the windows or global input: only
  // Orvane's own Shell extension, when it is installed, on and answers us.
  if (compositor == "GNOME" && probes.gnomeShellAnswers &&
      probes.gnomeShellAnswers(value("DBUS_SESSION_BUS_ADDRESS").value_or(""))) {
    return {DesktopSession::Kind::gnomeShell, compositor};
  }
  // A desktop whose probe failed lands here with its name kept, which lets the note explain what
  // is not running instead of saying there is no backend.
  return {DesktopSession::Kind::waylandUnsupported, compositor};
}

namespace {

// "a", "a and b", "a, b and c", the first word capitalised.
std::string sentenceList(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  // The guard keeps an empty list empty, and only the first byte changes: "window search" and "the
  // agent" become "Window search and the agent".
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// The unavailable features are added only for the backends that work in part; X11 gives an empty
// note and an unsupported session ignores the list.
std::string desktopSessionNote(const DesktopSession& session, const std::vector<std::string>& unavailable) {
  switch (session.kind) {
    case DesktopSession::Kind::x11:
      return {};
    case DesktopSession::Kind::sway: {
      std::string note =
          "Under sway the chords move and resize floating windows; tiled and full-screen windows stay where sway "
          "lays them out.";
      if (!unavailable.empty()) note += " " + sentenceList(unavailable) + " don't work under sway yet.";
      return note;
    }
    case DesktopSession::Kind::kwin: {
      std::string note =
          "Under KDE Plasma the chords move and resize windows through a small KWin script Orvane loads while it "
          "runs; full-screen windows stay where they are.";
      if (!unavailable.empty()) note += " " + sentenceList(unavailable) + " don't work under KDE Plasma yet.";
      return note;
    }
    case DesktopSession::Kind::gnomeShell: {
      std::string note =
          "Under GNOME the chords move and resize windows through Orvane's GNOME Shell extension; full-screen "
          "windows stay where they are.";
      if (!unavailable.empty()) note += " " + sentenceList(unavailable) + " don't work under GNOME yet.";
      return note;
    }
    case DesktopSession::Kind::waylandUnsupported:
      if (session.compositor == "GNOME") {
        return "The window chords, window search and the agent are off: GNOME lets only its own extensions reach "
               "the windows and the keys, and Orvane's GNOME Shell extension is not running. Install it (make "
               "install puts it in ~/.local/share/gnome-shell/extensions), log out and in once so GNOME Shell "
               "sees it, then switch on \"Orvane\" in the Extensions app. The tray menu, Settings and model "
               "downloads work as usual.";
      }
      if (session.compositor == "KDE Plasma") {
        return "The window chords, window search and the agent are off: KWin does not answer on the session bus "
               "(org.kde.KWin), so Orvane cannot load the KWin script it moves windows with. They work once Orvane "
               "starts in a Plasma session whose KWin runs. The tray menu, Settings and model downloads work as "
               "usual.";
      }
      return "The window chords, window search and the agent are off: this is a Wayland session of " +
             session.compositor +
             ", which Orvane has no backend for yet, and its X11 path cannot reach the windows here. They work in an "
             "X11 session, under sway, KDE Plasma and GNOME. The tray menu, Settings and model downloads work as "
             "usual.";
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new kind is not handled above.
  return {};
}

// An empty row for X11 means there is nothing to show. The unsupported cases split by compositor
// just as in desktopSessionNote(), so change both together.
std::string desktopSessionRow(const DesktopSession& session) {
  switch (session.kind) {
    case DesktopSession::Kind::x11: return {};
    case DesktopSession::Kind::sway: return "Window chords: through sway \u2713";
    case DesktopSession::Kind::kwin: return "Window chords: through KWin \u2713";
    case DesktopSession::Kind::gnomeShell: return "Window chords: through Orvane's GNOME Shell extension \u2713";
    case DesktopSession::Kind::waylandUnsupported:
      if (session.compositor == "GNOME") return "Window chords: off (Orvane's GNOME Shell extension is not running)";
      if (session.compositor == "KDE Plasma") return "Window chords: off (KWin does not answer on the session bus)";
      return "Window chords: off (no backend for " + session.compositor + " yet)";
  }
  return {};
}

// Two names differ from their enumerators: gnomeShell gives "gnome" and waylandUnsupported gives
// "wayland". The views point to string literals, so they stay valid.
std::string_view desktopSessionKindName(DesktopSession::Kind kind) {
  switch (kind) {
    case DesktopSession::Kind::x11: return "x11";
    case DesktopSession::Kind::sway: return "sway";
    case DesktopSession::Kind::kwin: return "kwin";
    case DesktopSession::Kind::gnomeShell: return "gnome";
    case DesktopSession::Kind::waylandUnsupported: return "wayland";
  }
  return "x11";
}

}  // namespace orvane
