#pragma once

#include <chrono>
#include <thread>

#include "OrvaneKit/STT/SoundSourceWatching.h"

namespace orvane {

// Watches the sound server (PulseAudio or PipeWire-Pulse) through a libpulse
// subscription to its sources and to the server itself, on a thread of its
// own with a main loop of its own. Every source event asks for the source
// list again and the count is reported when it changed. A server that goes
// away is reported at once and tried again every `retryInterval` until it
// answers, never started by us.
class PulseSourceWatch final : public SoundSourceWatching {
public:
  static constexpr std::chrono::milliseconds retryInterval{500};

  PulseSourceWatch() = default;
  ~PulseSourceWatch() override;

  void start(Handler handler) override;
  void stop() override;

private:
  std::jthread thread_;
};

}  // namespace orvane
