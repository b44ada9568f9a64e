#pragma once

#include <cstdint>
#include <optional>

namespace orvane {

// The window manager's active window, read and requested through EWMH on the
// application's own X connection. Main thread only; without an X display or
// an EWMH window manager, `current` is none and `request` does nothing.
struct EwmhActiveWindow {
  EwmhActiveWindow() = delete;

  // The root window's _NET_ACTIVE_WINDOW; none when it is unset or 0.
  static std::optional<std::uint32_t> current();
  // Asks the window manager to activate `window`. The request names a pager
  // as its source: window managers honour that also for an application that
  // is not active, where they would refuse a plain focus grab.
  static void request(std::uint32_t window);
};

}  // namespace orvane
