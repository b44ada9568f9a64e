/*
 * Answers which permissions hold by probing the session afresh: the compositor's advertised
 * interfaces, sway's IPC and the sound server. current combines the probes into a set, and the
 * request methods only check again, since there is nothing to prompt for. No result is kept; the
 * two socket paths are the object's only state.
 */
#include "OrvanePlatform/Sway/Permissions/SwayPermissionChecker.h"

#include <set>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/X11/Permissions/SystemPermissionChecker.h"

namespace orvane {
namespace {

// What the compositor offers of the interfaces the features stand on.
struct Offered {
  bool virtualInput = false;
  bool screencopy = false;
};

Offered offered(const std::string& socket) {
  auto connection = WaylandConnection::open(socket);
  // An unreachable compositor offers nothing, so accessibility and screen recording both come out
  // as not granted.
  if (!connection) return {};
  const auto& c = **connection;
  return {c.offers("zwp_virtual_keyboard_manager_v1") && c.offers("zwlr_virtual_pointer_manager_v1"),
          c.offers("zwlr_screencopy_manager_v1")};
}

bool swayAnswers(const std::string& socket) {
  auto ipc = socket.empty() ? SwayIPC::connect() : SwayIPC::connect(socket);
  // A version reply is required, so a socket that accepts the connection but does not answer
  // fails.
  return ipc && (*ipc)->getVersion().has_value();
}

}  // namespace

SwayPermissionChecker::SwayPermissionChecker(std::string swaySocket, std::string waylandSocket)
    : swaySocket_(std::move(swaySocket)), waylandSocket_(std::move(waylandSocket)) {}

PermissionStatus SwayPermissionChecker::current() const {
  std::set<Permission> granted;
  const Offered what = offered(waylandSocket_);
  // Sway is asked only when the compositor offers both virtual devices.
  if (what.virtualInput && swayAnswers(swaySocket_)) granted.insert(Permission::accessibility);
  if (SystemPermissionChecker::soundServerReady({})) granted.insert(Permission::microphone);
  if (what.screencopy) granted.insert(Permission::screenRecording);
  return PermissionStatus(granted);
}

bool SwayPermissionChecker::requestAccessibility() { return current().isGranted(Permission::accessibility); }

bool SwayPermissionChecker::request(Permission permission, std::stop_token stop) {
  // The microphone is checked alone, with the caller's stop token; the other permissions go
  // through current, which takes no token.
  const bool granted = permission == Permission::microphone ? SystemPermissionChecker::soundServerReady(stop)
                                                            : current().isGranted(permission);
  Log::permissions().info("request({}) under sway: no prompt to show; granted={}", toString(permission), granted);
  return granted;
}

std::string SwayPermissionChecker::explanation(Permission permission) {
  switch (permission) {
    case Permission::accessibility:
      return "sway lets every application type, click and list windows: there is nothing to grant.";
    case Permission::screenRecording:
      return "sway lets every application read the screen: there is nothing to grant.";
    case Permission::microphone:
      return "The sound server decides: Orvane records from its input.";
  }
  // Reached only by a value outside the three named above.
  return {};
}

}  // namespace orvane
