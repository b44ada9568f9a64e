/*
 * Answers the agent's questions about windows and carries out its snap and minimise, through a
 * SwayTreeReader handed to each class. A query takes a fresh layout, picks the focused window or
 * the one under a point, and copies the needed fields out before that layout goes. A failed read
 * looks the same as no window: the answer is empty, or a blocked result for snap and minimise.
 * swayAppID gives lower-cased ids, while appID itself keeps the case sway reports.
 */
#include "OrvanePlatform/Sway/Windows/SwayAgentSeams.h"

#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {

std::optional<std::string> swayAppID(const SwayWindow& window) { return windowInfoOf(window).bundleID; }

std::optional<std::string> SwayFrontmost::frontmostBundleID() {
  // `focused` will point into `layout`, so this local has to live until the id is copied out.
  auto layout = tree_->layout();
  const SwayWindow* focused = layout ? layout->focusedWindow() : nullptr;
  return focused ? swayAppID(*focused) : std::nullopt;
}

std::optional<FocusedWindow> SwayFocusedWindowReader::focusedWindow() {
  auto layout = tree_->layout();
  const SwayWindow* focused = layout ? layout->focusedWindow() : nullptr;
  if (!focused) return std::nullopt;
  // Both app fields take appID as reported, not the lower-cased form swayAppID gives.
  return FocusedWindow{static_cast<std::uint64_t>(focused->conID), focused->appID, focused->appID};
}

std::optional<std::string> SwayWindowOwner::windowOwner(Point at) {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->windowAt(at) : nullptr;
  return window ? swayAppID(*window) : std::nullopt;
}

std::optional<TargetWindow> SwayTargetWindows::windowAt(Point at) {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->windowAt(at) : nullptr;
  if (!window) return std::nullopt;
  return TargetWindow{window->title, window->appID};
}

std::optional<TargetWindow> SwayTargetWindows::keyboardWindow() {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->focusedWindow() : nullptr;
  if (!window) return std::nullopt;
  return TargetWindow{window->title, window->appID};
}

std::optional<InputTarget> SwayInputTargets::ownerAt(Point at) {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->windowAt(at) : nullptr;
  if (!window) return std::nullopt;
  // A window without an app id still gives a target, with an empty id; only a missing window gives
  // nullopt.
  return InputTarget{swayAppID(*window).value_or(""), window->appID};
}

std::optional<InputTarget> SwayInputTargets::activeApp() {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->focusedWindow() : nullptr;
  if (!window) return std::nullopt;
  return InputTarget{swayAppID(*window).value_or(""), window->appID};
}

// A negative or NaN gap fails the comparison and becomes 0.
SwayWindowOps::SwayWindowOps(const SnapConfiguration& snap, std::shared_ptr<SwayTreeReader> tree)
    : gap_(snap.gap >= 0 ? snap.gap : 0), sideFraction_(snap.sideFraction), tree_(std::move(tree)) {}

ActionResult SwayWindowOps::snap(SnapZone zone) {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->focusedWindow() : nullptr;
  if (!window) return ActionResult::blocked("no frontmost window");
  if (!window->floating) return ActionResult::blocked("the frontmost window is tiled: sway places it");
  if (window->fullscreen) return ActionResult::blocked("the frontmost window is full screen");
  // Matched by name. parseSwayTree lists no workspace of the `__i3` output, so a window still in
  // the scratchpad ends in the blocked result below.
  const auto workspace = std::ranges::find_if(
      layout->workspaces, [&](const SwayWorkspace& w) { return w.name == window->workspace; });
  if (workspace == layout->workspaces.end()) return ActionResult::blocked("no display contains the frontmost window");

  // The zone is worked out in doubles; lround then gives sway whole numbers, halves going away
  // from zero: 640.5 is sent as 641.
  const Rect target = orvane::frame(zone, workspace->area, window->frame.size, gap_, sideFraction_);
  // sway places and sizes a floating container by its outer frame, title bar
  // included, as the zone is.
  const std::string command =
      fmt::format("[con_id={}] move absolute position {} {}; [con_id={}] resize set {} {}", window->conID,
                  std::lround(target.minX()), std::lround(target.minY()), window->conID, std::lround(target.width()),
                  std::lround(target.height()));
  const std::string label =
      zone == SnapZone::maximize ? std::string("maximized") : "snapped " + std::string(previewLabel(zone));
  if (auto ran = tree_->command(command); !ran) {
    return ActionResult{false, true, label + ": sway refused: " + ran.error().message};
  }
  return ActionResult{true, true, label + " frontmost window"};
}

ActionResult SwayWindowOps::minimize() {
  auto layout = tree_->layout();
  const SwayWindow* window = layout ? layout->focusedWindow() : nullptr;
  if (!window) return ActionResult::blocked("no frontmost window");
  // Kept by value, since each pass below looks the window up in a newly read tree.
  const std::int64_t conID = window->conID;
  if (auto ran = tree_->command(fmt::format("[con_id={}] move scratchpad", conID)); !ran) {
    return ActionResult{false, true, "minimize rejected: " + ran.error().message};
  }
  const auto deadline = std::chrono::steady_clock::now() + minimizeTimeout;
  for (;;) {
    // Reading comes before the deadline check, so there is at least one look. A failed read or a
    // vanished window counts as not yet moved and is looked for again until time is up.
    auto now = tree_->layout();
    const SwayWindow* moved = now ? now->window(conID) : nullptr;
    if (moved && moved->inScratchpad()) return ActionResult{true, true, "minimized frontmost window"};
    if (std::chrono::steady_clock::now() >= deadline) return ActionResult{false, true, "minimize rejected by window"};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvane
