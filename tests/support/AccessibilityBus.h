#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane::test {

// A private session bus (dbus-run-session) with the accessibility bus started
// on it at once (at-spi-bus-launcher --launch-immediately), for tests that
// read applications through AT-SPI. Its sockets live in a private runtime
// folder, so test binaries with buses of their own can run side by side.
//
// libatspi binds to the first bus it sees, so a test binary uses one bus for
// all its tests: `shared()` starts it once on the shared openbox display and
// points this process at it (DBUS_SESSION_BUS_ADDRESS). Applications started
// after that (with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 for Qt) join it.
class AccessibilityBus {
public:
  // `displayName` is where the launcher announces the bus (the AT_SPI_BUS
  // property of the root window).
  static std::expected<AccessibilityBus, std::string> start(const std::string& displayName);

  // The binary's bus on XvfbDisplay::shared(openbox), started and activated on
  // first use; call it from the main thread.
  static std::expected<AccessibilityBus*, std::string> shared();

  AccessibilityBus(AccessibilityBus&& other) noexcept;
  AccessibilityBus& operator=(AccessibilityBus&&) = delete;
  ~AccessibilityBus();

  const std::string& busAddress() const { return busAddress_; }
  // The display the bus was announced on (shared() only).
  XvfbDisplay* display() const { return display_; }
  // Sets DBUS_SESSION_BUS_ADDRESS of this process to the session bus and
  // drops any AT_SPI_BUS_ADDRESS inherited from the desktop.
  void activate() const;

private:
  AccessibilityBus() = default;

  std::filesystem::path home_;
  ChildProcess process_;
  std::string busAddress_;
  XvfbDisplay* display_ = nullptr;
};

}  // namespace orvane::test
