#include "OrvaneKit/STT/HotKeyProcessor.h"

#include <algorithm>

namespace orvane {

namespace {

// The kinds of `held` that `required` lacks.
Modifier foreignKinds(Modifier held, Modifier required) {
  return held.kindsOnly().subtracting(required.kindsOnly());
}

}  // namespace

HotKeyProcessor::HotKeyProcessor(HotKey hotkey, bool useDoubleTapOnly, bool doubleTapLockEnabled,
                                 double minimumKeyTime)
    : hotkey_(hotkey),
      useDoubleTapOnly_(useDoubleTapOnly),
      doubleTapLockEnabled_(doubleTapLockEnabled),
      minimumKeyTime_(minimumKeyTime),
      minimumKeyDuration_(sttDurationFromSeconds(minimumKeyTime)) {}

void HotKeyProcessor::setMinimumKeyTime(double seconds) {
  minimumKeyTime_ = seconds;
  minimumKeyDuration_ = sttDurationFromSeconds(seconds);
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::process(const KeyEvent& event, SttInstant now) {
  // Escape cancels a held or locked recording, even from a spoiled chord. In
  // idle it is just another key.
  if (event.key == KeyCode::escape && state_.kind != State::Kind::idle) {
    isDirty_ = true;
    resetToIdle();
    return Output::cancel;
  }

  // A spoiled chord swallows everything until the full release, which then
  // goes on like any other event. The tap stored before the chord was spoiled
  // is forgotten, or that release would complete a tap-to-lock.
  if (isDirty_) {
    if (event.key) return std::nullopt;
    if (!event.modifiers.kindsOnly().isEmpty()) return std::nullopt;
    isDirty_ = false;
    lastTapAt_.reset();
  }

  if (chordMatchesHotkey(event)) return handleMatchingChord(now);
  if (chordIsDirty(event)) isDirty_ = true;
  return handleNonmatchingChord(event, now);
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::processMouseClick(SttInstant now) {
  // A click early in a modifier-only hold means the modifiers were meant for
  // the click (Control-click, Option-drag), not for dictation.
  if (hotkey_.key || state_.kind != State::Kind::pressAndHold) return std::nullopt;
  if (now - state_.startTime >= modifierOnlyInterruptWindow()) return std::nullopt;
  isDirty_ = true;
  resetToIdle();
  return Output::discard;
}

bool HotKeyProcessor::chordMatchesHotkey(const KeyEvent& event) const {
  // An unbound hot key (no key, no modifiers) would match every full release.
  if (!hotkey_.key && hotkey_.modifiers.kindsOnly().isEmpty()) return false;
  if (hotkey_.key) return event.key == hotkey_.key && event.modifiers.satisfies(hotkey_.modifiers);
  return !event.key && event.modifiers.satisfies(hotkey_.modifiers);
}

bool HotKeyProcessor::chordIsDirty(const KeyEvent& event) const {
  if (!foreignKinds(event.modifiers, hotkey_.modifiers).isEmpty()) return true;
  if (hotkey_.key) return event.key && event.key != hotkey_.key;
  return event.key.has_value();
}

bool HotKeyProcessor::isReleaseForActiveHotkey(const KeyEvent& event) const {
  if (event.key) return false;
  if (hotkey_.key) return foreignKinds(event.modifiers, hotkey_.modifiers).isEmpty();
  return !hotkey_.modifiers.kindsOnly().isSubset(event.modifiers.kindsOnly());
}

bool HotKeyProcessor::isDoubleTapOnlyEnabledForCurrentHotkey() const {
  return useDoubleTapOnly_ && doubleTapLockEnabled_ && hotkey_.key.has_value();
}

SttDuration HotKeyProcessor::modifierOnlyInterruptWindow() const {
  return std::max(minimumKeyDuration_, doubleTapThreshold);
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::handleMatchingChord(SttInstant now) {
  switch (state_.kind) {
    case State::Kind::pressAndHold:
      // A repeated press or key repeat.
      return std::nullopt;
    case State::Kind::idle:
      if (isDoubleTapOnlyEnabledForCurrentHotkey()) {
        lastTapAt_ = now;
        return std::nullopt;
      }
      state_ = State::pressAndHold(now);
      return Output::startRecording;
    case State::Kind::doubleTapLock:
      resetToIdle();
      return Output::stopRecording;
  }
  return std::nullopt;
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::handleNonmatchingChord(const KeyEvent& event,
                                                                              SttInstant now) {
  const bool fullyReleased = !event.key && event.modifiers.kindsOnly().isEmpty();
  const bool tapMode = isDoubleTapOnlyEnabledForCurrentHotkey();

  switch (state_.kind) {
    case State::Kind::pressAndHold: {
      if (isReleaseForActiveHotkey(event)) {
        // The second press of a double tap: keep its recording running.
        if (doubleTapLockEnabled_ && lastTapAt_ && now - *lastTapAt_ < doubleTapThreshold) {
          state_ = State::doubleTapLock();
          return std::nullopt;
        }
        state_ = State::idle();
        if (doubleTapLockEnabled_) {
          lastTapAt_ = now;
        } else {
          lastTapAt_.reset();
        }
        return Output::stopRecording;
      }
      const SttDuration held = now - state_.startTime;
      if (!hotkey_.key) {
        // One side of the hot key's own modifier let go while the other
        // stays down (both Alt keys held, the right one released) still
        // holds the hot key: the stop comes when both are up.
        if (!event.key && foreignKinds(event.modifiers, hotkey_.modifiers).isEmpty()) return std::nullopt;
        // Another key with the modifiers held is a shortcut (Ctrl+Alt+T),
        // however long the modifiers were held before it: not dictation.
        resetToIdle();
        isDirty_ = true;
        return Output::discard;
      }
      if (held >= pressAndHoldCancelThreshold) return std::nullopt;
      resetToIdle();
      isDirty_ = true;
      return held < minimumKeyDuration_ ? Output::discard : Output::stopRecording;
    }
    case State::Kind::idle:
      if (!tapMode || !fullyReleased || !lastTapAt_) return std::nullopt;
      if (now - *lastTapAt_ < doubleTapThreshold) {
        state_ = State::doubleTapLock();
        return Output::startRecording;
      }
      lastTapAt_.reset();
      return std::nullopt;
    case State::Kind::doubleTapLock:
      if (!tapMode || !fullyReleased) return std::nullopt;
      resetToIdle();
      return Output::stopRecording;
  }
  return std::nullopt;
}

void HotKeyProcessor::resetToIdle() {
  state_ = State::idle();
  lastTapAt_.reset();
}

RecordingDecisionEngine::Decision RecordingDecisionEngine::decide(const Context& context) {
  const SttDuration duration =
      context.recordingStartTime ? context.currentTime - *context.recordingStartTime : SttDuration::zero();
  const SttDuration floor = std::max(sttDurationFromSeconds(context.minimumKeyTime), modifierOnlyMinimumDuration);
  if (!context.hotkey.key && duration < floor) return Decision::discardShortRecording;
  return Decision::proceedToTranscription;
}

}  // namespace orvane
