#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvanePlatform/Input/InputPosting.h"

namespace orvane {

// Types dictated text into the focused window as XTest key events: each
// character's key with the modifiers of its level. A character the keyboard
// map lacks is bound for the while on a spare key (one that gives no symbol)
// and the spare keys are cleared again before typing ends, once the focused
// client has read the keys that used them. The clipboard is never touched.
// One text at a time.
class XTestTextTyper final : public KeystrokeTyping {
public:
  // How long the focused client is given to read keys typed on borrowed keys.
  static constexpr std::chrono::milliseconds clientCatchUp{500};

  // XTest on a connection of its own to `displayName` (DISPLAY when empty).
  explicit XTestTextTyper(std::string displayName = {});
  explicit XTestTextTyper(std::shared_ptr<InputPosting> poster);

  bool typeText(const std::string& text, std::stop_token stop) override;

private:
  std::shared_ptr<InputPosting> poster_;
};

}  // namespace orvane
