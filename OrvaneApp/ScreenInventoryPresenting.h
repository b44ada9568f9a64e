#pragma once

#include <functional>
#include <string>

#include "OrvaneKit/Grounding/ScreenInventoryCommand.h"
#include "OrvaneKit/Grounding/ScreenInventoryProgress.h"
#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane {

// The "Screen Inventory" panel as the coordinator drives it. Created with no
// window shown. Main thread only.
class ScreenInventoryPanelPresenting {
public:
  virtual ~ScreenInventoryPanelPresenting() = default;
  ScreenInventoryPanelPresenting() = default;
  ScreenInventoryPanelPresenting(const ScreenInventoryPanelPresenting&) = delete;
  ScreenInventoryPanelPresenting& operator=(const ScreenInventoryPanelPresenting&) = delete;

  // Called on the main thread; each may be empty.
  std::function<void()> onRefresh;
  std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)> onCommand;
  std::function<void()> onClose;

  // Clears the shown snapshot and progress, shows the loading state with
  // `status` and a "Starting." step, and brings the panel forward.
  virtual void showLoading(const std::string& status) = 0;
  // Shows one progress step.
  virtual void showProgress(const ScreenInventoryProgress& progress) = 0;
  // Sets the status line and the loading flag (not loading also clears the
  // progress) and brings the panel forward.
  virtual void setStatus(const std::string& status, bool loading) = 0;
  // Shows a finished snapshot and leaves the loading state.
  virtual void show(const ScreenInventorySnapshot& snapshot) = 0;
  // Orders the panel's window out.
  virtual void hide() = 0;
};

// The click-through overlay of numbered boxes. Created hidden. Main thread only.
class ScreenInventoryOverlayPresenting {
public:
  virtual ~ScreenInventoryOverlayPresenting() = default;
  ScreenInventoryOverlayPresenting() = default;
  ScreenInventoryOverlayPresenting(const ScreenInventoryOverlayPresenting&) = delete;
  ScreenInventoryOverlayPresenting& operator=(const ScreenInventoryOverlayPresenting&) = delete;

  // Draws the snapshot's boxes and hides them again after `seconds`.
  virtual void show(const ScreenInventorySnapshot& snapshot, double seconds) = 0;
  // Hides at once.
  virtual void hide() = 0;
};

}  // namespace orvane
