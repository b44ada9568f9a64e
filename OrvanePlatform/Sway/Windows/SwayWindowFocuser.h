#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvanePlatform/Sway/Windows/SwayTreeReader.h"

namespace orvane {

// Brings a listed window forward through sway: `[con_id=N] focus`, which
// switches to the window's workspace (a window in the scratchpad is shown
// from it first). The raise counts only once the tree says the window has
// the focus.
class SwayWindowFocuser final : public WindowFocusing {
 public:
  // How long sway has to report the window focused.
  static constexpr std::chrono::milliseconds focusTimeout{250};

  explicit SwayWindowFocuser(std::shared_ptr<SwayTreeReader> tree);

  // False when the window is gone, sway refused, or the focus did not
  // arrive in time. Blocks; any thread.
  bool raise(const WindowInfo& window) override;

  // The window to raise: the record's con id while the tree holds it; else
  // the only window of the same process with the same title.
  static std::optional<std::int64_t> resolve(const WindowInfo& window, const SwayLayout& layout);

 private:
  std::shared_ptr<SwayTreeReader> tree_;
};

}  // namespace orvane
