#pragma once

#include <stop_token>
#include <string>

namespace orvane {

// Asks the user to approve an action.
class ConfirmationProviding {
public:
  ConfirmationProviding() = default;
  virtual ~ConfirmationProviding() = default;
  ConfirmationProviding(const ConfirmationProviding&) = delete;
  ConfirmationProviding& operator=(const ConfirmationProviding&) = delete;

  // Shows the prompt and answers true only when the user approves; false when
  // no one can be asked or a stop is requested. Called off the main thread.
  virtual bool confirm(const std::string& prompt, std::stop_token stop) = 0;
};

}  // namespace orvane
