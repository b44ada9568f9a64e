#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvanePlatform/Input/InputTargetNaming.h"

namespace orvane {

class KWinBridge;
struct KWinLayout;

// The number a KWin window goes by in window lists: KWin names windows by
// UUID, lists by 32-bit ids. Stable for as long as the window lives.
std::uint32_t kwinWindowNumber(const std::string& id);

// The application windows of a layout as window lists give them, bottom to
// top: the resource class as app and bundle id, the caption as title; on
// screen when on the current desktop and not minimised.
std::vector<WindowInfo> kwinWindowInfos(const KWinLayout& layout);

// The desktop's windows under KWin, from the bridge script's reports.
class KWinWindowEnumerator final : public WindowEnumerating {
 public:
  explicit KWinWindowEnumerator(std::shared_ptr<KWinBridge> bridge) : bridge_(std::move(bridge)) {}
  std::vector<WindowInfo> windows(std::stop_token stop) override;

 private:
  std::shared_ptr<KWinBridge> bridge_;
};

// Raises and focuses a window through the script (workspace.activeWindow),
// found by its number, else by its title and process, and waits until KWin
// reports it active.
class KWinWindowFocuser final : public WindowFocusing {
 public:
  explicit KWinWindowFocuser(std::shared_ptr<KWinBridge> bridge) : bridge_(std::move(bridge)) {}
  bool raise(const WindowInfo& window) override;

 private:
  std::shared_ptr<KWinBridge> bridge_;
};

// The application input would land in under KWin, from the script's
// reports: the topmost window at a point (as the chords find it), and the
// active window. The application id is the resource class, lower-cased.
class KWinInputTargets final : public InputTargetNaming {
 public:
  explicit KWinInputTargets(std::shared_ptr<KWinBridge> bridge) : bridge_(std::move(bridge)) {}
  std::optional<InputTarget> ownerAt(Point at) override;
  std::optional<InputTarget> activeApp() override;

 private:
  std::shared_ptr<KWinBridge> bridge_;
};

// The active window for dictation (a terminal gets its own paste chord):
// its number and its resource class as both class and instance.
class KWinFocusedWindowReader final : public FocusedWindowReading {
 public:
  explicit KWinFocusedWindowReader(std::shared_ptr<KWinBridge> bridge) : bridge_(std::move(bridge)) {}
  std::optional<FocusedWindow> focusedWindow() override;

 private:
  std::shared_ptr<KWinBridge> bridge_;
};

}  // namespace orvane
