#include "OrvanePlatform/Sway/SwayEventTapSource.h"

#include <algorithm>
#include <mutex>

#include "OrvaneKit/Input/Chord.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Sway/SwayChordBindings.h"
#include "OrvanePlatform/Sway/SwayIPC.h"
#include "OrvanePlatform/Sway/SwayRuntimeBindings.h"
#include "OrvanePlatform/Wayland/WaylandPointerOverlay.h"

namespace orvane {

// What the IPC thread, the overlay's thread and the callers share. The chord
// state is the overlay thread's alone.
struct SwayEventTapSource::Shared {
  mutable std::mutex lock;
  std::vector<Modifier> chords;
  Handler handler;
  bool running = false;
  EventKinds kinds;

  // -- The overlay thread's
  WaylandPointerOverlay* overlay = nullptr;
  bool shown = false;
  // The held set handed on last, or the one waiting for the first position.
  std::optional<Modifier> reported;
  std::optional<Modifier> pending;
  std::optional<Point> position;  // known since the overlay went up
  std::string swaySocket;
  std::unique_ptr<SwayIPC> rebaseIPC;  // opened at the first need

  // Whether `held` is one of the watched chords. Sway says Mod4 for both
  // Super (fn) and Hyper (command); a chord naming command takes it as that.
  Modifier normalised(Modifier held) const {
    std::lock_guard hold(lock);
    if (!held.contains(Modifier::fn)) return held;
    const bool wantsCommand = std::any_of(chords.begin(), chords.end(), [](Modifier c) { return c.contains(Modifier::command); });
    const bool wantsFn = std::any_of(chords.begin(), chords.end(), [](Modifier c) { return c.contains(Modifier::fn); });
    return wantsCommand && !wantsFn ? held.subtracting(Modifier::fn).unionWith(Modifier::command) : held;
  }
  bool isChord(Modifier held) const {
    std::lock_guard hold(lock);
    return std::any_of(chords.begin(), chords.end(), [&](Modifier c) { return Chord(c).matches(held); });
  }
  void deliver(const InputEvent& event) {
    Handler copy;
    {
      std::lock_guard hold(lock);
      if (!running) return;
      copy = handler;
    }
    if (copy) copy(event);
  }

  // A new held set, from a binding or from the overlay's keyboard.
  void heldChanged(Modifier held) {
    held = normalised(held);
    const bool chord = isChord(held);
    if (chord && !shown) {
      shown = true;
      position.reset();
      overlay->show();
    }
    if (!reported && !position) {
      // Nothing handed on yet: wait for the pointer, or forget a chord that
      // ended before it moved.
      pending = chord ? std::optional<Modifier>(held) : std::nullopt;
    } else if (reported != held) {
      reported = held;
      if (kinds.contains(EventKinds::flags)) deliver(InputEvent::modifiersChanged(held, position.value_or(Point{})));
    }
    if (!chord) end();
  }

  void end() {
    if (shown) overlay->hide();
    shown = false;
    pending.reset();
    reported.reset();
    position.reset();
  }

  // The overlay is up. sway 1.12 tells a new surface under a pointer at rest
  // nothing until the pointer moves, and the first move would then be taken
  // as the chord's starting point; a motion by nothing makes sway send the
  // pointer's position now (1.7 sends it on its own).
  void overlayShown() {
    if (!shown || position) return;
    if (!rebaseIPC) {
      auto connected = SwayIPC::connect(swaySocket);
      if (!connected) {
        Log::engine().warn("sway tap: no IPC connection to ask for the pointer ({})", connected.error().message);
        return;
      }
      rebaseIPC = std::move(*connected);
    }
    if (auto moved = rebaseIPC->runCommand("seat - cursor move 0 0"); !moved) {
      Log::engine().warn("sway tap: sway did not give the pointer's position ({})", moved.error().message);
      rebaseIPC.reset();
    }
  }

  void pointerMoved(Point at) {
    if (!shown) return;
    position = at;
    if (pending) {
      reported = *pending;
      pending.reset();
      if (kinds.contains(EventKinds::flags)) deliver(InputEvent::modifiersChanged(*reported, at));
      return;
    }
    if (reported && kinds.contains(EventKinds::mouse)) deliver(InputEvent::mouseMoved(at));
  }
};

SwayEventTapSource::SwayEventTapSource(EventKinds kinds, std::string swaySocket, std::string waylandDisplay)
    : kinds_(kinds),
      swaySocket_(swaySocket.empty() ? SwayIPC::socketFromEnvironment() : std::move(swaySocket)),
      waylandDisplay_(std::move(waylandDisplay)),
      shared_(std::make_shared<Shared>()),
      bindings_(std::make_unique<SwayRuntimeBindings>(Log::engine(), "sway tap")) {
  shared_->kinds = kinds;
  shared_->swaySocket = swaySocket_;
}

SwayEventTapSource::~SwayEventTapSource() { stop(); }

bool SwayEventTapSource::start(Handler handler) {
  if (bindings_->connected()) return true;
  if (auto connected = bindings_->connect(swaySocket_); !connected) {
    Log::engine().error("sway tap: no IPC connection ({})", connected.error().message);
    return false;
  }
  std::weak_ptr<Shared> weak = shared_;
  auto overlay = WaylandPointerOverlay::start(
      [weak](Point at) {
        if (auto shared = weak.lock()) shared->pointerMoved(at);
      },
      [weak](Modifier held) {
        if (auto shared = weak.lock()) shared->heldChanged(held);
      },
      waylandDisplay_,
      [weak] {
        if (auto shared = weak.lock()) shared->overlayShown();
      });
  if (!overlay) {
    Log::engine().error("sway tap: no pointer overlay ({})", overlay.error());
    bindings_->stop();
    return false;
  }
  {
    std::lock_guard hold(shared_->lock);
    shared_->handler = std::move(handler);
    shared_->running = true;
    shared_->overlay = overlay->get();
  }
  overlay_ = std::move(*overlay);
  WaylandPointerOverlay* overlayThread = overlay_.get();
  auto followed = bindings_->follow(
      [weak]() -> std::vector<SwayRuntimeBindings::Commands> {
        auto shared = weak.lock();
        if (!shared) return {};
        std::lock_guard hold(shared->lock);
        return SwayRuntimeBindings::commandsOf(swayChordBindings(shared->chords));
      },
      // Binding events move to the overlay's thread, in order with its pointer events.
      [weak, overlayThread](const std::string& command) {
        if (weak.expired()) return;
        const auto chord = parseSwayChordCommand(command);
        if (!chord) return;
        overlayThread->post([weak, held = chord->held] {
          if (auto shared = weak.lock()) shared->heldChanged(held);
        });
      });
  if (!followed) {
    Log::engine().error("sway tap: no IPC subscription ({})", followed.error().message);
    stop();
    return false;
  }
  return true;
}

void SwayEventTapSource::stop() {
  bindings_->stop();
  {
    std::lock_guard hold(shared_->lock);
    shared_->running = false;
    shared_->handler = nullptr;
  }
  if (overlay_) {
    overlay_->post([shared = shared_] { shared->end(); });
    overlay_->sync();
  }
  // Nobody reaches the overlay through the shared state once it goes.
  {
    std::lock_guard hold(shared_->lock);
    shared_->overlay = nullptr;
  }
  overlay_.reset();
}

void SwayEventTapSource::setWatchedChords(std::vector<Modifier> chords) {
  {
    std::lock_guard hold(shared_->lock);
    if (shared_->chords == chords) return;
    shared_->chords = std::move(chords);
  }
  bindings_->rebind();
}

void SwayEventTapSource::setPreview(std::optional<Rect> frame) {
  std::lock_guard hold(shared_->lock);
  if (shared_->overlay) shared_->overlay->setPreview(frame);
}

std::vector<std::string> SwayEventTapSource::boundCommands() const { return bindings_->boundCommands(); }

void SwayEventTapSource::sync() {
  if (overlay_) overlay_->sync();
}

}  // namespace orvane
