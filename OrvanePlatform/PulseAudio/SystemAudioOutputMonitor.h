#pragma once

#include <chrono>

namespace orvane {

// Whether the system's default sound output is playing for any process right
// now. Asks the sound server afresh on every call; nothing is cached.
struct SystemAudioOutputMonitor {
  SystemAudioOutputMonitor() = delete;

  // How long the sound server may take to answer, in all.
  static constexpr std::chrono::milliseconds timeout{750};

  // True only while the default sink is running (some stream plays into it).
  // No server, no default sink, an error or no answer in time: false.
  // Any thread; blocks for at most `timeout`.
  static bool isOutputActive();
};

}  // namespace orvane
