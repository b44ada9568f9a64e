#pragma once

#include <mutex>

#include "OrvaneKit/STT/Pasteboard.h"

struct _XDisplay;

namespace orvane {

// Posts the paste chord through XTest on a display connection of its own
// (opened on first use from DISPLAY). The V key is the key that types "v" in
// the keyboard layout in use (on Dvorak not the key a US keyboard labels V);
// the layout is followed as it changes, through the mapping notifications
// read before each paste. Only the chord's modifiers go out: any other
// modifier key the server reports as down is released first, so Ctrl+V is
// not read as Ctrl+Alt+V while the user still holds the hot key's modifiers.
class XTestPastePoster final : public PasteKeystrokePosting {
public:
  XTestPastePoster() = default;
  ~XTestPastePoster() override;

  // False without a display, without XTest, without a V key in the layout,
  // or when a call fails.
  bool postPaste(PasteChord chord) override;

private:
  bool connect();

  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
  bool hasXTest_ = false;
};

}  // namespace orvane
