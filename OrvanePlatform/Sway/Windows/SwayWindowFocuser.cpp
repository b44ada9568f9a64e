/*
 * Raises a window in sway and waits until the raise has shown up in the tree. raise() reads a
 * fresh layout, lets resolve() turn the record into a con id, sends one command, then polls the
 * tree until that id has the focus or focusTimeout runs out.
 */
#include "OrvanePlatform/Sway/Windows/SwayWindowFocuser.h"

#include <fmt/format.h>

#include <thread>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("windowsearch.focuser");
  return *logger;
}

}  // namespace

SwayWindowFocuser::SwayWindowFocuser(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}

// An id match is taken before titles are compared, so a window that changed its title is still
// found. A record without a title gets no fallback by process.
std::optional<std::int64_t> SwayWindowFocuser::resolve(const WindowInfo& window, const SwayLayout& layout) {
  if (layout.window(window.windowID)) return window.windowID;
  std::optional<std::int64_t> found;
  for (const SwayWindow& w : layout.windows) {
    if (w.pid != window.pid || !window.title || w.title != *window.title) continue;
    if (found) return std::nullopt;  // two alike: neither is surely the one
    found = w.conID;
  }
  return found;
}

bool SwayWindowFocuser::raise(const WindowInfo& window) {
  auto layout = tree_->layout();
  if (!layout) {
    log().error("raise: {}", layout.error().message);
    return false;
  }
  const auto conID = resolve(window, *layout);
  if (!conID) return false;
  // Looked up in the same layout resolve() has just searched, so the id still has its window
  // there.
  const SwayWindow* target = layout->window(*conID);
  // A scratchpad window is shown first; `scratchpad show` also focuses it.
  const std::string command = target->inScratchpad() ? fmt::format("[con_id={}] scratchpad show", *conID)
                                                     : fmt::format("[con_id={}] focus", *conID);
  if (auto ran = tree_->command(command); !ran) {
    log().warn("raise: sway refused \"{}\": {}", command, ran.error().message);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + focusTimeout;
  for (;;) {
    auto now = tree_->layout();
    // A failed read does not end the wait; the next pass reads again until the deadline.
    if (now) {
      const SwayWindow* focused = now->focusedWindow();
      if (focused && focused->conID == *conID) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvane
