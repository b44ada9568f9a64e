#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "OrvanePlatform/Sway/SwayError.h"
#include "OrvanePlatform/Sway/Windows/SwayTree.h"

namespace orvane {

class SwayIPC;

// The IPC connection the window services share: the layout tree and
// commands. Connects on first use and again once the connection broke (sway
// restarted). Any thread; requests go one at a time.
class SwayTreeReader {
 public:
  // `socket` empty: $SWAYSOCK.
  explicit SwayTreeReader(std::string socket = {});
  ~SwayTreeReader();

  // The layout now.
  std::expected<SwayLayout, SwayError> layout();
  // Runs a command list; commandFailed with sway's answer when one failed.
  std::expected<void, SwayError> command(std::string_view command);

 private:
  std::expected<SwayIPC*, SwayError> connection();

  std::string socket_;
  std::mutex mutex_;
  std::unique_ptr<SwayIPC> ipc_;
};

}  // namespace orvane
