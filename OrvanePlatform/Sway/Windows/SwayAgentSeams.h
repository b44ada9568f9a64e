#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/Agent/FrontmostAppProviding.h"
#include "OrvaneKit/Agent/TargetWindowNaming.h"
#include "OrvaneKit/Agent/WindowOwnerProviding.h"
#include "OrvaneKit/Geometry/SnapConfiguration.h"
#include "OrvanePlatform/Input/FrontmostWindowOperating.h"
#include "OrvanePlatform/Input/InputTargetNaming.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"

namespace orvane {

// What the agent asks of the windows, answered from sway's layout tree: the
// focused window is the frontmost, the window under a point is the topmost
// visible one there (floating above tiled). Application ids are the
// lower-cased app id (XWayland: WM_CLASS class), as denylists hold them.
// Each call reads the tree afresh; any thread.

class SwayFrontmost final : public FrontmostAppProviding {
 public:
  explicit SwayFrontmost(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}
  std::optional<std::string> frontmostBundleID() override;

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

// The focused window as dictation's insertion needs it: sway's app id (an
// XWayland client's class) stands for both parts of WM_CLASS.
class SwayFocusedWindowReader final : public FocusedWindowReading {
 public:
  explicit SwayFocusedWindowReader(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}
  std::optional<FocusedWindow> focusedWindow() override;

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

class SwayWindowOwner final : public WindowOwnerProviding {
 public:
  explicit SwayWindowOwner(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}
  std::optional<std::string> windowOwner(Point at) override;

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

class SwayTargetWindows final : public TargetWindowNaming {
 public:
  explicit SwayTargetWindows(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}
  std::optional<TargetWindow> windowAt(Point at) override;
  std::optional<TargetWindow> keyboardWindow() override;

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

class SwayInputTargets final : public InputTargetNaming {
 public:
  explicit SwayInputTargets(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}
  std::optional<InputTarget> ownerAt(Point at) override;
  std::optional<InputTarget> activeApp() override;

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

// The agent's snap and minimise of the focused window through IPC: a
// floating window is moved and sized into the zone of its workspace's area
// (bars excluded); a tiled one is sway's to place and is left alone; a
// window is minimised into the scratchpad.
class SwayWindowOps final : public FrontmostWindowOperating {
 public:
  // How long sway has to show the window in the scratchpad.
  static constexpr std::chrono::milliseconds minimizeTimeout{250};

  SwayWindowOps(const SnapConfiguration& snap, std::shared_ptr<SwayTreeReader> tree);
  ActionResult snap(SnapZone zone) override;
  ActionResult minimize() override;

 private:
  double gap_;
  SideFraction sideFraction_;
  std::shared_ptr<SwayTreeReader> tree_;
};

// The application id of a window as denylists hold it; nothing without one.
std::optional<std::string> swayAppID(const SwayWindow& window);

}  // namespace orvane
