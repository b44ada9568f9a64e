#include "OrvaneKit/Engine/WindowManagerEngine.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "OrvaneKit/Diagnostics/FrameProfiler.h"
#include "OrvaneKit/Engine/ChordRecognizer.h"
#include "OrvaneKit/Engine/GestureMachine.h"
#include "OrvaneKit/Geometry/WindowFrame.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/SerialQueue.h"

namespace orvane {
namespace {

// True while an engine job runs on the tap's thread (see handOff).
thread_local bool runningOnTapThread = false;

}  // namespace

// What the tap's thread reads: a copy of the recogniser and whether the held
// modifiers form a chord. Shared with the tap's handler, so it lives as long
// as the tap may still call that handler.
struct WindowManagerEngine::TapState {
  std::mutex mutex;  // guards recognizerSnapshot only
  ChordRecognizer recognizerSnapshot;
  std::atomic<bool> gestureActive{false};
  std::atomic<bool> stopped{false};
};

// All gesture state. Touched only on the engine's queue after construction.
struct WindowManagerEngine::Core {
  Core(SerialQueue& queue, std::shared_ptr<TapState> tapState, std::shared_ptr<WindowControlling> windowController,
       ScreenSnapshot screens, Configuration configuration, bool profile)
      : queue(queue),
        tapState(std::move(tapState)),
        windowController(std::move(windowController)),
        screens(std::move(screens)),
        configuration(std::move(configuration)),
        recognizer(ChordRecognizer::fromConfiguration(this->configuration)),
        resolver(this->configuration.snap) {
    if (profile) profiler.emplace(120);
  }

  // Only used from jobs running on it, so it is alive whenever it is used.
  SerialQueue& queue;
  std::weak_ptr<Core> self;
  std::shared_ptr<TapState> tapState;
  std::shared_ptr<WindowControlling> windowController;
  PendingZoneCallback onPendingZoneChanged;

  ScreenSnapshot screens;
  Configuration configuration;
  ChordRecognizer recognizer;
  SnapResolver resolver;
  GestureMachine machine;
  Gesture currentIntent = Gesture::none;
  std::optional<Point> pendingCursor;
  bool coalescing = false;
  std::optional<FrameProfiler> profiler;

  void modifiersChanged(Modifier held, Point at) {
    // Moves queued before this change are reduced first, so a release sees
    // the final pointer position (and its zone) rather than an older one.
    reducePendingCursor();
    const Gesture intent = recognizer.gesture(held);
    if (intent == currentIntent) return;
    currentIntent = intent;
    // Built before the machine finishes the previous gesture, so a new gesture
    // starts from the frame the window had before any finishing snap.
    auto begin = beginContext(intent, at);
    perform(machine.reduce(GestureMachine::IntentChanged{intent, std::move(begin)}));
  }

  void pointerMoved(Point at) {
    pendingCursor = at;
    if (coalescing) return;  // the drain under way picks it up
    if (runningOnTapThread) {
      // Run on the tap's thread because the queue was idle: nothing can be
      // queued behind this move, so there is nothing to coalesce.
      reducePendingCursor();
      return;
    }
    coalescing = true;
    drain();
  }

  // One reduce per queue turn: moves queued meanwhile only replace the pending
  // position, modifier changes queued meanwhile run before the next drain.
  void drain() {
    if (!reducePendingCursor()) {
      coalescing = false;
      return;
    }
    queue.async([weak = self] {
      if (auto core = weak.lock()) core->drain();
    });
  }

  // Reduces the newest pointer position, if one is waiting; true when it did.
  bool reducePendingCursor() {
    if (!pendingCursor) return false;
    const Point at = *pendingCursor;
    pendingCursor.reset();
    // Judged against the display under the pointer now, which is not always
    // the one the drag began on: a window carried onto another monitor snaps
    // there.
    const auto reduceAndPerform = [&] {
      perform(machine.reduce(GestureMachine::CursorMoved{at, screens.displayArea(at)}));
    };
    if (profiler) {
      profiler->measure(reduceAndPerform);
    } else {
      reduceAndPerform();
    }
    return true;
  }

  void applyConfiguration(Configuration validated) {
    configuration = std::move(validated);
    recognizer = ChordRecognizer::fromConfiguration(configuration);
    {
      std::lock_guard lock(tapState->mutex);
      tapState->recognizerSnapshot = recognizer;
    }
    resolver = SnapResolver(configuration.snap);
    // A drag in progress finishes with the plan it began with.
    if (machine.state() == GestureMachine::State::idle) {
      perform(machine.reduce(GestureMachine::ConfigChanged{}));
      // Judge the next modifier change afresh against the new chords, even
      // when the same keys are still held.
      currentIntent = Gesture::none;
    }
    Log::engine().info("configuration applied live");
  }

  void finish() {
    reducePendingCursor();
    perform(machine.reduce(GestureMachine::ConfigChanged{}));
    currentIntent = Gesture::none;
  }

  std::optional<GestureMachine::BeginContext> beginContext(Gesture intent, Point at) {
    if (intent == Gesture::none) return std::nullopt;
    auto window = windowController->windowUnderCursor(at);
    if (!window) return std::nullopt;
    const Rect startFrame = window->startFrame();
    auto strategy = GeometryStrategy::move();
    if (intent == Gesture::resize) {
      strategy = configuration.resizeAnchor == Anchor::nearestCorner
                     ? GeometryStrategy::resizeCorner(WindowFrame::nearestCorner(at, startFrame),
                                                      configuration.minimumWindowSize)
                     : GeometryStrategy::resizeBottomRight(configuration.minimumWindowSize);
    }
    GestureStart start{at, startFrame, strategy, configuration.snap.gap, configuration.snap.sideFraction};
    return GestureMachine::BeginContext{GesturePlan{std::move(start), resolver}, std::move(window)};
  }

  void perform(const std::vector<GestureMachine::Effect>& effects) {
    for (const auto& effect : effects) {
      if (const auto* commit = std::get_if<GestureMachine::Commit>(&effect)) {
        // A rejected write is logged by the window itself, once per grab.
        commit->to->commit(commit->plan);
      } else if (const auto* show = std::get_if<GestureMachine::ShowPreview>(&effect)) {
        if (onPendingZoneChanged) onPendingZoneChanged(show->preview);
      } else if (onPendingZoneChanged) {
        onPendingZoneChanged(std::nullopt);
      }
    }
  }
};

namespace {

// Runs an event's job at once on the tap's thread when the engine's queue is
// idle, which spares the wake-up of the queue's worker (the larger part of
// the hand-off); queues it otherwise, behind the work in progress. The tap's
// thread is never the main thread, and a frame write only queues requests.
template <class Job>
void handOff(SerialQueue& queue, Job&& job) {
  std::function<void()> run(std::forward<Job>(job));
  runningOnTapThread = true;
  const bool ran = queue.runHereIfIdle(run);
  runningOnTapThread = false;
  if (!ran) queue.async(std::move(run));
}

// Lets the queues of released engines finish their work on threads of their
// own. The threads are joined when the next engine is released, or at the
// latest when the process exits: a detached thread could still be touching
// the loggers and the window controller while static objects are destroyed.
class QueueRetirement {
public:
  static QueueRetirement& shared() {
    static QueueRetirement instance;
    return instance;
  }

  void retire(std::shared_ptr<SerialQueue> queue) {
    std::lock_guard lock(mutex_);
    std::erase_if(retiring_, [](Retiring& r) {
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([queue = std::move(queue), done]() mutable {
      queue->sync([] {});
      queue.reset();
      done->store(true);
    });
    retiring_.push_back({std::move(thread), std::move(done)});
  }

  ~QueueRetirement() {
    std::lock_guard lock(mutex_);
    for (auto& r : retiring_) r.thread.join();
  }

private:
  struct Retiring {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Retiring> retiring_;
};

}  // namespace

WindowManagerEngine::WindowManagerEngine(const Configuration& configuration, std::shared_ptr<EventTapping> eventTap,
                                         std::shared_ptr<WindowControlling> windowController, ScreenSnapshot screens,
                                         FrameProfiling profiling)
    : eventTap_(std::move(eventTap)),
      queue_(std::make_shared<SerialQueue>("com.brevik.orvane.engine")),
      tapState_(std::make_shared<TapState>()) {
  auto validated = configuration.validated();
  watchedChords_ = {validated.moveChord.modifiers, validated.resizeChord.modifiers};
  const bool profile = profiling == FrameProfiling::on ||
                       (profiling == FrameProfiling::fromEnvironment && FrameProfiler::isEnabled());
  core_ = std::make_shared<Core>(*queue_, tapState_, std::move(windowController), std::move(screens),
                                 std::move(validated), profile);
  core_->self = core_;
  tapState_->recognizerSnapshot = core_->recognizer;
}

WindowManagerEngine::~WindowManagerEngine() {
  // Jobs that hold the core weakly become no-ops; stop()'s final job holds it.
  core_.reset();
  // Joining the queue's worker here would make this thread wait for it (and
  // is impossible from the worker itself), so a thread of its own lets the
  // queued work finish and then tears the queue down.
  QueueRetirement::shared().retire(std::move(queue_));
}

bool WindowManagerEngine::start() {
  // The handler owns what it touches, so a late event after the engine is gone
  // finds live objects and a dead core, and does nothing.
  // The chord's own key event carries a fresh position, and pointer moves
  // need one only while a chord is held.
  eventTap_->setNeedsPointerPositions(false);
  {
    std::lock_guard hold(chordsLock_);
    eventTap_->setWatchedChords(watchedChords_);
  }
  auto handler = [tapState = tapState_, queue = queue_, weak = std::weak_ptr<Core>(core_),
                  tap = std::weak_ptr<EventTapping>(eventTap_)](const InputEvent& event) {
    if (const auto* changed = event.asModifiersChanged()) {
      if (tapState->stopped.load(std::memory_order_relaxed)) return;
      Gesture gesture;
      {
        std::lock_guard lock(tapState->mutex);
        gesture = tapState->recognizerSnapshot.gesture(changed->modifiers);
      }
      const bool active = gesture != Gesture::none;
      tapState->gestureActive.store(active, std::memory_order_relaxed);
      if (auto source = tap.lock()) source->setNeedsPointerPositions(active);
      handOff(*queue, [weak, held = changed->modifiers, at = changed->at] {
        if (auto core = weak.lock()) core->modifiersChanged(held, at);
      });
    } else if (const auto* moved = event.asMouseMoved()) {
      // The whole cost of a pointer move while no chord is held.
      if (!tapState->gestureActive.load(std::memory_order_relaxed)) return;
      handOff(*queue, [weak, at = moved->at] {
        if (auto core = weak.lock()) core->pointerMoved(at);
      });
    }
  };
  const bool started = eventTap_->start(std::move(handler));
  if (started) {
    Log::engine().info("engine started");
  } else {
    Log::engine().error("engine failed to start: event tap unavailable");
  }
  return started;
}

void WindowManagerEngine::stop() {
  tapState_->stopped.store(true, std::memory_order_relaxed);
  tapState_->gestureActive.store(false, std::memory_order_relaxed);
  eventTap_->stop();
  // Holds the core strongly: the final snap runs even when the engine is
  // released right after this call.
  queue_->async([core = core_] { core->finish(); });
  Log::engine().info("engine stopped");
}

void WindowManagerEngine::apply(const Configuration& configuration) {
  auto validated = configuration.validated();
  {
    // Kept for a start that comes later, which tells the tap them again.
    std::lock_guard hold(chordsLock_);
    watchedChords_ = {validated.moveChord.modifiers, validated.resizeChord.modifiers};
    eventTap_->setWatchedChords(watchedChords_);
  }
  queue_->async([weak = std::weak_ptr<Core>(core_), validated = std::move(validated)]() mutable {
    if (auto core = weak.lock()) core->applyConfiguration(std::move(validated));
  });
}

void WindowManagerEngine::updateScreens(ScreenSnapshot snapshot) {
  queue_->async([weak = std::weak_ptr<Core>(core_), snapshot = std::move(snapshot)]() mutable {
    if (auto core = weak.lock()) core->screens = std::move(snapshot);
  });
}

void WindowManagerEngine::setOnPendingZoneChanged(PendingZoneCallback callback) {
  queue_->async([weak = std::weak_ptr<Core>(core_), callback = std::move(callback)]() mutable {
    if (auto core = weak.lock()) core->onPendingZoneChanged = std::move(callback);
  });
}

std::optional<std::string> WindowManagerEngine::profilerSummaryForSelfTest() {
  std::optional<std::string> summary;
  queue_->sync([&, core = core_] {
    if (core->profiler) summary = core->profiler->summarize();
  });
  return summary;
}

void WindowManagerEngine::waitUntilIdle() {
  bool busy = true;
  while (busy) queue_->sync([&, core = core_] { busy = core->coalescing; });
}

}  // namespace orvane
