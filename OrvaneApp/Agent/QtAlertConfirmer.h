#pragma once

#include "OrvaneKit/Agent/ConfirmationProviding.h"

namespace orvane {

// Asks, in a message box on the Qt main thread, whether one agent action may
// run. "Block" is the default and the Escape button, so a stray Return while
// the user is typing elsewhere never approves an action; "Allow" takes a click
// or its mnemonic. The calling worker waits for the answer; a stop request
// closes the box and answers false. The main thread never waits on a worker.
class QtAlertConfirmer final : public ConfirmationProviding {
public:
  static constexpr const char* messageText = "Allow this agent action?";

  // True only when "Allow" ended the box. False at once without a Qt
  // application, or when called on the main thread itself (nothing could
  // answer while it waits).
  bool confirm(const std::string& prompt, std::stop_token stop) override;
};

}  // namespace orvane
