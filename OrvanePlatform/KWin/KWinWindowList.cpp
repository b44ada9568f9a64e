/*
 * Turns the bridge's latest layout into window lists, input targets and the focused window, and
 * activates a chosen window by posting a command. Every query first checks that the script is
 * running, then works on one layout taken at that moment, and nothing is kept between calls.
 * Lists, focusing and the focused-window reader share the same hashed number, so a number from one
 * can be matched in another.
 */
#include "OrvanePlatform/KWin/KWinWindowList.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinLayout.h"

namespace orvane {

std::uint32_t kwinWindowNumber(const std::string& id) {
  // FNV-1a; 0 stays free for "no window".
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : id) {
    // Taken as unsigned, a byte of 0x80 or above changes only the low eight bits; a sign-extended
    // one would flip the upper bits too.
    hash ^= c;
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

std::vector<WindowInfo> kwinWindowInfos(const KWinLayout& layout) {
  std::vector<WindowInfo> infos;
  for (const KWinWindow& window : layout.windows) {
    if (!window.normal && !window.dialog) continue;
    WindowInfo info;
    info.windowID = kwinWindowNumber(window.id);
    info.pid = static_cast<std::int32_t>(window.pid);
    // Without a resource class the bundle id stays unset, while the app name becomes an empty
    // string.
    if (!window.resourceClass.empty()) info.bundleID = window.resourceClass;
    info.appName = window.resourceClass;
    info.title = window.caption;
    info.frame = window.frame;
    info.isMinimized = window.minimized;
    info.isOnScreen = window.onCurrentDesktop && !window.minimized;
    infos.push_back(std::move(info));
  }
  return infos;
}

std::vector<WindowInfo> KWinWindowEnumerator::windows(std::stop_token) {
  if (!bridge_ || !bridge_->scriptRunning()) return {};
  return kwinWindowInfos(bridge_->layout());
}

bool KWinWindowFocuser::raise(const WindowInfo& window) {
  if (!bridge_ || !bridge_->scriptRunning()) return false;
  const KWinLayout layout = bridge_->layout();
  const KWinWindow* target = nullptr;
  for (const KWinWindow& candidate : layout.windows) {
    // The scan runs on after a hit, so if two ids share a number the later one in the layout wins.
    if (kwinWindowNumber(candidate.id) == window.windowID) target = &candidate;
  }
  // A window listed before KWin restarted has a new id now: its title and
  // process still find it.
  for (const KWinWindow& candidate : layout.windows) {
    if (target) break;
    // The title must match exactly; a pid of 0 matches any process. Here the first match wins.
    if (window.title && candidate.caption == *window.title && (window.pid == 0 || candidate.pid == window.pid)) {
      target = &candidate;
    }
  }
  if (!target) return false;
  const std::string id = target->id;
  bridge_->post(kwinActivateCommand(id));
  // Posting alone is not success: false comes back if the window is not reported active within a
  // second.
  return bridge_->waitFor([&](const KWinLayout& now) { return now.active == id; }, std::chrono::seconds(1));
}

namespace {

std::optional<InputTarget> targetOf(const KWinWindow* window) {
  if (!window) return std::nullopt;
  InputTarget target;
  target.appID = window->resourceClass;
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::ranges::transform(target.appID, target.appID.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  target.name = window->resourceClass;
  return target;
}

}  // namespace

std::optional<InputTarget> KWinInputTargets::ownerAt(Point at) {
  if (!bridge_ || !bridge_->scriptRunning()) return std::nullopt;
  const KWinLayout layout = bridge_->layout();
  // The pointer leads into the local layout; targetOf copies its strings before that layout goes
  // away.
  return targetOf(layout.windowAt(at));
}

std::optional<InputTarget> KWinInputTargets::activeApp() {
  if (!bridge_ || !bridge_->scriptRunning()) return std::nullopt;
  const KWinLayout layout = bridge_->layout();
  return targetOf(layout.active.empty() ? nullptr : layout.window(layout.active));
}

std::optional<FocusedWindow> KWinFocusedWindowReader::focusedWindow() {
  if (!bridge_ || !bridge_->scriptRunning()) return std::nullopt;
  const KWinLayout layout = bridge_->layout();
  const KWinWindow* active = layout.active.empty() ? nullptr : layout.window(layout.active);
  if (!active) return std::nullopt;
  return FocusedWindow{kwinWindowNumber(active->id), active->resourceClass, active->resourceClass};
}

}  // namespace orvane
