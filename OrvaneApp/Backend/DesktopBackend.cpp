/*
 * Finds out which desktop the process runs on and builds the matching table of services. Detection
 * hands four probes to `detectDesktopSession`, and the kind it returns selects one builder, which
 * lets the fill functions write into an empty `DesktopServices`. The first call of `current()`
 * runs that whole path once, logs the result and does the per-desktop setup for GNOME and sway;
 * later calls return the same object. A failed GNOME probe leaves its error in a static that
 * `current()` reads afterwards to word its warning, so detection has to come first.
 */
#include "OrvaneApp/Backend/DesktopBackend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/Windows/SwayAgentSeams.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/X11/Input/EwmhWindowOps.h"

namespace orvane {
namespace {

// WAYLAND_DISPLAY is a name under XDG_RUNTIME_DIR or an absolute path.
bool waylandSocketAlive(const std::string& name) {
  // With XDG_RUNTIME_DIR at /run/user/1000, "wayland-0" becomes /run/user/1000/wayland-0, while
  // "/tmp/w" is used as it stands. A relative name without a runtime directory counts as not
  // alive.
  std::string path = name;
  if (!name.starts_with('/')) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating null, so a path must be shorter than the array: with
  // Linux's 108 bytes, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting tells a live compositor from a socket file left behind by a dead one, which still
  // exists but refuses the connection.
  const bool alive = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return alive;
}

// An open socket is not enough: the other end must also answer a version request.
bool swayAnswers(const std::string& socket) {
  auto ipc = SwayIPC::connect(socket);
  return ipc && (*ipc)->getVersion().has_value();
}

// Why Orvane's GNOME Shell extension did not answer at detection, for the log.
std::optional<GnomeShellError>& gnomeShellProbeError() {
  // Empty until a probe fails; a later success does not clear it.
  static std::optional<GnomeShellError> error;
  return error;
}

// Connecting and asking for the status can each fail, and either error is kept for the warning in
// `current()`.
bool gnomeShellAnswers(const std::string& bus) {
  auto client = GnomeShellClient::connect(bus);
  if (!client) {
    gnomeShellProbeError() = client.error();
    return false;
  }
  auto status = (*client)->status();
  if (!status) {
    gnomeShellProbeError() = status.error();
    return false;
  }
  Log::app().info("GNOME Shell {}: Orvane's extension answers", status->shellVersion);
  return true;
}

}  // namespace

DesktopSession DesktopBackend::detect(const EnvironmentLookup& environment) {
  // The probes are positional: Wayland socket, sway, KWin, GNOME Shell.
  return detectDesktopSession(environment,
                              DesktopSessionProbes{waylandSocketAlive, swayAnswers,
                                                   [](const std::string& bus) { return kwinOnBus(bus); },
                                                   gnomeShellAnswers});
}

DesktopServices DesktopBackend::forSession(const DesktopSession& session) {
  DesktopServices services;
  switch (session.kind) {
    case DesktopSession::Kind::x11: services = x11Services(); break;
    case DesktopSession::Kind::sway: services = swayServices(); break;
    case DesktopSession::Kind::kwin: services = kwinServices(); break;
    case DesktopSession::Kind::gnomeShell: services = gnomeShellServices(); break;
    case DesktopSession::Kind::waylandUnsupported: services = unsupportedWaylandServices(); break;
  }
  // Replaces the fixed session a builder sets with the detected one, so the compositor's name
  // survives. `current()` compares that name with "GNOME" when the kind is `waylandUnsupported`.
  services.session = session;
  return services;
}

const DesktopServices& DesktopBackend::current() {
  // The language lets one thread run this initializer while others wait for it, so nothing called
  // inside may call `current()` again.
  static const DesktopServices services = [] {
    DesktopServices chosen = forSession(detect());
    const DesktopSession& session = chosen.session;
    Log::app().info("desktop session: {}{}", desktopSessionKindName(session.kind),
                    session.compositor.empty() ? "" : " (" + session.compositor + ")");
    if (session.kind == DesktopSession::Kind::waylandUnsupported && session.compositor == "GNOME") {
      // Still empty if no GNOME probe failed; the second warning then leaves out the parenthesis.
      const auto& error = gnomeShellProbeError();
      if (error && error->code == GnomeShellError::Code::accessDenied) {
        Log::app().warn("GNOME: Orvane's GNOME Shell extension is installed for another Orvane program and refuses "
                        "this one ({}); install it again from this build (make install) and log in again",
                        error->message);
      } else {
        Log::app().warn("GNOME: Orvane's GNOME Shell extension is not running{}: the window chords, window search "
                        "and the agent are off. Install it (make install), log out and in, and switch on "
                        "\"Orvane\" in the Extensions app",
                        error ? " (" + error->message + ")" : "");
      }
    }
    if (session.kind == DesktopSession::Kind::gnomeShell) {
      // GNOME has no tray: the extension shows Orvane's icon in the top bar
      // while this connection lasts, that is, for the process's life.
      static std::unique_ptr<GnomeShellClient> trayHost = [] {
        auto client = GnomeShellClient::connect();
        // A failed connection leaves a null pointer for the rest of the process, as a static is
        // initialized once.
        if (!client) return std::unique_ptr<GnomeShellClient>();
        // A refusal is only logged; the connection is kept either way.
        if (auto shown = (*client)->showTray(true); !shown) {
          Log::app().warn("GNOME: the extension does not show Orvane's icon ({})", shown.error().message);
        }
        return std::move(*client);
      }();
    }
    // The sway rule acts on windows that appear after it is set, so the first call of `current()`
    // must come before Orvane opens one. The process id limits it to this run's windows, and if
    // the command fails they are merely tiled.
    if (session.kind == DesktopSession::Kind::sway) {
      // Orvane's own windows (the welcome, Settings, the picker, the chooser)
      // float where they open, as under a stacking window manager, instead of
      // taking a tile.
      if (auto ipc = SwayIPC::connect()) {
        (void)(*ipc)->runCommand("for_window [pid=" + std::to_string(::getpid()) + "] floating enable");
      }
    }
    return chosen;
  }();
  return services;
}

// Makes a new object on each call and returns null for KWin, GNOME and unsupported compositors, so
// callers must check the result.
std::shared_ptr<FrontmostWindowOperating> DesktopBackend::windowOperations(const DesktopSession& session,
                                                                           const SnapConfiguration& snap) {
  switch (session.kind) {
    case DesktopSession::Kind::x11: return std::make_shared<EwmhWindowOps>(snap);
    case DesktopSession::Kind::sway: return std::make_shared<SwayWindowOps>(snap, std::make_shared<SwayTreeReader>());
    case DesktopSession::Kind::kwin:
    case DesktopSession::Kind::gnomeShell:
    case DesktopSession::Kind::waylandUnsupported: return nullptr;
  }
  // Reached only by a value outside the enumeration. Without a `default` case, the compiler can
  // warn when a new kind is not handled above.
  return nullptr;
}

const char* DesktopBackend::qtPlatform(const DesktopSession& session) { return session.isWayland() ? "wayland" : "xcb"; }

DesktopServices DesktopBackend::x11Services() {
  DesktopServices services;
  services.session = {DesktopSession::Kind::x11, {}};
  fillX11Services(services);
  return services;
}

DesktopServices DesktopBackend::kwinServices() {
  DesktopServices services;
  // This session stands when the builder is called directly; through `forSession` the detected one
  // replaces it.
  services.session = {DesktopSession::Kind::kwin, "KDE Plasma"};
  fillKWinWindowEngineServices(services);
  fillKWinDesktopServices(services);
  return services;
}

DesktopServices DesktopBackend::gnomeShellServices() {
  DesktopServices services;
  services.session = {DesktopSession::Kind::gnomeShell, "GNOME"};
  fillGnomeShellWindowEngineServices(services);
  fillGnomeShellDesktopServices(services);
  return services;
}

DesktopServices DesktopBackend::swayServices() {
  DesktopServices services;
  services.session = {DesktopSession::Kind::sway, "sway"};
  // Both calls fill the same object, each its own share of the factories, so leaving one out would
  // leave its services unset.
  fillSwayWindowEngineServices(services);
  fillSwayDesktopServices(services);
  return services;
}

}  // namespace orvane
