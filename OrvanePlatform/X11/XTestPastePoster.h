#pragma once

#include <mutex>

#include "OrvaneKit/STT/Pasteboard.h"

struct _XDisplay;

namespace orvane {

// Posts Ctrl+V through XTest on a display connection of its own (opened on
// first use from DISPLAY). Control is the only modifier that goes out: any
// other modifier key the server reports as down is released first, so the
// paste is not read as Ctrl+Shift+V or Ctrl+Alt+V while the user still holds
// the hot key's modifiers.
class XTestPastePoster final : public PasteKeystrokePosting {
public:
  XTestPastePoster() = default;
  ~XTestPastePoster() override;

  // False without a display, without XTest, or when a call fails.
  bool postPaste() override;

private:
  bool connect();

  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
  bool hasXTest_ = false;
};

}  // namespace orvane
