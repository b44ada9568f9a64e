#pragma once

#include <memory>

#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

class KWinBridge;
struct KWinWindow;

// The window engine's windows under KWin: the one under the pointer from the
// bridge script's reports, moved and sized by setting its frameGeometry
// through the script. Frames committed while one is on its way replace each
// other (the bridge's mailbox keeps the newest), so a drag step costs one
// round trip. Full-screen windows and those KWin keeps in place are left
// alone; a maximised one is restored first and put under the pointer, as
// KWin's own drag of a maximised window does.
class KWinWindowController final : public WindowControlling {
 public:
  explicit KWinWindowController(std::shared_ptr<KWinBridge> bridge);
  ~KWinWindowController() override;

  std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override;

 private:
  std::shared_ptr<KWinBridge> bridge_;
};

// Where a window restored from `maximized` to `restored`'s size goes so the
// pointer keeps its place on it: at the same fraction of its width, and as
// far below its top as the pointer was where that still fits (else at the
// same fraction of its height).
Rect kwinRestoredUnderPointer(const Rect& maximized, const Size& restored, Point pointer);

}  // namespace orvane
