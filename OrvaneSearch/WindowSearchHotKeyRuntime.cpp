/*
 * Turns key and mouse events from an event tap into text-search and voice triggers. The tap's
 * handler only packs an event and posts it to one queue; the hotkey processors advance there, and
 * the callbacks are called from there. Both hops hold the runtime weakly, so events arriving after
 * its last owner has gone are dropped.
 */
#include "OrvaneSearch/WindowSearchHotKeyRuntime.h"

#include <pthread.h>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

spdlog::logger& hotKeyLog() {
  static const auto logger = Log::category("windowsearch.hotkeys");
  return *logger;
}

// An empty result marks the hotkey as unbound; start and the process methods test for that instead
// of checking the hotkey again.
std::optional<HotKeyProcessor> processorFor(const HotKey& hotkey) {
  if (!WindowSearchHotKeyRuntime::isBound(hotkey)) return std::nullopt;
  return HotKeyProcessor(hotkey, false, false, HotKeyProcessor::defaultMinimumKeyTime);
}

}  // namespace

WindowSearchHotKeyRuntime::WindowSearchHotKeyRuntime(HotKey textHotkey, HotKey voiceHotkey,
                                                     std::unique_ptr<EventTapping> tap, Clock now)
    : tap_(std::move(tap)),
      now_(std::move(now)),
      textHotkey_(textHotkey),
      voiceHotkey_(voiceHotkey),
      textProcessor_(processorFor(textHotkey)),
      voiceProcessor_(processorFor(voiceHotkey)),
      queue_(queueLabel) {
  // Linux thread names hold 15 characters; the label stays whole elsewhere.
  queue_.async([] { pthread_setname_np(pthread_self(), "ws.hotkeys"); });
}

WindowSearchHotKeyRuntime::~WindowSearchHotKeyRuntime() {
  if (tap_) tap_->stop();
}

// Must be called on an object owned by a shared_ptr, or the weak pointer is empty and every event
// is dropped. A repeated call while started returns true without touching the tap; after a failed
// install, started_ stays false and the next call tries again.
bool WindowSearchHotKeyRuntime::start() {
  if (!hasBinding() || !tap_) return false;
  if (started_) return true;
  std::weak_ptr<WindowSearchHotKeyRuntime> weak = weak_from_this();
  std::vector<HotKey> watched;
  if (textProcessor_) watched.push_back(textHotkey_);
  if (voiceProcessor_) watched.push_back(voiceHotkey_);
  tap_->setWatchedHotKeys(std::move(watched));
  // This object owns the tap, so a strong pointer in the handler could keep both alive for good.
  started_ = tap_->start([weak](const InputEvent& event) {
    if (auto self = weak.lock()) self->handle(event);
  });
  if (!started_) {
    hotKeyLog().error("windowsearch hotkey tap FAILED to install — grant Accessibility to the app");
    return false;
  }
  hotKeyLog().info("windowsearch hotkey tap installed (text={} voice={})", textProcessor_.has_value(),
                   voiceProcessor_.has_value());
  return true;
}

void WindowSearchHotKeyRuntime::stop() {
  if (tap_) tap_->stop();
  // Cleared so that a later start installs the tap again.
  started_ = false;
}

void WindowSearchHotKeyRuntime::drain() { queue_.sync([] {}); }

void WindowSearchHotKeyRuntime::handle(const InputEvent& event) {
  std::weak_ptr<WindowSearchHotKeyRuntime> weak = weak_from_this();
  // Jobs carry their own copy of the key, since the event is only a reference and the job runs
  // later.
  auto post = [&](auto job) {
    queue_.async([weak, job] {
      if (auto self = weak.lock()) job(*self);
    });
  };
  if (const auto* e = event.asModifiersChanged()) {
    const KeyEvent key{std::nullopt, e->modifiers};
    post([key](WindowSearchHotKeyRuntime& self) { self.process(key); });
  } else if (const auto* e = event.asKeyDown()) {
    const KeyEvent key{e->key, e->modifiers};
    post([key](WindowSearchHotKeyRuntime& self) { self.process(key); });
  } else if (const auto* e = event.asKeyUp()) {
    // A released key reads as a chord without key.
    const KeyEvent key{std::nullopt, e->modifiers};
    // Releasing K with Control still held gives no key plus Control, the same form as a modifier
    // change.
    post([key](WindowSearchHotKeyRuntime& self) { self.process(key); });
  } else if (event.asMouseDown()) {
    post([](WindowSearchHotKeyRuntime& self) { self.processMouseClick(); });
  }
}

void WindowSearchHotKeyRuntime::process(const KeyEvent& event) {
  // One clock reading serves both processors, so they judge the event at the same moment.
  const auto now = now_();
  if (textProcessor_) {
    const auto output = textProcessor_->process(event, now);
    // Text search acts on this one output alone, while the voice side below passes on each output
    // it gets, translated by the activation policy.
    if (output == HotKeyProcessor::Output::startRecording && onTextSearch) onTextSearch();
  }
  if (voiceProcessor_) {
    if (const auto output = voiceProcessor_->process(event, now); output && onVoiceTrigger) {
      onVoiceTrigger(MicActivationPolicy::trigger(*output));
    }
  }
}

// Clicks reach the voice processor only; the text hotkey's state is not affected by them.
void WindowSearchHotKeyRuntime::processMouseClick() {
  if (!voiceProcessor_) return;
  if (const auto output = voiceProcessor_->processMouseClick(now_()); output && onVoiceTrigger) {
    onVoiceTrigger(MicActivationPolicy::trigger(*output));
  }
}

}  // namespace orvane
