#pragma once

#include <optional>

#include "OrvaneKit/Input/HotKey.h"
#include "OrvaneKit/STT/KeyEvent.h"
#include "OrvaneKit/STT/SttTime.h"

namespace orvane {

// Turns the stream of keyboard chords into the three hot-key gestures:
//   press and hold   press the hot key to start, release it to stop;
//   double-tap lock  a second press released within 0.3 s of the previous
//                    release keeps its recording running until the next press;
//   tap to lock      (useDoubleTapOnly and doubleTapLockEnabled, hot key with a
//                    key) a quick tap starts a locked recording, the next press
//                    stops it.
// A chord spoiled by a foreign key or modifier swallows all input until every
// key and modifier is up, so it can never start a recording later. A plain
// value: the owner feeds every event in order with its time, on one queue.
class HotKeyProcessor {
public:
  // What the owner is asked to do.
  enum class Output { startRecording, stopRecording, cancel, discard };

  // The gesture state:
  //   pressAndHold   a recording started by the press at `startTime`
  //   idle           no recording of ours
  //   doubleTapLock  a recording runs hands-free until the next press
  struct State {
    enum class Kind { pressAndHold, idle, doubleTapLock };
    Kind kind = Kind::idle;
    SttInstant startTime{};  // pressAndHold only

    static State idle() { return {Kind::idle, {}}; }
    static State pressAndHold(SttInstant startTime) { return {Kind::pressAndHold, startTime}; }
    static State doubleTapLock() { return {Kind::doubleTapLock, {}}; }

    bool operator==(const State& other) const {
      return kind == other.kind && (kind != Kind::pressAndHold || startTime == other.startTime);
    }
  };

  static constexpr double defaultMinimumKeyTime = 0.2;  // s
  // Window for taps and double taps; also the floor of the early-interrupt
  // window of a modifier-only hot key.
  static constexpr SttDuration doubleTapThreshold = std::chrono::milliseconds(300);
  // Window in which another chord interrupts the hold of a hot key with a key.
  static constexpr SttDuration pressAndHoldCancelThreshold = std::chrono::seconds(1);

  HotKeyProcessor(HotKey hotkey, bool useDoubleTapOnly, bool doubleTapLockEnabled, double minimumKeyTime);

  // Feeds one chord snapshot with its time.
  std::optional<Output> process(const KeyEvent& event, SttInstant now);
  // Reports a mouse button press.
  std::optional<Output> processMouseClick(SttInstant now);

  // The hot key is held or locked.
  bool isMatched() const { return state_.kind != State::Kind::idle; }
  const State& state() const { return state_; }

  // Changing the settings leaves the state, the last tap and a spoiled chord as they are.
  const HotKey& hotkey() const { return hotkey_; }
  void setHotkey(HotKey hotkey) { hotkey_ = hotkey; }
  bool useDoubleTapOnly() const { return useDoubleTapOnly_; }
  void setUseDoubleTapOnly(bool value) { useDoubleTapOnly_ = value; }
  bool doubleTapLockEnabled() const { return doubleTapLockEnabled_; }
  void setDoubleTapLockEnabled(bool value) { doubleTapLockEnabled_ = value; }
  double minimumKeyTime() const { return minimumKeyTime_; }
  void setMinimumKeyTime(double seconds);

private:
  bool chordMatchesHotkey(const KeyEvent& event) const;
  bool chordIsDirty(const KeyEvent& event) const;
  bool isReleaseForActiveHotkey(const KeyEvent& event) const;
  bool isDoubleTapOnlyEnabledForCurrentHotkey() const;
  // max(minimumKeyTime, 0.3 s): how early a click spoils a modifier-only hold.
  SttDuration modifierOnlyInterruptWindow() const;
  std::optional<Output> handleMatchingChord(SttInstant now);
  std::optional<Output> handleNonmatchingChord(const KeyEvent& event, SttInstant now);
  void resetToIdle();

  HotKey hotkey_;
  bool useDoubleTapOnly_;
  bool doubleTapLockEnabled_;
  double minimumKeyTime_;
  SttDuration minimumKeyDuration_;
  State state_;
  std::optional<SttInstant> lastTapAt_;
  bool isDirty_ = false;
};

// Decides after the fact whether a finished recording was long enough to
// transcribe.
struct RecordingDecisionEngine {
  static constexpr SttDuration modifierOnlyMinimumDuration = std::chrono::milliseconds(300);

  struct Context {
    HotKey hotkey;
    double minimumKeyTime = HotKeyProcessor::defaultMinimumKeyTime;  // s
    std::optional<SttInstant> recordingStartTime;
    SttInstant currentTime{};
    bool operator==(const Context&) const = default;
  };

  enum class Decision { discardShortRecording, proceedToTranscription };

  // A modifier-only hot key's recording shorter than max(minimumKeyTime, 0.3 s)
  // is discarded (a missing start counts as no time at all); a hot key with a
  // key always proceeds.
  static Decision decide(const Context& context);
};

}  // namespace orvane
