#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Input/EventKinds.h"
#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {

// The live event tap: XInput2 raw events selected on the root window for every
// device, read on a thread of its own through a connection of its own. Raw
// events are copies the server sends alongside normal delivery, so the tap
// never grabs, delays or swallows input. Modifier bits are built from the
// modifier keys it sees go down and up (see ModifierTracker), key codes are
// translated to the stored macOS codes (see X11KeyCodes.h), and the pointer
// position of an event is asked for with XQueryPointer, since raw events carry
// none. Pointer moves are heard only while the handler needs positions (see
// setNeedsPointerPositions): with no chord held a move wakes neither the tap
// nor, on its account, the server. While they are heard, a move costs no request when the root window's own copy of it
// (which carries the position) reaches the tap, or when the server handled it
// before the last query, whose answer then holds it. Of pointer moves already
// queued together only the newest is handed on.
class XInputEventTapSource final : public EventTapping {
 public:
  // `displayName` empty: $DISPLAY. Installs nothing yet.
  explicit XInputEventTapSource(EventKinds kinds, std::string displayName = {});
  ~XInputEventTapSource() override;

  // Opens the connection, checks XInput 2.2, selects the raw events of the
  // kinds and starts the thread. Without a display or XInput2 it logs the
  // failure and returns false. A running tap is stopped first.
  bool start(Handler handler) override;

  void stop() override;

  // Told on the tap's own thread (from the handler), it selects or drops
  // pointer moves at once, so moves right after the change find it; told on
  // another thread, at the tap's next event.
  void setNeedsPointerPositions(bool needed) override;

  EventKinds kinds() const { return kinds_; }

  // How many requests the tap's own connection has sent, as of the last event
  // it handled (its sequence number); 0 while not running. For tests and
  // benchmarks. Any thread.
  std::uint64_t requestCount() const;
  // How often a root copy of a pointer move arrived after the tap had stopped
  // waiting for such copies: the pointer came back over the root, or a copy
  // came too late (a busy server), and the move before it asked the server
  // for the position instead. With requestCount(), for tests and benchmarks.
  // Any thread.
  std::uint64_t rootCopiesResumed() const;
  // How often the tap asked where the pointer is because no move came while
  // a chord was held (a warped pointer makes none). With requestCount(), for
  // tests. Any thread.
  std::uint64_t warpPolls() const;

 private:
  struct Run;

  const EventKinds kinds_;
  const std::string displayName_;
  mutable std::mutex lock_;
  std::shared_ptr<Run> run_;
};

}  // namespace orvane
