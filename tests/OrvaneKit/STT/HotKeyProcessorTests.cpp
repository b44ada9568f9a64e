/*
 * Drives HotKeyProcessor with scripted key events and mouse clicks at fixed times, and checks the
 * output of each step and the state left at the end. Time is always passed in through at(), so
 * nothing sleeps and exact boundaries can be tested. Further tests change settings in the middle
 * of a hold, check how RecordingDecisionEngine judges a finished recording by its length, and
 * check the conversion from seconds to a duration. The processor and the decision engine belong
 * together: a modifier-only hold of 250 ms still yields stopRecording, and it is the decision
 * engine that then discards it.
 */
#include "OrvaneKit/STT/HotKeyProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using Output = HotKeyProcessor::Output;
using State = HotKeyProcessor::State;

// Script times are offsets from this point, so at(0) is a real instant that differs from a
// default-constructed SttInstant. Constants at namespace scope are initialised from top to bottom,
// so this one and the modifiers below must stay above whatever uses them.
const SttInstant t0 = SttInstant{} + std::chrono::hours(500'000);
SttInstant at(int ms) {
  return t0 + std::chrono::milliseconds(ms);
}

// The kind and the side are separate bits, and a hot key that names a side needs that side held.
// Left option alone does not match rightOption, while bothOptions does because it contains its
// bits.
const Modifier rightOption = Modifier::option | Modifier::rightOption;
const Modifier leftOption = Modifier::option | Modifier::leftOption;
const Modifier bothOptions = Modifier::option | Modifier::leftOption | Modifier::rightOption;
// Nothing held. As a chord without a key this is the full release that ends swallowing; a letter
// pressed with no modifiers is not one.
const Modifier none{};
const KeyCode letterA = KeyCode::a;

// One input of a script: a chord, or a mouse click when `event` is none.
struct Step {
  std::optional<KeyEvent> event;
  // Offset from t0, not the gap since the previous step.
  int ms;
  // An empty value is checked too: the processor must then return nothing.
  std::optional<Output> expected;
};

// An event describes everything held at that moment, not a change. After press(space, fn),
// chord(fn) therefore means that space was let go while fn stayed down, and chord(none) that both
// are up.
Step chord(Modifier held, int ms, std::optional<Output> expected = std::nullopt) {
  return {KeyEvent{std::nullopt, held}, ms, expected};
}
Step press(KeyCode key, Modifier held, int ms, std::optional<Output> expected = std::nullopt) {
  return {KeyEvent{key, held}, ms, expected};
}
Step click(int ms, std::optional<Output> expected = std::nullopt) {
  return {std::nullopt, ms, expected};
}

// One row of the table: the settings for a fresh processor, the inputs to feed it and the state it
// must end in.
struct Script {
  std::string name;
  HotKey hotkey;
  // Takes effect only for a hot key with a key. The press then gives nothing, and a full release
  // within 0.3 s starts a locked recording. A modifier-only hot key starts on the press
  // regardless.
  bool useDoubleTapOnly;
  bool doubleTapLockEnabled;
  // In seconds. A keyed hot key uses it as given, while the mouse click window of a modifier-only
  // one is at least 0.3 s: with 0.2 a click at 300 ms is ignored, with 0.5 a click at 400 ms still
  // discards.
  double minimumKeyTime;
  std::vector<Step> steps;
  // pressAndHold carries its start time, so comparing it also shows that later events did not
  // restart the hold.
  State finalState;
};

const HotKey rightOptionKey{std::nullopt, rightOption};
const HotKey fnSpace{KeyCode::space, Modifier::fn};

// Turns an output into text so that a failed comparison prints names. The switch has no default,
// which lets compilers warn when an enumerator is added; the last return covers values outside the
// enumeration.
std::string describe(std::optional<Output> output) {
  if (!output) return "none";
  switch (*output) {
    case Output::startRecording:
      return "startRecording";
    case Output::stopRecording:
      return "stopRecording";
    case Output::cancel:
      return "cancel";
    case Output::discard:
      return "discard";
  }
  return "?";
}

// A chord that is cancelled, discarded or pressed with something extra is spoiled, and is
// swallowed until everything is up. With right option: start at 0, a letter at 100 discards, right
// option alone at 150 and 250 gives nothing, the full release at 300 clears it, and the press at
// 500 starts again. The letter held without modifiers at 200 does not count as a release. Escape
// spoils a chord even in idle, where it has no output, and it still cancels a hold whose chord is
// already spoiled.
TEST(HotKeyProcessor, Scripts) {
  // A time exactly on a limit counts as past it. For a keyed hold with a minimum of 0.2 s, another
  // key at 100 ms discards, at 200 or 500 ms stops, and from 1000 ms is ignored. For a
  // modifier-only hold another key discards at any tested time, from 100 to 2000 ms. The
  // double-tap gap runs from release to release: releases at 100 and 300 are 200 ms apart and
  // lock, so the second one gives no output; at 100 and 400 the gap is 300 ms and the recording
  // stops.
  const std::vector<Script> scripts = {
      {"modifier-only press and hold",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), chord(none, 2000, Output::stopRecording)},
       State::idle()},
      {"short modifier-only hold still stops (the stop decision discards it)",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), chord(none, 250, Output::stopRecording)},
       State::idle()},
      {"wrong side does not match, both sides do",
       rightOptionKey, false, false, 0.2,
       {chord(leftOption, 0), chord(none, 50), chord(bothOptions, 100, Output::startRecording)},
       State::pressAndHold(at(100))},
      {"repeated press while held gives nothing",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), chord(bothOptions, 100), chord(rightOption, 200)},
       State::pressAndHold(at(0))},
      {"both sides held: letting go of the hot key's side keeps recording until both are up",
       rightOptionKey, false, false, 0.2,
       {chord(bothOptions, 0, Output::startRecording), chord(leftOption, 800), chord(none, 2000, Output::stopRecording)},
       State::idle()},
      {"both sides held: letting go of the other side keeps recording",
       rightOptionKey, false, false, 0.2,
       {chord(bothOptions, 0, Output::startRecording), chord(rightOption, 800)},
       State::pressAndHold(at(0))},
      {"a foreign modifier added to a modifier-only hold discards",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording),
        chord(rightOption | Modifier::shift | Modifier::leftShift, 800, Output::discard)},
       State::idle()},
      {"letter early in a modifier-only hold discards and swallows until full release",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), press(letterA, rightOption, 100, Output::discard),
        chord(rightOption, 150), press(letterA, none, 200), chord(rightOption, 250), chord(none, 300),
        chord(rightOption, 500, Output::startRecording)},
       State::pressAndHold(at(500))},
      {"letter late in a modifier-only hold is a shortcut: discards, swallows until full release",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), press(letterA, rightOption, 2000, Output::discard),
        chord(rightOption, 2100), chord(none, 2200)},
       State::idle()},
      {"modifier-only: a letter at exactly 0.3 s discards too",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), press(letterA, rightOption, 300, Output::discard)},
       State::idle()},
      {"modifier-only: a letter after a larger minimumKeyTime discards",
       rightOptionKey, false, false, 0.5,
       {chord(rightOption, 0, Output::startRecording), press(letterA, rightOption, 800, Output::discard)},
       State::idle()},
      {"keyed hot key: another key within minimumKeyTime discards",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording),
        press(letterA, Modifier::fn, 100, Output::discard)},
       State::idle()},
      {"keyed hot key: another key at exactly minimumKeyTime stops",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording),
        press(letterA, Modifier::fn, 200, Output::stopRecording)},
       State::idle()},
      {"keyed hot key: another key at 0.5 s stops",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording),
        press(letterA, Modifier::fn, 500, Output::stopRecording)},
       State::idle()},
      {"keyed hot key: another key at exactly 1.0 s is ignored",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording), press(letterA, Modifier::fn, 1000)},
       State::pressAndHold(at(0))},
      {"keyed hot key: another key at 1.5 s is ignored, release stops",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording), press(letterA, Modifier::fn, 1500),
        chord(none, 1600, Output::stopRecording)},
       State::idle()},
      {"keyed hot key with an extra kind never matches and is swallowed until full release",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn | Modifier::shift, 0), chord(Modifier::fn, 100),
        press(KeyCode::space, Modifier::fn, 200), chord(none, 300),
        press(KeyCode::space, Modifier::fn, 400, Output::startRecording)},
       State::pressAndHold(at(400))},
      {"keyed hot key: releasing the key stops, modifiers may stay down",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording),
        chord(Modifier::fn, 800, Output::stopRecording), chord(none, 900)},
       State::idle()},
      {"escape during a hold cancels and spoils the chord",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), press(KeyCode::escape, rightOption, 500, Output::cancel),
        chord(rightOption, 600), chord(none, 700), chord(rightOption, 800, Output::startRecording)},
       State::pressAndHold(at(800))},
      {"escape cancels a hold whose chord is already spoiled",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording), press(letterA, Modifier::fn, 1500),
        press(KeyCode::escape, Modifier::fn, 1600, Output::cancel)},
       State::idle()},
      {"escape while locked cancels",
       fnSpace, true, true, 0.2,
       {press(KeyCode::space, Modifier::fn, 0), chord(Modifier::fn, 50), chord(none, 100, Output::startRecording),
        press(KeyCode::escape, none, 3000, Output::cancel)},
       State::idle()},
      {"escape in idle gives nothing and spoils the chord until full release",
       rightOptionKey, false, false, 0.2,
       {press(KeyCode::escape, rightOption, 0), chord(rightOption, 100), chord(none, 200),
        chord(rightOption, 300, Output::startRecording)},
       State::pressAndHold(at(300))},
      {"tap to lock: tap starts locked, next press stops",
       fnSpace, true, true, 0.2,
       {press(KeyCode::space, Modifier::fn, 0), chord(Modifier::fn, 100), chord(none, 100, Output::startRecording),
        press(KeyCode::space, Modifier::fn, 2000, Output::stopRecording), chord(Modifier::fn, 2100),
        chord(none, 2100)},
       State::idle()},
      {"tap to lock: a release at exactly 0.3 s is no tap",
       fnSpace, true, true, 0.2,
       {press(KeyCode::space, Modifier::fn, 0), chord(Modifier::fn, 100), chord(none, 300),
        chord(Modifier::fn, 350), chord(none, 360)},
       State::idle()},
      {"tap to lock: a full release after another chord stops the locked recording",
       fnSpace, true, true, 0.2,
       {press(KeyCode::space, Modifier::fn, 0), chord(none, 100, Output::startRecording), chord(Modifier::fn, 1000),
        chord(none, 1100, Output::stopRecording)},
       State::idle()},
      {"tap to lock: a spoiled tap starts nothing",
       fnSpace, true, true, 0.2,
       {press(KeyCode::space, Modifier::fn, 0), press(letterA, Modifier::fn, 50), chord(Modifier::fn, 80),
        chord(none, 100)},
       State::idle()},
      {"tap mode needs a key: a modifier-only hot key falls back to double-tap lock",
       rightOptionKey, true, true, 0.2,
       {chord(rightOption, 0, Output::startRecording), chord(none, 100, Output::stopRecording)},
       State::idle()},
      {"double-tap lock: the second release within 0.3 s locks, the next press stops",
       fnSpace, false, true, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording), chord(none, 100, Output::stopRecording),
        press(KeyCode::space, Modifier::fn, 200, Output::startRecording), chord(none, 300),
        press(KeyCode::space, Modifier::fn, 3000, Output::stopRecording)},
       State::idle()},
      {"double-tap lock: a second release at exactly 0.3 s stops",
       rightOptionKey, false, true, 0.2,
       {chord(rightOption, 0, Output::startRecording), chord(none, 100, Output::stopRecording),
        chord(rightOption, 200, Output::startRecording), chord(none, 400, Output::stopRecording)},
       State::idle()},
      {"mouse click early in a modifier-only hold discards",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), click(100, Output::discard), chord(none, 200),
        chord(rightOption, 300, Output::startRecording)},
       State::pressAndHold(at(300))},
      {"mouse click at exactly 0.3 s into a modifier-only hold is ignored",
       rightOptionKey, false, false, 0.2,
       {chord(rightOption, 0, Output::startRecording), click(300)},
       State::pressAndHold(at(0))},
      {"mouse click window follows a larger minimumKeyTime",
       rightOptionKey, false, false, 0.5,
       {chord(rightOption, 0, Output::startRecording), click(400, Output::discard)},
       State::idle()},
      {"mouse click during a keyed hold is ignored",
       fnSpace, false, false, 0.2,
       {press(KeyCode::space, Modifier::fn, 0, Output::startRecording), click(50)},
       State::pressAndHold(at(0))},
      {"mouse click in idle is ignored",
       rightOptionKey, false, false, 0.2, {click(0)}, State::idle()},
      {"an unbound hot key never starts",
       HotKey{}, false, false, 0.2, {chord(none, 0), press(letterA, none, 100), chord(none, 200)}, State::idle()},
  };

  for (const Script& script : scripts) {
    // Adds the row's name to any failure below, since all scripts share the same assertions.
    SCOPED_TRACE(script.name);
    // A new processor for each script, so that no spoiled chord or earlier tap leaks into the next
    // one.
    HotKeyProcessor processor(script.hotkey, script.useDoubleTapOnly, script.doubleTapLockEnabled,
                              script.minimumKeyTime);
    // Steps must run in order on the same processor, because each output depends on the state left
    // by the steps before it.
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      const auto output =
          step.event ? processor.process(*step.event, at(step.ms)) : processor.processMouseClick(at(step.ms));
      // EXPECT rather than ASSERT: after a mismatch the remaining steps still run and show where
      // the script drifts.
      EXPECT_EQ(describe(output), describe(step.expected)) << "step " << i << " at " << step.ms << " ms";
    }
    EXPECT_EQ(processor.state(), script.finalState);
    // A running hold counts as matched even when the keys now down differ from the hot key, as in
    // the row where only the left option is still held.
    EXPECT_EQ(processor.isMatched(), script.finalState.kind != State::Kind::idle);
  }
}

// Settings may change during a recording. The setters must leave the state alone, or the running
// hold would lose its start time and its stop.
TEST(HotKeyProcessor, ChangingSettingsKeepsTheState) {
  HotKeyProcessor processor(rightOptionKey, false, false, 0.2);
  // The hold starts under the old hot key at 0; what follows must not move that start.
  ASSERT_EQ(processor.process({std::nullopt, rightOption}, at(0)), Output::startRecording);
  processor.setHotkey(fnSpace);
  processor.setMinimumKeyTime(0.5);
  // With the lock on, the release at 2000 below still stops, because no earlier release came
  // shortly before it.
  processor.setDoubleTapLockEnabled(true);
  EXPECT_EQ(processor.state(), State::pressAndHold(at(0)));
  EXPECT_DOUBLE_EQ(processor.minimumKeyTime(), 0.5);
  // fn with Space is now the hot key: releasing it stops the running hold.
  EXPECT_EQ(processor.process({std::nullopt, none}, at(2000)), Output::stopRecording);
}

// The minimum length applies only to modifier-only hot keys, where it is the larger of 0.3 s and
// minimumKeyTime. With 0.2 the limit is 0.3 s, so 250 ms is discarded and 300 ms proceeds; with
// 0.5, 400 ms is discarded and 500 ms proceeds. A keyed hot key proceeds even after 10 ms.
TEST(RecordingDecisionEngine, Decide) {
  using Decision = RecordingDecisionEngine::Decision;
  struct Row {
    const char* name;
    HotKey hotkey;
    double minimumKeyTime;
    // Optional because 0 is a valid start. Without a start time the length is unknown:
    // modifier-only recordings are then discarded, however late it is, and keyed ones proceed.
    std::optional<int> startMs;
    int nowMs;
    Decision expected;
  };
  const Row rows[] = {
      {"modifier-only, 2 s", rightOptionKey, 0.2, 0, 2000, Decision::proceedToTranscription},
      {"modifier-only, 0.25 s under the 0.3 s floor", rightOptionKey, 0.2, 0, 250, Decision::discardShortRecording},
      {"modifier-only, exactly 0.3 s", rightOptionKey, 0.2, 0, 300, Decision::proceedToTranscription},
      {"modifier-only, 0.4 s under minimumKeyTime 0.5", rightOptionKey, 0.5, 0, 400,
       Decision::discardShortRecording},
      {"modifier-only, exactly minimumKeyTime 0.5", rightOptionKey, 0.5, 0, 500, Decision::proceedToTranscription},
      {"modifier-only, no start time", rightOptionKey, 0.2, std::nullopt, 5000, Decision::discardShortRecording},
      {"keyed, 10 ms", fnSpace, 0.2, 0, 10, Decision::proceedToTranscription},
      {"keyed, no start time", fnSpace, 0.2, std::nullopt, 0, Decision::proceedToTranscription},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built without a start time, which the next line fills in only for rows that have one.
    RecordingDecisionEngine::Context context{row.hotkey, row.minimumKeyTime, std::nullopt, at(row.nowMs)};
    if (row.startMs) context.recordingStartTime = at(*row.startMs);
    EXPECT_EQ(RecordingDecisionEngine::decide(context), row.expected);
  }
}

TEST(SttDuration, SecondsRoundToTheNanosecond) {
  EXPECT_EQ(sttDurationFromSeconds(0.3), std::chrono::milliseconds(300));
  // As a double this sum is 0.30000000000000004, yet it has to give exactly 300 ms; otherwise a
  // limit computed this way would miss an event that falls right on it.
  EXPECT_EQ(sttDurationFromSeconds(0.1 + 0.2), std::chrono::milliseconds(300));
  // Negative and NaN input both give zero. NaN needs care because every ordered comparison with it
  // is false, so a plain check for less than zero lets it through.
  EXPECT_EQ(sttDurationFromSeconds(-1), SttDuration::zero());
  EXPECT_EQ(sttDurationFromSeconds(std::nan("")), SttDuration::zero());
  // Far more seconds than a 64-bit tick count can hold, and converting an out-of-range double to
  // an integer is undefined in C++. The result has to stay large and positive; its exact value is
  // left open, as long as it exceeds 8760 hours.
  EXPECT_GT(sttDurationFromSeconds(1e300), std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace orvane
