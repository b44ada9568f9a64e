#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/Agent/TargetWindowNaming.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// The window an agent action lands in, named for its confirmation: the client
// under a point (by the rules of windowOwnerAt) or the window with the
// keyboard (activeClientWindow), with its title (_NET_WM_NAME, else WM_NAME)
// and its WM_CLASS class as written. Its own connection, used under a lock,
// so any thread may ask.
class EwmhTargetWindows final : public TargetWindowNaming {
public:
  explicit EwmhTargetWindows(std::string displayName = {});
  std::optional<TargetWindow> windowAt(Point at) override;
  std::optional<TargetWindow> keyboardWindow() override;

private:
  Display* connection();

  std::string displayName_;
  std::mutex mutex_;
  DisplayHandle display_;  // under mutex_
};

}  // namespace orvane
