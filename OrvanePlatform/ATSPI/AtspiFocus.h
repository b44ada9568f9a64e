#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanePlatform/ATSPI/AtspiWorker.h"

namespace orvane {

class AtspiSession;

// Reads the text of the focused element of the frontmost application. The bus
// has no system-wide focus: the application is the one whose process id the
// active window's _NET_WM_PID names, and the element is the one with the
// focused state under its active frame (under any of its windows when none is
// active), found in a bounded depth-first walk. Its text is the Text
// interface's whole text, else the text of its first selection.
//
// A password field (role "password text") has no readable text here, and
// neither has an application the caller withholds: their text is never read.
class AtspiFocus {
public:
  static constexpr int maxSearchDepth = 12;
  static constexpr int maxVisitedElements = 2000;

  // True for an application id (lower-cased WM_CLASS class) whose text must
  // not be read.
  using Withheld = std::function<bool(std::string_view appID)>;

  // `displayName` empty: $DISPLAY.
  explicit AtspiFocus(std::string displayName = {}, std::shared_ptr<AtspiWorker> worker = AtspiWorker::shared());

  // Nothing without an active window, a focused element with text, or a
  // bus; nothing for a password field or a withheld application. Blocks on
  // the worker; not from a job of it (use read()).
  std::optional<std::string> focusedText(const Withheld& withheld = {});

  // The same, inside a job of the worker.
  std::optional<std::string> read(AtspiSession& session, const Withheld& withheld = {}) const;

  const std::shared_ptr<AtspiWorker>& worker() const { return worker_; }

private:
  std::string displayName_;
  std::shared_ptr<AtspiWorker> worker_;
};

}  // namespace orvane
