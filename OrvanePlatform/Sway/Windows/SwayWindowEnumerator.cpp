/*
 * Lists the session's windows by converting each one of a fresh layout with windowInfoOf, keeping
 * the tree's order.
 */
#include "OrvanePlatform/Sway/Windows/SwayWindowEnumerator.h"

#include "OrvaneKit/Support/Log.h"

namespace orvane {

SwayWindowEnumerator::SwayWindowEnumerator(std::shared_ptr<SwayTreeReader> tree) : tree_(std::move(tree)) {}

std::vector<WindowInfo> SwayWindowEnumerator::windows(std::stop_token) {
  auto layout = tree_->layout();
  // An empty result can also mean that no window is open; only the log line tells a failed read
  // apart.
  if (!layout) {
    Log::category("windowsearch.enumerator")->error("window list unavailable: {}", layout.error().message);
    return {};
  }
  std::vector<WindowInfo> out;
  out.reserve(layout->windows.size());
  for (const SwayWindow& window : layout->windows) out.push_back(windowInfoOf(window));
  return out;
}

}  // namespace orvane
