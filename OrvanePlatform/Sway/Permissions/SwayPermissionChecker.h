#pragma once

#include <stop_token>
#include <string>

#include "OrvaneKit/Accessibility/PermissionChecking.h"

namespace orvane {

// The permissions as a sway session grants them. sway asks nobody before a
// client reads the outputs or joins the seat with a virtual keyboard and
// pointer, so there is no prompt either; each permission stands for what it
// needs being offered:
//   accessibility    sway's IPC socket answers (window list, chords, hot
//                    keys) and the compositor offers a virtual keyboard and
//                    a virtual pointer
//   microphone       the PulseAudio (or PipeWire-Pulse) server answers and has a source
//   screenRecording  the compositor offers screencopy
// Requests cannot show anything: they log their steps, check again and answer.
class SwayPermissionChecker final : public PermissionChecking {
 public:
  // Empty sockets: $SWAYSOCK and $WAYLAND_DISPLAY.
  explicit SwayPermissionChecker(std::string swaySocket = {}, std::string waylandSocket = {});

  // Opens fresh connections on every call. Any thread.
  PermissionStatus current() const override;
  bool requestAccessibility() override;
  bool request(Permission permission, std::stop_token stop = {}) override;

  // What the row of a permission tells under sway, beside its state.
  static std::string explanation(Permission permission);

 private:
  std::string swaySocket_;
  std::string waylandSocket_;
};

}  // namespace orvane
