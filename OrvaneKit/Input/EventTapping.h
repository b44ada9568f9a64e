#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "OrvaneKit/Input/HotKey.h"
#include "OrvaneKit/Input/InputEvent.h"

namespace orvane {

// A passive source of global input events: it listens, hands each event of its
// families on to one handler, and never alters, delays or swallows input.
// Each consumer owns its own source; a running source has a thread of its own.
class EventTapping {
 public:
  // Called on the source's own thread, synchronously, once per event. It must
  // return quickly (forward to a queue) and be safe to call from any thread.
  using Handler = std::function<void(const InputEvent&)>;

  virtual ~EventTapping();
  EventTapping(const EventTapping&) = delete;
  EventTapping& operator=(const EventTapping&) = delete;

  // Installs the tap and starts delivering events to `handler`. Returns false
  // (and logs why) when the input service is missing; the source then stays
  // idle. Any thread; does not block longer than about 250 ms.
  virtual bool start(Handler handler) = 0;

  // Stops delivery and joins the source's thread, waiting at most about one
  // second. One event may still reach the handler while stop runs. Harmless on
  // a source that is not running. Any thread except the source's own.
  virtual void stop() = 0;

  // Whether the handler needs the pointer's position with each pointer move
  // right now. While it does not, a source may hand moves on without asking
  // the input service where the pointer is (such a move carries the last
  // position the source knew, which may be old), or not hand them on at all,
  // so a consumer that needs moves says so here. Events of other kinds always
  // carry a fresh position. On (the default) until told otherwise. Any thread,
  // also the handler itself; takes effect from the next event. A source that
  // wraps another passes it on.
  virtual void setNeedsPointerPositions(bool needed) { pointerDemand_->store(needed, std::memory_order_relaxed); }
  bool needsPointerPositions() const { return pointerDemand_->load(std::memory_order_relaxed); }

  // The held modifier sets the handler acts on (the window engine's chords).
  // A source that hears every modifier change ignores them; one that has to ask
  // the compositor for each chord (sway's key bindings) reports the changes
  // into and out of these. Any thread, before or after start().
  virtual void setWatchedChords(std::vector<Modifier> chords) { (void)chords; }

  // The hot keys the handler acts on (dictation's, window search's). A source
  // that hears every key ignores them; one that has to ask the compositor for
  // each (sway's key bindings) reports only their presses and releases. Any
  // thread, before or after start().
  virtual void setWatchedHotKeys(std::vector<HotKey> hotKeys) { (void)hotKeys; }

 protected:
  EventTapping() = default;

  // The flag above, for a source's own thread, which may outlive the source.
  std::shared_ptr<const std::atomic<bool>> pointerDemand() const { return pointerDemand_; }

 private:
  std::shared_ptr<std::atomic<bool>> pointerDemand_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace orvane
