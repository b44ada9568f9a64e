#pragma once

#include <chrono>

namespace orvane {

// Whether the system's default sound input is a Bluetooth device (a headset
// that switches profile when its microphone opens). Asks the sound server
// afresh on every call; nothing is cached.
struct AudioInputDeviceMonitor {
  AudioInputDeviceMonitor() = delete;

  // How long the sound server may take to answer, in all (the output probe's limit).
  static constexpr std::chrono::milliseconds timeout{750};

  // True when the default source's "device.bus" property is "bluetooth". No
  // server, no default source, an error or no answer in time: false.
  // Any thread; blocks for at most `timeout`.
  static bool isDefaultInputBluetooth();
};

}  // namespace orvane
