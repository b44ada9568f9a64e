#pragma once

#include <memory>

#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"

namespace orvane {

// The window list of a sway session: every client of the layout tree, native
// and XWayland alike, with the records windowInfoOf makes (a window on a
// workspace not shown is off screen; one in the scratchpad minimised).
class SwayWindowEnumerator final : public WindowEnumerating {
 public:
  explicit SwayWindowEnumerator(std::shared_ptr<SwayTreeReader> tree);

  // In the tree's order; [] with one error line when sway cannot be asked.
  // Any thread; blocks.
  std::vector<WindowInfo> windows(std::stop_token stop = {}) override;

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

}  // namespace orvane
