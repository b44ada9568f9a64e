#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvanePlatform/ATSPI/AtspiWorker.h"

namespace orvane {

// Puts text into the focused text element through AT-SPI. The bus has no
// system-wide focus: the application is the one whose process id the active
// window's _NET_WM_PID names, and its focused element is found in a bounded
// depth-first walk (the focused object with the editable-text interface). A
// non-empty selection is replaced; without one the text goes in at the caret.
// True only when every call reported success.
//
// The calls run on the process's AT-SPI worker with its short call timeout,
// so an application that stops answering cannot hold dictation.
class AtspiFocusedTextSetter final : public FocusedTextSetting {
public:
  static constexpr int maxSearchDepth = 12;
  static constexpr int maxVisitedElements = 2000;

  // `displayName` empty: $DISPLAY.
  explicit AtspiFocusedTextSetter(std::string displayName = {}, std::shared_ptr<AtspiWorker> worker = {});

  // Blocks on the worker.
  bool setFocusedSelectedText(const std::string& text) override;
  // Blocks on the worker.
  std::optional<std::string> textBeforeCaret() override;

private:
  std::string displayName_;
  std::shared_ptr<AtspiWorker> worker_;
};

}  // namespace orvane
