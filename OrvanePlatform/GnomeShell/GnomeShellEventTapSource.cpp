/*
 * Turns the Shell client's modifier and pointer signals into input events for one handler. start
 * connects, installs the callbacks, marks Shared as running and only then asks the Shell to watch;
 * from there a signal passes through Shared to deliver, which drops it once stop has cleared
 * `running`. clientLock_ puts start, stop and chord changes in sequence, while Shared's own lock
 * guards what the client's thread reads. Where both are held, clientLock_ is taken first.
 */
#include "OrvanePlatform/GnomeShell/GnomeShellEventTapSource.h"

#include <mutex>
#include <optional>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/GnomeShell/GnomeShellClient.h"
#include "OrvanePlatform/GnomeShell/GnomeShellWindows.h"

namespace orvane {

// What the client's thread and the callers share.
struct GnomeShellEventTapSource::Shared {
  // Guards chords, handler and running. `kinds` is set in the constructor before there is a client
  // and only read afterwards, so it needs no lock.
  std::mutex lock;
  std::vector<Modifier> chords;
  Handler handler;
  bool running = false;
  EventKinds kinds;
  std::optional<Modifier> reported;  // the client thread's

  std::vector<std::uint32_t> chordMasks() {
    std::lock_guard hold(lock);
    std::vector<std::uint32_t> masks;
    for (Modifier chord : chords) {
      // A chord with none of the kinds gnomeShellChordMask maps gives 0 and is left out, as it
      // names no modifier to compare with.
      if (const auto mask = gnomeShellChordMask(chord)) masks.push_back(mask);
    }
    return masks;
  }

  void deliver(const InputEvent& event) {
    // The handler is copied under the lock and called outside it, so a slow handler does not hold
    // up others that need the lock, and the copy stays valid if stop clears the original
    // meanwhile.
    Handler copy;
    {
      std::lock_guard hold(lock);
      if (!running) return;
      copy = handler;
    }
    if (copy) copy(event);
  }

  void modifiersChanged(std::uint32_t mask, Point at) {
    Modifier held;
    {
      std::lock_guard hold(lock);
      held = gnomeShellModifiers(mask, chords);
    }
    // Different masks can mean the same set: Mod4 alone and Mod4 with Super both give one
    // modifier, reported once. `reported` starts empty, so the first mask goes on even when
    // nothing is held.
    if (reported == held) return;
    reported = held;
    if (kinds.contains(EventKinds::flags)) deliver(InputEvent::modifiersChanged(held, at));
  }

  void pointerMoved(Point at) {
    if (kinds.contains(EventKinds::mouse)) deliver(InputEvent::mouseMoved(at));
  }
};

GnomeShellEventTapSource::GnomeShellEventTapSource(EventKinds kinds, std::string busAddress)
    : kinds_(kinds), busAddress_(std::move(busAddress)), shared_(std::make_shared<Shared>()) {
  shared_->kinds = kinds;
}

GnomeShellEventTapSource::~GnomeShellEventTapSource() { stop(); }

bool GnomeShellEventTapSource::start(Handler handler) {
  std::lock_guard guard(clientLock_);
  // A second start keeps the running connection and the first handler; the new one is not used.
  if (client_) return true;
  auto client = GnomeShellClient::connect(busAddress_);
  if (!client) {
    Log::engine().error("GNOME Shell tap: {}", client.error().message);
    return false;
  }
  // The client keeps these callbacks, so they hold Shared weakly and do nothing once it is gone.
  std::weak_ptr<Shared> weak = shared_;
  GnomeShellClient::Handlers handlers;
  handlers.modifiersChanged = [weak](std::uint32_t mask, Point at) {
    if (auto shared = weak.lock()) shared->modifiersChanged(mask, at);
  };
  handlers.pointerMoved = [weak](Point at) {
    if (auto shared = weak.lock()) shared->pointerMoved(at);
  };
  (*client)->setHandlers(std::move(handlers));
  {
    // Set before watch is called, because deliver would drop a signal that arrives before watch
    // returns.
    std::lock_guard hold(shared_->lock);
    shared_->handler = std::move(handler);
    shared_->running = true;
  }
  if (auto watched = (*client)->watch(kinds_.contains(EventKinds::flags), false, shared_->chordMasks()); !watched) {
    Log::engine().error("GNOME Shell tap: the extension does not hand on the modifiers ({})", watched.error().message);
    // client_ is not set yet, so the connection goes with the local `client` and start can be
    // tried again.
    std::lock_guard hold(shared_->lock);
    shared_->running = false;
    shared_->handler = nullptr;
    return false;
  }
  client_ = std::move(*client);
  return true;
}

void GnomeShellEventTapSource::stop() {
  std::lock_guard guard(clientLock_);
  {
    // Cleared before the client is touched, so signals arriving during the shutdown are dropped.
    // This also runs without a client, as when the destructor follows an earlier stop.
    std::lock_guard hold(shared_->lock);
    shared_->running = false;
    shared_->handler = nullptr;
  }
  if (!client_) return;
  // The Shell stops polling for this connection; it also does when the connection closes.
  (void)client_->watch(false, false, {});
  client_.reset();
}

void GnomeShellEventTapSource::setWatchedChords(std::vector<Modifier> chords) {
  {
    // Released before clientLock_ is taken: start holds clientLock_ while it takes this lock, and
    // the opposite order here could deadlock. Without a client the chords are just kept, and start
    // sends them.
    std::lock_guard hold(shared_->lock);
    if (shared_->chords == chords) return;
    shared_->chords = std::move(chords);
  }
  std::lock_guard guard(clientLock_);
  if (client_) {
    if (auto watched = client_->watch(kinds_.contains(EventKinds::flags), false, shared_->chordMasks()); !watched) {
      Log::engine().warn("GNOME Shell tap: the new chords were not taken ({})", watched.error().message);
    }
  }
}

void GnomeShellEventTapSource::sync() {
  std::lock_guard guard(clientLock_);
  if (client_) client_->sync();
}

}  // namespace orvane
