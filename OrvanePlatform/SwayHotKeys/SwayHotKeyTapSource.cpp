/*
 * Turns key bindings registered in sway at run time into input events for a handler. start() opens
 * the IPC connection, stores the handler, subscribes to events and binds the watched keys; a
 * binding event is then parsed from its command text and passed to Shared::deliver(). The key
 * list, the handler and the record of what is bound live in Shared under its lock, while bindLock_
 * keeps whole rebinding rounds apart.
 */
#include "OrvanePlatform/SwayHotKeys/SwayHotKeyTapSource.h"

#include "OrvaneKit/Support/Log.h"
#include "OrvanePlatform/Sway/SwayIPC.h"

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
  std::vector<SwayHotKeyBinding> bound;

  // The handler is copied and called without the lock, so it may change the hot keys itself. A
  // press sends modifiers before the key and a release sends them after it: for Control+K that is
  // modifiers, key down, key up, then no modifiers. A hot key without a key sends modifier changes
  // alone.
  void deliver(const SwayHotKeyEvent& event) {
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
      h(InputEvent::modifiersChanged(event.key ? Modifier() : event.held, nowhere));
    }
  }
};

SwayHotKeyTapSource::SwayHotKeyTapSource(std::string swaySocket)
    : swaySocket_(std::move(swaySocket)), shared_(std::make_shared<Shared>()) {}

SwayHotKeyTapSource::~SwayHotKeyTapSource() { stop(); }

bool SwayHotKeyTapSource::start(Handler handler) {
  stop();
  auto ipc = swaySocket_.empty() ? SwayIPC::connect() : SwayIPC::connect(swaySocket_);
  if (!ipc) {
    log().error("sway hot keys: no IPC ({})", ipc.error().message);
    return false;
  }
  {
    std::lock_guard hold(shared_->lock);
    shared_->handler = std::move(handler);
  }
  ipc_ = std::move(*ipc);
  std::weak_ptr<Shared> weak = shared_;
  auto subscription = SwaySubscription::start(
      ipc_->path(), {"binding", "workspace"}, [weak, this](std::string_view event, const nlohmann::json& payload) {
        auto shared = weak.lock();
        if (!shared) return;
        if (event == "workspace" && payload.value("change", "") == "reload") {
          // A reload drops the bindings added at run time.
          bind();
          return;
        }
        if (event != "binding" || !payload.contains("binding")) return;
        // A binding whose command does not parse as a hot key command is passed over.
        if (auto hotKey = parseSwayHotKeyCommand(payload["binding"].value("command", ""))) shared->deliver(*hotKey);
      });
  if (!subscription) {
    log().error("sway hot keys: no IPC subscription ({})", subscription.error().message);
    stop();
    return false;
  }
  subscription_ = std::move(*subscription);
  bind();
  return true;
}

// The bindings are removed while ipc_ is still open, because unbind() sends through it; the
// connection closes last.
void SwayHotKeyTapSource::stop() {
  subscription_.reset();
  if (ipc_) unbind();
  {
    std::lock_guard hold(shared_->lock);
    shared_->handler = nullptr;
  }
  ipc_.reset();
}

void SwayHotKeyTapSource::setWatchedHotKeys(std::vector<HotKey> hotKeys) {
  {
    std::lock_guard hold(shared_->lock);
    if (shared_->hotKeys == hotKeys) return;
    shared_->hotKeys = std::move(hotKeys);
  }
  // Before start() the list is just stored, and start() binds it.
  if (ipc_) bind();
}

void SwayHotKeyTapSource::bind() {
  // Held for the whole round, so a reload and a new key list cannot mix their commands. The shared
  // lock is taken just for the copies, so deliver() need not wait for IPC.
  std::lock_guard rebinding(bindLock_);
  std::vector<SwayHotKeyBinding> wanted, old;
  {
    std::lock_guard hold(shared_->lock);
    wanted = swayHotKeyBindings(shared_->hotKeys, usKeysymName);
    old = shared_->bound;
  }
  // After a reload sway holds none of the old ones; unbinding a missing one
  // only fails that command, so each goes on its own.
  for (const auto& binding : old) (void)ipc_->runCommand(binding.unbindCommand());
  for (const auto& binding : wanted) {
    if (auto done = ipc_->runCommand(binding.bindCommand()); !done) {
      log().warn("sway hot keys: sway refused \"{}\": {}", binding.bindCommand(), done.error().message);
    }
  }
  // A refused binding is recorded as well; its later unbind command then merely fails.
  std::lock_guard hold(shared_->lock);
  shared_->bound = std::move(wanted);
}

void SwayHotKeyTapSource::unbind() {
  std::lock_guard rebinding(bindLock_);
  std::vector<SwayHotKeyBinding> old;
  {
    std::lock_guard hold(shared_->lock);
    // The swap empties the record, so a second call sends nothing.
    old.swap(shared_->bound);
  }
  for (const auto& binding : old) (void)ipc_->runCommand(binding.unbindCommand());
}

std::vector<std::string> SwayHotKeyTapSource::boundCommands() const {
  std::lock_guard hold(shared_->lock);
  std::vector<std::string> out;
  for (const auto& b : shared_->bound) out.push_back(b.bindCommand());
  return out;
}

}  // namespace orvane
