#include "OrvanePlatform/X11/EwmhWindowEnumerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

std::shared_ptr<spdlog::logger> enumeratorLog() { return Log::category("windowsearch.enumerator"); }

// The window types EWMH defines. A client lists its types in order of
// preference and the first one a window manager knows applies; names we do
// not know are passed over the same way.
constexpr std::array<std::string_view, 14> knownTypes = {
    "_NET_WM_WINDOW_TYPE_NORMAL",     "_NET_WM_WINDOW_TYPE_DIALOG",        "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",    "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND",
};

bool isOrdinaryWindow(const std::optional<std::vector<std::string>>& types) {
  if (!types) return true;
  for (const auto& type : *types) {
    if (std::find(knownTypes.begin(), knownTypes.end(), type) == knownTypes.end()) continue;
    return type == "_NET_WM_WINDOW_TYPE_NORMAL" || type == "_NET_WM_WINDOW_TYPE_DIALOG";
  }
  return true;
}

}  // namespace

EwmhWindowEnumerator::EwmhWindowEnumerator(std::string displayName)
    : displayName_(std::move(displayName)), queue_(queueLabel) {}

std::vector<WindowInfo> EwmhWindowEnumerator::windows(std::stop_token /*stop*/) {
  std::vector<WindowInfo> result;
  queue_.sync([&] { result = snapshot(); });
  return result;
}

std::vector<WindowInfo> EwmhWindowEnumerator::snapshot() {
  if (!display_ || isDisplayDead(display_.get())) {
    display_.reset();
    if (auto opened = openDisplay(displayName_)) display_ = std::move(*opened);
  }
  auto clients = display_ ? readManagedClients(display_.get(), "_NET_CLIENT_LIST_STACKING") : std::nullopt;
  if (!clients) {
    enumeratorLog()->error("_NET_CLIENT_LIST_STACKING returned nil");
    return {};
  }
  std::vector<WindowInfo> result;
  result.reserve(clients->size());
  for (const auto& client : *clients) {
    if (auto info = windowInfo(client)) result.push_back(std::move(*info));
  }
  return result;
}

std::optional<WindowInfo> EwmhWindowEnumerator::windowInfo(const X11ClientProperties& client) {
  // The window id.
  if (client.window == 0) return std::nullopt;
  // Only ordinary application windows ("layer 0").
  if (!isOrdinaryWindow(client.windowTypes)) return std::nullopt;
  // A fully transparent window is not shown.
  if (client.opacity && *client.opacity == 0) return std::nullopt;
  // The outer frame, in root pixels.
  auto frame = outerFrame(client);
  if (!frame) return std::nullopt;

  WindowInfo info;
  info.windowID = client.window;
  info.pid = clientPid(client);
  info.appName = client.wmClassName.value_or("");
  info.title = clientTitle(client);
  info.frame = *frame;
  info.isOnScreen = client.viewable && !isIconified(client) && !isOnOtherDesktop(client);
  info.isMinimized = false;
  if (client.wmClassName) info.bundleID = appIDFromWMClass(*client.wmClassName);
  return info;
}

}  // namespace orvane
