/*
 * Lets the window engine grab the window under the pointer and move it through the KWin bridge.
 * windowUnderCursor() picks the window from the last reported layout, takes it out of its
 * maximised state if need be, and returns a grab object whose commits become frame commands.
 */
#include "OrvanePlatform/KWin/KWinWindowController.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "OrvaneKit/Accessibility/WindowCommitting.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/KWin/KWinBridge.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// One grabbed window: its frame at the grab and the frames sent to it.
class KWinGrabbedWindow final : public WindowCommitting {
 public:
  KWinGrabbedWindow(std::shared_ptr<KWinBridge> bridge, std::string id, Rect frame)
      : bridge_(std::move(bridge)), id_(std::move(id)), frame_(frame) {}

  Rect startFrame() const override { return frame_; }

  // True means the command was posted, not that KWin has applied it. With the script stopped each
  // commit fails, but only the first one logs.
  bool commit(const FramePlan& plan) override {
    if (!bridge_->scriptRunning()) {
      if (!refused_) Log::engine().warn("kwin: window {} refused a frame: the bridge script is not running", id_);
      refused_ = true;
      return false;
    }
    bridge_->post(kwinFrameCommand(id_, plan.frame, plan.moveOnly));
    return true;
  }

 private:
  std::shared_ptr<KWinBridge> bridge_;
  std::string id_;
  Rect frame_;
  bool refused_ = false;
};

}  // namespace

// Places the restored frame so the pointer keeps its share of the width. From a 1920x1080 window
// at 0,0 restored to 800x600, a pointer at (960, 20) gives x = 960 - 0.5 * 800 = 560 and y = 20 -
// 20 = 0. At y = 810, beyond the restored height, the share is used instead: 0.75 * 600 = 450, so
// y = 360.
Rect kwinRestoredUnderPointer(const Rect& maximized, const Size& restored, Point pointer) {
  const double fractionX =
      maximized.width() > 0 ? std::clamp((pointer.x - maximized.minX()) / maximized.width(), 0.0, 1.0) : 0.5;
  const double below = pointer.y - maximized.minY();
  const double offsetY = below >= 0 && below < restored.height
                             ? below
                             : (maximized.height() > 0 ? std::clamp(below / maximized.height(), 0.0, 1.0) * restored.height
                                                       : 0);
  return Rect(std::round(pointer.x - fractionX * restored.width), std::round(pointer.y - offsetY), restored.width,
              restored.height);
}

KWinWindowController::KWinWindowController(std::shared_ptr<KWinBridge> bridge) : bridge_(std::move(bridge)) {}

KWinWindowController::~KWinWindowController() = default;

std::shared_ptr<WindowCommitting> KWinWindowController::windowUnderCursor(Point point) {
  if (!bridge_ || !bridge_->scriptRunning()) return nullptr;
  const KWinLayout layout = bridge_->layout();
  const KWinWindow* found = layout.windowAt(point);
  if (!found) return nullptr;
  // Copied, because the bridge's layout moves on while the restore is awaited.
  const KWinWindow window = *found;
  if (window.fullScreen) {
    Log::engine().debug("kwin: the window under the pointer is full-screen; left alone");
    return nullptr;
  }
  if (!window.moveable) {
    Log::engine().debug("kwin: KWin keeps the window under the pointer in place; left alone");
    return nullptr;
  }
  Rect frame = window.frame;
  if (window.maximized) {
    // KWin ignores moves of a maximised window's frame only in part (it
    // stays maximised), so it is restored first, as KWin's own drag does.
    bridge_->post(kwinRestoreCommand(window.id));
    // Waits for the flag and the frame both, as the old frame with the flag cleared would give the
    // wrong size. A window that vanished ends the wait too.
    const bool restored = bridge_->waitFor(
        [&](const KWinLayout& now) {
          const KWinWindow* w = now.window(window.id);
          return !w || (!w->maximized && w->frame != window.frame);
        },
        500ms);
    const KWinLayout now = bridge_->layout();
    const KWinWindow* after = now.window(window.id);
    if (!after) return nullptr;
    if (!restored) Log::engine().warn("kwin: window {} did not leave its maximised state", window.id);
    // After a timeout this goes on with whatever size is reported now.
    frame = kwinRestoredUnderPointer(window.frame, after->frame.size, point);
    bridge_->post(kwinFrameCommand(window.id, frame, false));
  }
  // For a restored window the grab starts from the frame just sent, not from a reported one.
  return std::make_shared<KWinGrabbedWindow>(bridge_, window.id, frame);
}

}  // namespace orvane
