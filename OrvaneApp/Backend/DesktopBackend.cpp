#include "OrvaneApp/Backend/DesktopBackend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/AgentInput/EwmhWindowOps.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/SwayWindows/SwayAgentSeams.h"
#include "OrvanePlatform/SwayWindows/SwayTreeReader.h"

namespace orvane {
namespace {

// WAYLAND_DISPLAY is a name under XDG_RUNTIME_DIR or an absolute path.
bool waylandSocketAlive(const std::string& name) {
  std::string path = name;
  if (!name.starts_with('/')) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool alive = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return alive;
}

bool swayAnswers(const std::string& socket) {
  auto ipc = SwayIPC::connect(socket);
  return ipc && (*ipc)->getVersion().has_value();
}

}  // namespace

DesktopSession DesktopBackend::detect(const EnvironmentLookup& environment) {
  return detectDesktopSession(environment, DesktopSessionProbes{waylandSocketAlive, swayAnswers});
}

DesktopServices DesktopBackend::forSession(const DesktopSession& session) {
  DesktopServices services;
  switch (session.kind) {
    case DesktopSession::Kind::x11: services = x11Services(); break;
    case DesktopSession::Kind::sway: services = swayServices(); break;
    case DesktopSession::Kind::waylandUnsupported: services = unsupportedWaylandServices(); break;
  }
  services.session = session;
  return services;
}

const DesktopServices& DesktopBackend::current() {
  static const DesktopServices services = [] {
    DesktopServices chosen = forSession(detect());
    const DesktopSession& session = chosen.session;
    Log::app().info("desktop session: {}{}", desktopSessionKindName(session.kind),
                    session.compositor.empty() ? "" : " (" + session.compositor + ")");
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

std::shared_ptr<FrontmostWindowOperating> DesktopBackend::windowOperations(const DesktopSession& session,
                                                                           const SnapConfiguration& snap) {
  switch (session.kind) {
    case DesktopSession::Kind::x11: return std::make_shared<EwmhWindowOps>(snap);
    case DesktopSession::Kind::sway: return std::make_shared<SwayWindowOps>(snap, std::make_shared<SwayTreeReader>());
    case DesktopSession::Kind::waylandUnsupported: return nullptr;
  }
  return nullptr;
}

const char* DesktopBackend::qtPlatform(const DesktopSession& session) { return session.isWayland() ? "wayland" : "xcb"; }

DesktopServices DesktopBackend::x11Services() {
  DesktopServices services;
  services.session = {DesktopSession::Kind::x11, {}};
  fillX11Services(services);
  return services;
}

DesktopServices DesktopBackend::swayServices() {
  DesktopServices services;
  services.session = {DesktopSession::Kind::sway, "sway"};
  fillSwayWindowEngineServices(services);
  fillSwayDesktopServices(services);
  return services;
}

}  // namespace orvane
