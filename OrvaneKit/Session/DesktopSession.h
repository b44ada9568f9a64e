#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// The kind of desktop session Orvane runs in, and so the backend it takes:
//   x11               an X11 session (or no Wayland session at all): the X11 backend
//   sway              a Wayland session whose compositor is sway (SWAYSOCK answers)
//   kwin              a KDE Plasma session whose KWin answers on the session bus
//   gnomeShell        a GNOME session where Orvane's GNOME Shell extension answers
//   waylandUnsupported a Wayland session of a compositor without a backend yet
//                     (GNOME, KDE Plasma, …): window chords, window search and the
//                     agent stay off, and XWayland is never taken for the desktop
struct DesktopSession {
  enum class Kind { x11, sway, kwin, gnomeShell, waylandUnsupported };

  Kind kind = Kind::x11;
  // The compositor's name for the user ("sway", "GNOME", "KDE Plasma", or
  // "this compositor" when the session does not say); empty under X11.
  std::string compositor;

  bool isWayland() const { return kind != Kind::x11; }
  // Whether the window chords, window search and the agent have a backend here.
  bool hasWindowServices() const { return kind != Kind::waylandUnsupported; }

  bool operator==(const DesktopSession&) const = default;
};

// What detection asks of the system beyond the environment.
struct DesktopSessionProbes {
  // Whether a Wayland display socket of this name (or absolute path) accepts a connection.
  std::function<bool(const std::string& socketName)> waylandSocketAlive;
  // Whether the sway IPC socket at this path answers get_version.
  std::function<bool(const std::string& swaySocket)> swayAnswers;
  // Whether org.kde.KWin has an owner on the session bus at this address
  // (DBUS_SESSION_BUS_ADDRESS; empty when unset).
  std::function<bool(const std::string& sessionBus)> kwinAnswers;
  // Whether Orvane's GNOME Shell extension answers this process on the
  // session bus at this address (empty when unset).
  std::function<bool(const std::string& sessionBus)> gnomeShellAnswers;
};

// The session from the environment: Wayland when WAYLAND_DISPLAY names a live
// socket or XDG_SESSION_TYPE is "wayland"; then sway when SWAYSOCK answers,
// KWin when XDG_CURRENT_DESKTOP names KDE and org.kde.KWin answers on the
// session bus, GNOME Shell when it names GNOME and Orvane's extension answers, else a compositor without a backend, named from
// XDG_CURRENT_DESKTOP. Anything else is X11.
DesktopSession detectDesktopSession(const EnvironmentLookup& environment, const DesktopSessionProbes& probes);

// What this session allows, in the plain words the welcome and Settings show;
// empty under X11. `unavailable` names the features the build has that the
// session's backend cannot serve yet ("window search", "dictation", …).
std::string desktopSessionNote(const DesktopSession& session, const std::vector<std::string>& unavailable = {});

// The tray row's short form of the same; empty under X11.
std::string desktopSessionRow(const DesktopSession& session);

// The name of a kind, for logs: "x11", "sway", "kwin", "gnome", "wayland".
std::string_view desktopSessionKindName(DesktopSession::Kind kind);

}  // namespace orvane
