#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/Support/SerialQueue.h"

namespace orvane {

// Puts text into the focused text element through AT-SPI. The bus has no
// system-wide focus: the application is the one whose process id the active
// window's _NET_WM_PID names, and its focused element is found in a bounded
// depth-first walk (the focused object with the editable-text interface). A
// non-empty selection is replaced; without one the text goes in at the caret.
// True only when every call reported success.
//
// All AT-SPI work runs on one serial queue with a short call timeout, so an
// application that stops answering cannot hold dictation.
class AtspiFocusedTextSetter final : public FocusedTextSetting {
public:
  static constexpr const char* queueLabel = "com.brevik.orvane.stt.focusedtext";
  static constexpr int maxSearchDepth = 12;
  static constexpr int maxVisitedElements = 2000;
  static constexpr int callTimeoutMs = 1000;

  // `displayName` empty: $DISPLAY.
  explicit AtspiFocusedTextSetter(std::string displayName = {});
  ~AtspiFocusedTextSetter() override;

  // Blocks; not from the queue.
  bool setFocusedSelectedText(const std::string& text) override;

private:
  struct State;
  std::unique_ptr<State> state_;  // only on queue_
  SerialQueue queue_;
};

}  // namespace orvane
