/*
 * Delivers sway's hot-key binding events to a handler as keyboard input events. start connects,
 * stores the handler and gives SwayRuntimeBindings two callbacks: one computes the bind commands
 * from the watched hot keys, the other parses an event's command and delivers it. Both reach the
 * handler and the hot keys through Shared, whose mutex guards the two; bindings_ is called without
 * that mutex held.
 */
#include "OrvanePlatform/Sway/HotKeys/SwayHotKeyTapSource.h"

#include <mutex>

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Sway/SwayRuntimeBindings.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("input.hotkeys");
  return *logger;
}

}  // namespace

struct SwayHotKeyTapSource::Shared {
  mutable std::mutex lock;
  Handler handler;  // under lock
  std::vector<HotKey> hotKeys;

  void deliver(const SwayHotKeyEvent& event) {
    // Copied and then called outside the lock, so a handler that calls setWatchedHotKeys does not
    // block on this mutex.
    Handler h;
    {
      std::lock_guard hold(lock);
      h = handler;
    }
    if (!h) return;
    const Point nowhere{};
    if (event.edge == SwayHotKeyBinding::Edge::press) {
      h(InputEvent::modifiersChanged(event.held, nowhere));
      if (event.key) h(InputEvent::keyDown(*event.key, event.held));
    } else {
      if (event.key) h(InputEvent::keyUp(*event.key, event.held));
      // Releasing control+space gives keyUp with control still held, then an empty set; a
      // modifier-only release reports the binding's held set.
      h(InputEvent::modifiersChanged(event.key ? Modifier() : event.held, nowhere));
    }
  }
};

SwayHotKeyTapSource::SwayHotKeyTapSource(std::string swaySocket)
    : swaySocket_(std::move(swaySocket)),
      shared_(std::make_shared<Shared>()),
      bindings_(std::make_unique<SwayRuntimeBindings>(log(), "sway hot keys")) {}

SwayHotKeyTapSource::~SwayHotKeyTapSource() { stop(); }

bool SwayHotKeyTapSource::start(Handler handler) {
  stop();
  if (auto connected = bindings_->connect(swaySocket_); !connected) {
    log().error("sway hot keys: no IPC ({})", connected.error().message);
    return false;
  }
  {
    std::lock_guard hold(shared_->lock);
    shared_->handler = std::move(handler);
  }
  // Weak, so the callbacks do nothing once the source is gone.
  std::weak_ptr<Shared> weak = shared_;
  auto followed = bindings_->follow(
      [weak]() -> std::vector<SwayRuntimeBindings::Commands> {
        auto shared = weak.lock();
        if (!shared) return {};
        std::lock_guard hold(shared->lock);
        return SwayRuntimeBindings::commandsOf(swayHotKeyBindings(shared->hotKeys, usKeysymName));
      },
      [weak](const std::string& command) {
        auto shared = weak.lock();
        if (!shared) return;
        if (auto hotKey = parseSwayHotKeyCommand(command)) shared->deliver(*hotKey);
      });
  if (!followed) {
    log().error("sway hot keys: no IPC subscription ({})", followed.error().message);
    stop();
    return false;
  }
  return true;
}

void SwayHotKeyTapSource::stop() {
  // Comes before the lock: the callbacks take it too, so waiting here for a running one while
  // holding it would never end.
  bindings_->stop();
  std::lock_guard hold(shared_->lock);
  shared_->handler = nullptr;
}

void SwayHotKeyTapSource::setWatchedHotKeys(std::vector<HotKey> hotKeys) {
  {
    std::lock_guard hold(shared_->lock);
    // An equal list, order included, leaves sway's bindings alone.
    if (shared_->hotKeys == hotKeys) return;
    shared_->hotKeys = std::move(hotKeys);
  }
  // Outside the lock, which the callback computing the commands takes itself.
  bindings_->rebind();
}

std::vector<std::string> SwayHotKeyTapSource::boundCommands() const { return bindings_->boundCommands(); }

}  // namespace orvane
