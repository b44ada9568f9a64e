#pragma once

#include <expected>
#include <string>

#include "OrvanePlatform/X11/X11Error.h"
#include "OrvanePlatform/X11/XDisplay.h"

namespace orvane {

// What every raw-input listener of ours needs: its own connection with
// XInput 2.2, a pipe that wakes its thread, and the wait between batches.

struct XInputConnection {
  DisplayHandle display;
  int opcode = 0;  // XInput's major opcode, to recognise its generic events
};

// A connection to `displayName` ($DISPLAY when empty) whose server offers
// XInput 2.2 or newer.
std::expected<XInputConnection, X11Error> openXInput22(const std::string& displayName);

// A non-blocking pipe whose read end a listener polls beside its connection.
class WakePipe {
public:
  static std::expected<WakePipe, X11Error> make();
  WakePipe() = default;
  WakePipe(WakePipe&& other) noexcept;
  WakePipe& operator=(WakePipe&& other) noexcept;
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();

  int readEnd() const { return read_; }
  // Wakes the thread polling the read end; safe from any thread.
  void wake() const;

private:
  int read_ = -1;
  int write_ = -1;
};

// Blocks until the connection has something to read. False when the listener
// should end instead: woken through `wake`, or the connection failed or died.
bool waitForEvents(Display* display, const WakePipe& wake);

}  // namespace orvane
