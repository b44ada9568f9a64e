#include <chrono>
#include <mutex>
#include <optional>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinFakeInputPoster.h"
#include "OrvanePlatform/KWin/KWinGlobalShortcuts.h"
#include "OrvanePlatform/KWin/KWinKeyStateTapSource.h"
#include "OrvanePlatform/KWin/KWinScreenShot.h"
#include "OrvanePlatform/KWin/KWinSnapPreview.h"
#include "OrvanePlatform/KWin/KWinWindowController.h"
#include "OrvanePlatform/KWin/KWinWindowList.h"
#include "OrvanePlatform/Wayland/DataControl/DataControlPasteboard.h"
#include "OrvanePlatform/Wayland/WaylandKeymapModifiers.h"
#include "OrvanePlatform/X11/Input/XTestActionExecutor.h"

namespace orvane {
namespace {

// The seat keymap's modifiers, asked again at most every two seconds: each
// reading is a connection of its own and a keymap compiled.
struct KeymapModifiersCache {
  std::mutex lock;
  std::chrono::steady_clock::time_point readAt;
  std::optional<Modifier> modifiers;
  bool read = false;

  std::optional<Modifier> get() {
    std::lock_guard hold(lock);
    const auto now = std::chrono::steady_clock::now();
    if (!read || now - readAt >= std::chrono::seconds(2)) {
      modifiers = seatKeymapModifiers();
      readAt = now;
      read = true;
    }
    return modifiers;
  }
};

}  // namespace

// The window engine under KWin: the chords from the key-state global, the
// pointer, the windows and the work areas from the bridge script, the
// preview on a layer-shell surface. The bridge is the process's one script
// in KWin, made when a service first needs it.
void fillKWinWindowEngineServices(DesktopServices& services) {
  services.makeEventTap = [](EventKinds kinds) -> std::shared_ptr<EventTapping> {
    return std::make_shared<KWinKeyStateTapSource>(kinds, KWinBridge::shared());
  };
  services.makeWindowController = [] { return std::make_shared<KWinWindowController>(KWinBridge::shared()); };
  services.currentScreens = [] {
    auto bridge = KWinBridge::shared();
    return bridge ? bridge->screens() : ScreenSnapshot::empty();
  };
  // The chords need both: the key-state global at version 5 (KWin 6), read
  // once (a compositor's globals stay), and the script running.
  services.inputAccessGranted = [] {
    static const bool keyStates = kwinKeyStateOffered();
    auto bridge = KWinBridge::shared();
    return keyStates && bridge && bridge->scriptRunning();
  };
  services.showSnapPreview = [preview = std::make_shared<KWinSnapPreview>()](std::optional<Rect> frame) {
    preview->show(frame);
  };
  services.keymapModifiers = [cache = std::make_shared<KeymapModifiersCache>()] { return cache->get(); };
}

// What else KWin lets Orvane reach: the windows listed and raised through the
// bridge script, their pixels through KWin's ScreenShot2, the clipboard
// through data control, keys and the pointer through KWin's fake input (both
// granted to the installed binary by its desktop file), the hot keys with a
// key through KGlobalAccel. A window KWin gives
// no image of stays searchable by its title. The agent's observations of the
// screens are not reached yet, so the agent stays off.
void fillKWinDesktopServices(DesktopServices& services) {
  // The hot-key consumers (keys, not the pointer) get their hot keys from
  // KGlobalAccel; the window engine keeps its key-state tap.
  services.makeEventTap = [engineTap = services.makeEventTap](EventKinds kinds) -> std::shared_ptr<EventTapping> {
    if (kinds.contains(EventKinds::keys) && !kinds.contains(EventKinds::mouse)) {
      return std::make_shared<KWinGlobalShortcutTapSource>();
    }
    return engineTap ? engineTap(kinds) : nullptr;
  };
  services.makeWindowEnumerator = [] { return std::make_shared<KWinWindowEnumerator>(KWinBridge::shared()); };
  services.makeWindowCapturer = [](double) {
    return std::make_shared<KWinWindowCapturer>(KWinBridge::shared(), std::make_shared<KWinScreenShot>());
  };
  services.makeWindowFocuser = [] { return std::make_shared<KWinWindowFocuser>(KWinBridge::shared()); };
  // Data control needs no focus and no window of ours.
  services.makePasteboard = [](Executor&) { return std::make_shared<DataControlPasteboard>(); };

  // Dictation's paste and typing share one fake device; the agent has its own.
  auto dictationPoster = std::make_shared<KWinFakeInputPoster>();
  services.makePastePoster = [dictationPoster] { return std::make_shared<SeatKeymapPastePoster>(dictationPoster); };
  services.makeKeystrokeTyper = [dictationPoster] { return std::make_shared<KWinFakeInputTextTyper>(dictationPoster); };
  services.makeFocusedWindowReader = [] { return std::make_shared<KWinFocusedWindowReader>(KWinBridge::shared()); };
  services.makeActionExecutor = [](const SnapConfiguration&, DesktopServices::DenylistProvider denylist) {
    auto bridge = KWinBridge::shared();
    XTestActionExecutor::Parts parts;
    parts.poster = std::make_shared<KWinFakeInputPoster>();
    parts.targets = std::make_shared<KWinInputTargets>(bridge);
    parts.raiser = std::make_shared<KWinWindowFocuser>(bridge);
    parts.denylist = std::move(denylist);
    auto executor = std::make_shared<XTestActionExecutor>(std::move(parts));
    return DesktopServices::ActionExecutorParts{
        executor, [executor](std::shared_ptr<InputAuditLog> log) { executor->setAuditLog(std::move(log)); }};
  };
}

}  // namespace orvane
