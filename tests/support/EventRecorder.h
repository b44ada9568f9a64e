#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Geometry/Rect.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/X11TestSupport.h"

namespace orvane::test {

// One core input event as a test window received it.
struct RecordedEvent {
  enum class Type { buttonPress, buttonRelease, motion, keyPress, keyRelease };
  Type type = Type::motion;
  unsigned detail = 0;    // the button or the keycode
  unsigned long keysym = 0;  // for keys: the symbol at the event's level
  int rootX = 0;
  int rootY = 0;
  bool operator==(const RecordedEvent&) const = default;
};

std::string describe(const RecordedEvent& event);

// A test window that records the core button, motion and key events it
// receives (root coordinates, keysyms), on a connection of its own, and
// waits for them with deadlines.
class EventRecorderWindow {
 public:
  static std::expected<std::unique_ptr<EventRecorderWindow>, std::string> create(const std::string& displayName,
                                                                                 TestWindow::Options options);
  ~EventRecorderWindow();

  Window id() const { return window_->id(); }
  Display* display() const { return display_.get(); }
  TestWindow& window() { return *window_; }
  // Asks the window manager to make this window active and waits until it is
  // and has the input focus.
  bool activate(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Clicks button 1 in the window's middle through XTest, waits until the
  // click has arrived and clears the record. A window manager that grabs
  // clicks for focus replays them; this waits out a slow first replay.
  bool warmUp(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Reads what has arrived; the events received so far.
  const std::vector<RecordedEvent>& events();
  // Reads events until `condition` holds over all of them or time is up.
  bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until the marker (a click of button 9, posted here through XTest)
  // arrives: every event sent before it has then been received. The marker
  // itself is not kept.
  bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void clear();

 private:
  EventRecorderWindow() = default;
  void read();

  DisplayHandle display_;
  std::unique_ptr<TestWindow> window_;
  std::vector<RecordedEvent> events_;
  bool markerSeen_ = false;
};

// Counts the XInput2 raw events the server sends (keys, buttons, motion, of
// every slave device), on a connection of its own: input that reached no
// window is counted too.
class RawEventCounter {
 public:
  static std::expected<std::unique_ptr<RawEventCounter>, std::string> start(const std::string& displayName);
  ~RawEventCounter();

  // Reads what has arrived; the count so far.
  std::size_t count();
  // Posts a marker click of button 9 and reads until both of its events
  // arrived; returns the count before them, which then covers everything
  // sent before the call.
  std::size_t countAfterFlush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  RawEventCounter() = default;
  void read();

  DisplayHandle display_;
  int opcode_ = 0;
  std::size_t count_ = 0;
  std::size_t markers_ = 0;
};

}  // namespace orvane::test
