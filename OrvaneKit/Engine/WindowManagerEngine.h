#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Accessibility/WindowControlling.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureRuntime.h"
#include "OrvaneKit/Geometry/GestureStart.h"
#include "OrvaneKit/Geometry/ScreenSnapshot.h"
#include "OrvaneKit/Input/EventTapping.h"

namespace orvane {

class SerialQueue;

// Whether the engine times its frames (see FrameProfiler):
//   fromEnvironment  when ORVANE_PROFILE is exactly "1"
//   on, off          regardless of the environment (tests, self-test)
enum class FrameProfiling { fromEnvironment, on, off };

// The always-present window manager: while the move chord is held the window
// under the pointer follows the pointer, while the resize chord is held a
// corner of it does, and a move released near a display edge or corner snaps
// the window into that zone, previewed while the pointer is there.
//
// The tap's thread only forwards events (pointer moves cost one atomic read
// while no chord is held, and the tap is told it need not ask where the
// pointer is then). All gesture state lives on the engine's own serial queue.
// An event that finds the queue idle runs there and then on the tap's thread,
// as a job of the queue, which spares the worker's wake-up; otherwise it waits
// in the queue, where pointer moves are coalesced so the newest position wins
// while modifier changes are handled one by one, in order. The main thread
// never waits for that queue. Created stopped; started once, stopped once.
class WindowManagerEngine final : public FeatureRuntime {
public:
  // Called on the engine's queue with the zone to preview, or nothing to hide
  // it. Must not block; it moves to the main thread itself before touching UI.
  using PendingZoneCallback = std::function<void(const std::optional<ZonePreview>&)>;

  // Keeps the validated configuration. `windowController` is called on the
  // engine's queue (the X11 controller holds its own display connection).
  WindowManagerEngine(const Configuration& configuration, std::shared_ptr<EventTapping> eventTap,
                      std::shared_ptr<WindowControlling> windowController, ScreenSnapshot screens,
                      FrameProfiling profiling = FrameProfiling::fromEnvironment);
  // Does not stop the tap (the owner calls stop() first) and does not wait for
  // the queue: work already queued, such as the final snap of stop(), still
  // runs, and the queue is torn down on a thread of its own.
  ~WindowManagerEngine() override;

  // Installs the tap; logs and returns whether it is running. Main thread.
  bool start() override;
  // Forwards no more pointer moves, stops the tap, then finishes any drag on
  // the queue (a move previewing a zone snaps into it). Main thread; returns
  // without waiting for the queue.
  void stop() override;
  // Validates here, takes effect on the queue: drags that began earlier finish
  // with what they began with. Any thread.
  void apply(const Configuration& configuration) override;

  // The displays that pointer positions are judged against from the next
  // move on, also in a drag under way. Any thread.
  void updateScreens(ScreenSnapshot snapshot);

  // Set once, before start().
  void setOnPendingZoneChanged(PendingZoneCallback callback);

  // The profiler's current report, or nothing when profiling is off. Waits for
  // the queue: never call it on the main thread.
  std::optional<std::string> profilerSummaryForSelfTest();

  // Blocks until everything queued so far has been handled, including the
  // coalesced drain of pointer moves. For tests and benchmarks; never on the
  // main thread.
  void waitUntilIdle();

private:
  struct Core;
  struct TapState;

  std::shared_ptr<EventTapping> eventTap_;
  std::mutex chordsLock_;                // start and apply may come from any thread
  std::vector<Modifier> watchedChords_;  // the tap is told them at start; under chordsLock_
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<TapState> tapState_;
  std::shared_ptr<Core> core_;
};

}  // namespace orvane
