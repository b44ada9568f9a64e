#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "OrvaneKit/Accessibility/PermissionChecking.h"

namespace orvane {

// The permissions as an X11 desktop grants them. X11 has no permission
// prompts, so each permission stands for the service being usable:
//   accessibility    the X display opens and offers XInput2 2.2 or later and XTest
//   microphone       the PulseAudio (or PipeWire-Pulse) server answers and has a source
//   screenRecording  an image of the root window can be read (fails under pure Wayland)
// Requests cannot show anything: they log their steps, check again and answer.
class SystemPermissionChecker final : public PermissionChecking {
public:
  SystemPermissionChecker() = default;

  // Opens fresh connections on every call. Any thread.
  PermissionStatus current() const override;
  // True when the display offers input watching; there is no prompt. Any thread.
  bool requestAccessibility() override;
  // Logs its steps to "permissions" and answers whether the permission is
  // granted now. Blocks for at most the sound server's answer time.
  bool request(Permission permission, std::stop_token stop = {}) override;

  // The Screen Recording check alone, on `displayName` (empty: $DISPLAY), for
  // callers that check before every capture. Any thread.
  static bool screenRecordingGranted(const std::string& displayName = {});

  // True when the sound server answers, whether or not it offers a source
  // now, as the microphone check has it. Any thread; blocks for at most its answer.
  static bool soundServerReady(std::stop_token stop);

  // How long the sound server may take to answer one check.
  static constexpr std::chrono::milliseconds soundServerTimeout{750};
};

}  // namespace orvane
