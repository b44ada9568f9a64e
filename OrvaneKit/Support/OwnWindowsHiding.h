#pragma once

namespace orvane {

// Takes this process's own windows (panels, overlays, the indicator) off the
// screen for the length of a capture, so no pixel of ours reaches OCR, a
// thumbnail or a model, and a window under one of ours is read whole.
class OwnWindowsHiding {
public:
  OwnWindowsHiding() = default;
  OwnWindowsHiding(const OwnWindowsHiding&) = delete;
  OwnWindowsHiding& operator=(const OwnWindowsHiding&) = delete;
  virtual ~OwnWindowsHiding() = default;

  // Hides every shown window of ours and returns once the server has taken
  // them off and the windows they covered have drawn themselves again (or a
  // short deadline passed). Calls nest: only the outermost one hides. Does
  // nothing without a display. Blocks; any thread.
  virtual void hide() = 0;
  // Shows again what the matching outermost hide() hid. Any thread.
  virtual void show() = 0;
};

// hide() for the life of the object, show() at its end; nothing for a null hider.
class OwnWindowsHidden {
public:
  explicit OwnWindowsHidden(OwnWindowsHiding* hider) : hider_(hider) {
    if (hider_) hider_->hide();
  }
  ~OwnWindowsHidden() {
    if (hider_) hider_->show();
  }
  OwnWindowsHidden(const OwnWindowsHidden&) = delete;
  OwnWindowsHidden& operator=(const OwnWindowsHidden&) = delete;

private:
  OwnWindowsHiding* hider_;
};

}  // namespace orvane
