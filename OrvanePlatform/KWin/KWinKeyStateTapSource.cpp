/*
 * Joins two inputs, KWin's modifier key states from Wayland and pointer positions from the bridge,
 * into one ordered stream of events for a held chord. Key states arrive on the Wayland event
 * thread; positions come through a bridge callback and are posted to that same thread, so the
 * chord state needs no lock. A watched chord adds a cursor listener, the first position releases
 * the waiting modifier event, and leaving the chord removes the listener. start sets up the shared
 * state before the event thread exists, and stop takes it down in the reverse direction.
 */
#include "OrvanePlatform/KWin/KWinKeyStateTapSource.h"

#include <wayland-client.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "OrvaneKit/Input/Chord.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinKeyStates.h"
#include "OrvanePlatform/Wayland/Client/WaylandConnection.h"
#include "OrvanePlatform/Wayland/WaylandEventThread.h"
#include "keystate-client-protocol.h"

namespace orvane {

// What the Wayland thread, the bridge's thread and the callers share. The
// chord state is the Wayland thread's alone.
struct KWinKeyStateTapSource::Shared {
  mutable std::mutex lock;
  std::vector<Modifier> chords;
  Handler handler;
  bool running = false;
  EventKinds kinds;
  std::shared_ptr<KWinBridge> bridge;
  // Runs a job on the Wayland thread, in order with the key-state events;
  // empty once the thread is gone. Under `lock`.
  std::function<void(std::function<void()>)> postHere;
  // Calls postHere under the lock, so once stop has emptied it under the same lock, no caller can
  // still be using the event thread's raw pointer.
  void post(std::function<void()> job) {
    std::lock_guard hold(lock);
    if (postHere) postHere(std::move(job));
  }

  // -- The Wayland thread's
  KWinKeyStates keys;
  std::optional<std::uint64_t> cursorListener;  // while a chord is held
  std::optional<Modifier> reported;             // the held set handed on last
  std::optional<Modifier> pending;              // a chord waiting for its first position
  std::optional<Point> position;                // known since the chord began

  bool isChord(Modifier held) const {
    std::lock_guard hold(lock);
    return std::any_of(chords.begin(), chords.end(), [&](Modifier c) { return Chord(c).matches(held); });
  }
  // The handler is copied and called without the lock, so a handler that calls setWatchedChords
  // does not deadlock.
  void deliver(const InputEvent& event) {
    Handler copy;
    {
      std::lock_guard hold(lock);
      if (!running) return;
      copy = handler;
    }
    if (copy) copy(event);
  }

  void keyChanged(std::uint32_t key, std::uint32_t state, const std::shared_ptr<Shared>& self) {
    if (keys.apply(key, state)) heldChanged(keys.held(), self);
  }

  // With fn watched: pressing Meta adds the listener and leaves fn pending, as no position is
  // known. A position (100, 200) then hands on fn at that point. On release the held set is empty
  // and differs from `reported`, so an empty set goes out at the last position, and end() clears
  // up. The event must come before end(), which forgets that position.
  void heldChanged(Modifier held, const std::shared_ptr<Shared>& self) {
    const bool chord = isChord(held);
    if (chord && !cursorListener) {
      position.reset();
      // Weak, because Shared owns the bridge: a strong pointer inside the bridge's callback could
      // keep both alive for good.
      std::weak_ptr<Shared> weak = self;
      // The script reports the pointer from now on; the first position comes at once.
      cursorListener = bridge->addCursorListener([weak](Point at) {
        auto shared = weak.lock();
        if (!shared) return;
        shared->post([weak, at] {
          if (auto here = weak.lock()) here->pointerMoved(at);
        });
      });
    }
    if (!reported && !position) {
      // Nothing handed on yet: wait for the pointer, or forget a chord that
      // ended before it came.
      pending = chord ? std::optional<Modifier>(held) : std::nullopt;
    } else if (reported != held) {
      reported = held;
      if (kinds.contains(EventKinds::flags)) deliver(InputEvent::modifiersChanged(held, position.value_or(Point{})));
    }
    if (!chord) end();
  }

  // The first position goes out as the modifier event alone; mouse moves start with the second.
  // `reported` is set even when flags are not among the kinds, since mouse moves depend on it.
  void pointerMoved(Point at) {
    if (!cursorListener) return;  // a position that came after the chord ended
    position = at;
    if (pending) {
      reported = *pending;
      pending.reset();
      if (kinds.contains(EventKinds::flags)) deliver(InputEvent::modifiersChanged(*reported, at));
      return;
    }
    if (reported && kinds.contains(EventKinds::mouse)) deliver(InputEvent::mouseMoved(at));
  }

  // Harmless when no chord is held, which matters because heldChanged calls it on each change that
  // leaves no watched chord, and stop calls it in any state.
  void end() {
    if (cursorListener) bridge->removeCursorListener(*cursorListener);
    cursorListener.reset();
    pending.reset();
    reported.reset();
    position.reset();
  }
};

struct KWinKeyStateTapSource::Connection {
  std::unique_ptr<WaylandConnection> wayland;
  org_kde_kwin_keystate* keystate = nullptr;
  std::unique_ptr<WaylandEventThread> thread;
  // The listener's data: the shared state, kept alive for as long as the proxy.
  std::shared_ptr<Shared> listening;

  // The thread stops first, so that no event is dispatched to a proxy being destroyed. Older
  // versions have no destroy request, so there the proxy is freed on this side alone. The flush
  // sends the request before the connection closes.
  ~Connection() {
    if (thread) thread->stop();
    if (keystate) {
      if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keystate)) >= ORG_KDE_KWIN_KEYSTATE_DESTROY_SINCE_VERSION) {
        org_kde_kwin_keystate_destroy(keystate);
      } else {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keystate));
      }
    }
    if (wayland) wl_display_flush(wayland->display());
  }
};

namespace {

// `data` is the address of the connection's shared_ptr, not of Shared itself, so keyChanged can be
// given an owning pointer to make weak ones from.
void onStateChanged(void* data, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state) {
  auto* shared = static_cast<std::shared_ptr<KWinKeyStateTapSource::Shared>*>(data);
  (*shared)->keyChanged(key, state, *shared);
}

const org_kde_kwin_keystate_listener keystateListener = {onStateChanged};

}  // namespace

KWinKeyStateTapSource::KWinKeyStateTapSource(EventKinds kinds, std::shared_ptr<KWinBridge> bridge,
                                             std::string waylandDisplay)
    : kinds_(kinds), bridge_(std::move(bridge)), waylandDisplay_(std::move(waylandDisplay)),
      shared_(std::make_shared<Shared>()) {
  shared_->kinds = kinds;
  shared_->bridge = bridge_;
}

KWinKeyStateTapSource::~KWinKeyStateTapSource() { stop(); }

bool KWinKeyStateTapSource::start(Handler handler) {
  // While connected, a second start changes nothing: the first handler stays.
  if (connection_) return true;
  if (!bridge_) {
    Log::engine().error("kwin tap: no bridge script in KWin, so no pointer during a chord");
    return false;
  }
  auto wayland = WaylandConnection::open(waylandDisplay_);
  if (!wayland) {
    Log::engine().error("kwin tap: no Wayland connection ({})", wayland.error().message);
    return false;
  }
  auto connection = std::make_unique<Connection>();
  connection->wayland = std::move(*wayland);
  connection->keystate = static_cast<org_kde_kwin_keystate*>(
      connection->wayland->bind(&org_kde_kwin_keystate_interface, KWinKeyStates::modifiersVersion));
  if (!connection->keystate) {
    Log::engine().error("kwin tap: KWin offers no org_kde_kwin_keystate");
    return false;
  }
  const std::uint32_t version = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(connection->keystate));
  if (version < KWinKeyStates::modifiersVersion) {
    Log::engine().error("kwin tap: KWin's org_kde_kwin_keystate is version {}, which tells no modifier keys (5 does)",
                        version);
    return false;
  }
  {
    // Set before the thread starts, because deliver drops events while `running` is false.
    std::lock_guard hold(shared_->lock);
    shared_->handler = std::move(handler);
    shared_->running = true;
  }
  // The listener's data lives in the connection, which outlives the thread.
  connection->listening = shared_;
  org_kde_kwin_keystate_add_listener(connection->keystate, &keystateListener, &connection->listening);
  auto thread = WaylandEventThread::start(connection->wayland->display());
  if (!thread) {
    Log::engine().error("kwin tap: no event thread ({})", thread.error());
    std::lock_guard hold(shared_->lock);
    shared_->running = false;
    shared_->handler = nullptr;
    return false;
  }
  connection->thread = std::move(*thread);
  WaylandEventThread* events = connection->thread.get();
  org_kde_kwin_keystate* keystate = connection->keystate;
  {
    std::lock_guard hold(shared_->lock);
    shared_->postHere = [events](std::function<void()> job) { events->post(std::move(job)); };
  }
  // The states as they are now; later changes follow as they happen.
  events->post([keystate] { org_kde_kwin_keystate_fetchStates(keystate); });
  connection_ = std::move(connection);
  return true;
}

void KWinKeyStateTapSource::stop() {
  {
    std::lock_guard hold(shared_->lock);
    shared_->running = false;
    shared_->handler = nullptr;
  }
  if (!connection_) return;
  // The chord state belongs to the Wayland thread, so the cleanup is posted there and waited for.
  // postHere is emptied next, before the reset destroys the thread it points to.
  connection_->thread->post([shared = shared_] { shared->end(); });
  connection_->thread->sync();
  {
    std::lock_guard hold(shared_->lock);
    shared_->postHere = nullptr;
  }
  connection_.reset();
}

// Read at the next change of the held modifiers; a chord already held is not judged again until
// then.
void KWinKeyStateTapSource::setWatchedChords(std::vector<Modifier> chords) {
  std::lock_guard hold(shared_->lock);
  shared_->chords = std::move(chords);
}

bool kwinKeyStateOffered(const std::string& display) {
  auto wayland = WaylandConnection::open(display);
  if (!wayland) return false;
  auto* keystate = static_cast<org_kde_kwin_keystate*>(
      (*wayland)->bind(&org_kde_kwin_keystate_interface, KWinKeyStates::modifiersVersion));
  if (!keystate) return false;
  const bool tellsModifiers =
      wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keystate)) >= KWinKeyStates::modifiersVersion;
  org_kde_kwin_keystate_destroy(keystate);
  (*wayland)->roundtrip();
  return tellsModifiers;
}

void KWinKeyStateTapSource::sync() {
  if (connection_) connection_->thread->sync();
}

}  // namespace orvane
