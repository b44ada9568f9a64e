#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "OrvaneKit/Input/EventTapping.h"
#include "OrvaneKit/Input/HotKey.h"
#include "OrvaneKit/STT/HotKeyProcessor.h"
#include "OrvaneKit/STT/MicActivationPolicy.h"
#include "OrvaneKit/Support/SerialQueue.h"

namespace orvane {

// Watches the global keyboard for the two window-search hot keys: a press of
// the text key asks for a typed search; the voice key's press-and-hold outputs
// become push-to-talk triggers. One passive tap, one press-state machine per
// bound key, all key work on one serial queue. Held by shared_ptr: the tap and
// the queued work hold it weakly.
class WindowSearchHotKeyRuntime : public std::enable_shared_from_this<WindowSearchHotKeyRuntime> {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr const char* queueLabel = "com.brevik.orvane.windowsearch.hotkeys";

  WindowSearchHotKeyRuntime(HotKey textHotkey, HotKey voiceHotkey, std::unique_ptr<EventTapping> tap,
                            Clock now = std::chrono::system_clock::now);
  ~WindowSearchHotKeyRuntime();
  WindowSearchHotKeyRuntime(const WindowSearchHotKeyRuntime&) = delete;
  WindowSearchHotKeyRuntime& operator=(const WindowSearchHotKeyRuntime&) = delete;

  // Set before start(); called on the hot-key queue.
  std::function<void()> onTextSearch;
  std::function<void(MicActivationPolicy::Trigger)> onVoiceTrigger;

  // A key or at least one modifier is set.
  static bool isBound(const HotKey& hotkey) { return hotkey.key.has_value() || !hotkey.modifiers.isEmpty(); }
  bool hasBinding() const { return textProcessor_.has_value() || voiceProcessor_.has_value(); }

  // Installs the tap; false when nothing is bound (silently) or the tap cannot
  // be installed (logged). A second call while started answers true. Main thread.
  bool start();
  // Stops the tap; queued work still runs. Main thread.
  void stop();
  bool isStarted() const { return started_; }

  // Waits until the events handed over so far have been processed.
  void drain();

private:
  void handle(const InputEvent& event);
  void process(const KeyEvent& event);
  void processMouseClick();

  std::unique_ptr<EventTapping> tap_;
  Clock now_;
  HotKey textHotkey_;   // as given, for the tap to watch
  HotKey voiceHotkey_;
  std::optional<HotKeyProcessor> textProcessor_;
  std::optional<HotKeyProcessor> voiceProcessor_;
  bool started_ = false;
  SerialQueue queue_;
};

}  // namespace orvane
