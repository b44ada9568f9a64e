#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

struct wl_display;

namespace orvane {

// A thread of its own that reads and dispatches the events of one Wayland
// connection and runs the jobs posted to it, in order with those events, so
// every listener and every job of the connection runs on that one thread.
// The connection stays the caller's: it outlives the thread.
class WaylandEventThread {
 public:
  // Starts dispatching `display`'s events; fails when no wake-up descriptor can be made.
  static std::expected<std::unique_ptr<WaylandEventThread>, std::string> start(wl_display* display);
  // Stops the thread and waits for it. Not on the thread itself.
  ~WaylandEventThread();
  WaylandEventThread(const WaylandEventThread&) = delete;
  WaylandEventThread& operator=(const WaylandEventThread&) = delete;

  // Runs `job` on the thread after what was queued before it. Any thread.
  void post(std::function<void()> job);
  // Blocks until every job posted so far has run and the compositor has
  // handled the requests they made, at most 5 s. Not on the thread itself.
  void sync();
  // Stops the thread and waits for it; jobs not run yet are dropped. Not on
  // the thread itself; harmless twice.
  void stop();

 private:
  struct State;
  WaylandEventThread() = default;
  std::shared_ptr<State> state_;
};

}  // namespace orvane
