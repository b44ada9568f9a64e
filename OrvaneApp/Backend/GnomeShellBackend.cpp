#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "OrvaneApp/Backend/BackendParts.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "OrvanePlatform/GnomeShell/GnomeShellDictation.h"
#include "OrvanePlatform/GnomeShell/GnomeShellEventTapSource.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindowController.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindows.h"
#include "OrvanePlatform/Wayland/WaylandKeymapModifiers.h"

namespace orvane {
namespace {

// The process's connection for the screens and the snap preview, made when
// first needed and again after the bus went away.
struct ShellConnection {
  std::mutex lock;
  std::shared_ptr<GnomeShellClient> client;

  std::shared_ptr<GnomeShellClient> get() {
    std::lock_guard hold(lock);
    if (!client) {
      auto connected = GnomeShellClient::connect();
      if (!connected) {
        Log::engine().warn("GNOME Shell: {}", connected.error().message);
        return nullptr;
      }
      client = std::move(*connected);
    }
    return client;
  }
  void lost(const GnomeShellError& error) {
    if (error.code != GnomeShellError::Code::noBus) return;
    std::lock_guard hold(lock);
    client.reset();
  }
};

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

// The window engine under GNOME, all through Orvane's Shell extension: the
// chords from its poll of the seat, the windows it moves, the monitors' work
// areas, and the snap preview as a Shell actor above every window.
void fillGnomeShellWindowEngineServices(DesktopServices& services) {
  auto shell = std::make_shared<ShellConnection>();
  services.makeEventTap = [](EventKinds kinds) -> std::shared_ptr<EventTapping> {
    return std::make_shared<GnomeShellEventTapSource>(kinds);
  };
  services.makeWindowController = [] { return std::make_shared<GnomeShellWindowController>(); };
  services.currentScreens = [shell] {
    auto client = shell->get();
    if (!client) return ScreenSnapshot::empty();
    auto monitors = client->monitors();
    if (!monitors) {
      Log::engine().warn("GNOME Shell: the monitors cannot be read ({})", monitors.error().message);
      shell->lost(monitors.error());
      return ScreenSnapshot::empty();
    }
    return gnomeShellScreenSnapshot(*monitors);
  };
  services.inputAccessGranted = [shell] {
    auto client = shell->get();
    return client && client->status().has_value();
  };
  services.showSnapPreview = [shell](std::optional<Rect> frame) {
    if (auto client = shell->get()) client->showPreview(frame);
  };
  // The seat keyboard's keymap, as Mutter hands it to every client.
  services.keymapModifiers = [cache = std::make_shared<KeymapModifiersCache>()] { return cache->get(); };
}

// Dictation under GNOME, through the extension too: the clipboard through
// its St.Clipboard, the paste chord (Ctrl+Shift+V into a terminal) and typed
// text through its virtual keyboard by keysym, the focused window from its
// list for the terminal's chord. They share one connection.
void fillGnomeShellDesktopServices(DesktopServices& services) {
  auto shell = std::make_shared<ShellConnection>();
  const GnomeShellClientSource client = [shell] { return shell->get(); };
  services.makePasteboard = [client](Executor&) { return std::make_shared<GnomeShellPasteboard>(client); };
  services.makePastePoster = [client] { return std::make_shared<GnomeShellPastePoster>(client); };
  services.makeKeystrokeTyper = [client] { return std::make_shared<GnomeShellTextTyper>(client); };
  services.makeFocusedWindowReader = [client] { return std::make_shared<GnomeShellFocusedWindowReader>(client); };
}

}  // namespace orvane
