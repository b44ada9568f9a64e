/*
 * Pins down the small value types behind a dictation start: the learned delay multiplier, the
 * policy that turns key triggers into commands, the download summary and the live-info defaults.
 * The tests call these types directly, with no runtime or thread, and pass in time as computed
 * instants, so results depend on the arguments alone. The larger tables list a state, a trigger
 * and the expected outcome, and the loops below them check row by row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneKit/STT/AdaptiveMicStartDelay.h"
#include "OrvaneKit/STT/EngineRaceState.h"
#include "OrvaneKit/STT/MicActivationPolicy.h"
#include "OrvaneKit/STT/SttEngineStatusSummary.h"
#include "OrvaneKit/STT/SttLiveInfo.h"

namespace orvane {
namespace {

// The offset keeps t0 well clear of the default SttInstant{} and leaves room for instants before
// it, such as the -30 s row.
const SttInstant t0 = SttInstant{} + std::chrono::hours(500'000);
SttInstant afterSeconds(double seconds) {
  return t0 + sttDurationFromSeconds(seconds);
}

TEST(AdaptiveMicStartDelay, Multiplier) {
  EXPECT_EQ(AdaptiveMicStartDelay{}.multiplier(t0), 3.0);
  // Without a recorded success the answer is the full 3.0, whatever instant is asked about.
  EXPECT_EQ(AdaptiveMicStartDelay{}.multiplier(SttInstant{}), 3.0);

  AdaptiveMicStartDelay delay;
  delay.recordSuccess(t0);
  // A success takes five percent off the multiplier in force at that moment: 3.0 becomes 2.85.
  EXPECT_EQ(delay.learned, 3.0 * 0.95);
  EXPECT_EQ(delay.lastUse, t0);

  const AdaptiveMicStartDelay learned{1.1, t0};
  struct Row {
    double since;
    double expected;
  };
  // The learned value holds for 120 s after the last use, then climbs in a straight line to 3.0
  // over the next 1200 s. At 720 s it has climbed for 600 s, so half of the 1.9 gap is added: 1.1
  // + 0.95 = 2.05. A time before the last use counts as no pause.
  const Row rows[] = {{0, 1.1}, {-30, 1.1}, {120, 1.1}, {720, 1.1 + 600.0 / 1200.0 * 1.9}, {1320, 3.0}, {5000, 3.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.since);
    EXPECT_DOUBLE_EQ(learned.multiplier(afterSeconds(row.since)), row.expected);
  }
  EXPECT_DOUBLE_EQ(learned.multiplier(afterSeconds(720)), 2.05);
  EXPECT_GT(learned.multiplier(afterSeconds(120.001)), 1.1);
  EXPECT_LT(learned.multiplier(afterSeconds(1319.999)), 3.0);
}

TEST(AdaptiveMicStartDelay, SuccessesShrinkToTheFloorAndALongPauseStartsAgain) {
  AdaptiveMicStartDelay delay;
  std::vector<double> learned;
  for (int i = 0; i < 25; ++i) {
    // Uses 60 s apart stay inside the 120 s hold, so each step shrinks the learned value itself
    // and not one partly grown back.
    delay.recordSuccess(afterSeconds(i * 60));
    learned.push_back(delay.learned);
  }
  EXPECT_EQ(learned[0], 3.0 * 0.95);
  EXPECT_DOUBLE_EQ(learned[1], 2.7075);
  EXPECT_DOUBLE_EQ(learned[2], 2.572125);
  // Nineteen steps of 0.95 leave about 1.132. The twentieth would give about 1.075, below the
  // floor of 1.1, so index 19 is clamped.
  EXPECT_GT(learned[18], 1.1);
  EXPECT_EQ(learned[19], 1.1);
  EXPECT_EQ(learned[24], 1.1);

  // 2000 s is past the 1320 s at which the multiplier is back at 3.0, so this success shrinks 3.0
  // and not the learned 1.1.
  delay.recordSuccess(afterSeconds(24 * 60 + 2000));
  EXPECT_EQ(delay.learned, 3.0 * 0.95);
}

using Policy = MicActivationPolicy;
using Trigger = Policy::Trigger;
using Command = Policy::Command;

TEST(MicActivationPolicy, HandleTable) {
  struct Cell {
    Command command;
    bool recordingAfter;
  };
  struct Row {
    Trigger trigger;
    Cell holdIdle, holdRecording, tapIdle, tapRecording;
  };
  const Row rows[] = {
      {Trigger::keyDown, {Command::start, true}, {Command::none, true}, {Command::start, true}, {Command::stop, false}},
      {Trigger::keyUp, {Command::none, false}, {Command::stop, false}, {Command::none, false}, {Command::none, true}},
      {Trigger::keyDiscard, {Command::none, false}, {Command::cancel, false}, {Command::none, false},
       {Command::cancel, false}},
      {Trigger::vadSilence, {Command::none, false}, {Command::none, true}, {Command::none, false},
       {Command::stop, false}},
      {Trigger::cancel, {Command::none, false}, {Command::cancel, false}, {Command::none, false},
       {Command::cancel, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.trigger));
    const std::pair<Policy::Mode, bool> columns[] = {
        {Policy::Mode::holdToTalk, false}, {Policy::Mode::holdToTalk, true},
        {Policy::Mode::tapToToggle, false}, {Policy::Mode::tapToToggle, true}};
    const Cell cells[] = {row.holdIdle, row.holdRecording, row.tapIdle, row.tapRecording};
    for (int i = 0; i < 4; ++i) {
      // Both flag values must give the same cell: handle() does not depend on the VAD setting, and
      // stops a toggled recording on vadSilence either way.
      for (bool vad : {false, true}) {
        Policy policy(columns[i].first, vad);
        policy.isRecording = columns[i].second;
        EXPECT_EQ(policy.handle(row.trigger), cells[i].command) << "column " << i;
        EXPECT_EQ(policy.isRecording, cells[i].recordingAfter) << "column " << i;
      }
    }
  }
}

TEST(MicActivationPolicy, TapToToggleAlternatesAndReconfigureKeepsTheRecording) {
  Policy tap(Policy::Mode::tapToToggle, false);
  EXPECT_EQ(tap.handle(Trigger::keyDown), Command::start);
  EXPECT_EQ(tap.handle(Trigger::keyUp), Command::none);
  EXPECT_EQ(tap.handle(Trigger::keyDown), Command::stop);
  EXPECT_EQ(tap.handle(Trigger::keyDown), Command::start);

  SpeechToTextConfiguration configuration;
  configuration.activationMode = ActivationMode::holdToTalk;
  Policy policy(configuration);
  EXPECT_EQ(policy, Policy(Policy::Mode::holdToTalk, true));
  EXPECT_EQ(policy.handle(Trigger::keyDown), Command::start);
  configuration.activationMode = ActivationMode::tapToToggle;
  configuration.vad.enabled = false;
  // Reconfiguring swaps the mode and the VAD flag but keeps isRecording. If it were cleared, the
  // next toggle press would return start for a recording already running.
  policy.reconfigure(configuration);
  EXPECT_EQ(policy.mode, Policy::Mode::tapToToggle);
  EXPECT_FALSE(policy.vadEnabled);
  EXPECT_TRUE(policy.isRecording);
  EXPECT_EQ(policy.handle(Trigger::keyDown), Command::stop);
}

TEST(MicActivationPolicy, ArmsVADOnlyInTapToToggleWithVAD) {
  EXPECT_TRUE(Policy(Policy::Mode::tapToToggle, true).armsVAD());
  EXPECT_FALSE(Policy(Policy::Mode::tapToToggle, false).armsVAD());
  EXPECT_FALSE(Policy(Policy::Mode::holdToTalk, true).armsVAD());
  EXPECT_FALSE(Policy(Policy::Mode::holdToTalk, false).armsVAD());
}

TEST(MicActivationPolicy, CancelsPendingStartAndTriggerForOutput) {
  struct Row {
    Trigger trigger;
    bool hold, tap;
  };
  // In hold mode a release ends the press, so it also ends a start still waiting. In toggle mode
  // the release merely follows the press and the start stands.
  const Row rows[] = {{Trigger::keyDown, false, false},
                      {Trigger::keyUp, true, false},
                      {Trigger::keyDiscard, true, true},
                      {Trigger::vadSilence, false, false},
                      {Trigger::cancel, true, true}};
  for (const Row& row : rows) {
    EXPECT_EQ(Policy::cancelsPendingStart(row.trigger, Policy::Mode::holdToTalk), row.hold);
    EXPECT_EQ(Policy::cancelsPendingStart(row.trigger, Policy::Mode::tapToToggle), row.tap);
  }
  using Output = HotKeyProcessor::Output;
  EXPECT_EQ(Policy::trigger(Output::startRecording), Trigger::keyDown);
  EXPECT_EQ(Policy::trigger(Output::stopRecording), Trigger::keyUp);
  EXPECT_EQ(Policy::trigger(Output::cancel), Trigger::cancel);
  EXPECT_EQ(Policy::trigger(Output::discard), Trigger::keyDiscard);
}

TEST(SttEngineStatusSummary, Summarize) {
  using B = SpeechBackend;
  std::vector<B> asked;
  auto onlyWhisper = [&](B backend) {
    asked.push_back(backend);
    return backend == B::whisperKit;
  };

  const std::vector<B> mixed = {B::whisperKit, B::fluidAudio, B::nemotron};
  const auto summary = SttEngineStatusSummary::summarize(mixed, onlyWhisper);
  // One missing model makes the whole feature notDownloaded; a model that is there is reported as
  // unknown, not as ready.
  EXPECT_EQ(summary.feature, ModelStatus::notDownloaded());
  EXPECT_EQ(summary.perEngine, (std::map<B, ModelStatus>{{B::whisperKit, ModelStatus::unknown()},
                                                         {B::fluidAudio, ModelStatus::notDownloaded()},
                                                         {B::nemotron, ModelStatus::notDownloaded()}}));
  EXPECT_EQ(asked, mixed);

  asked.clear();
  // A backend listed twice is asked about twice but has a single entry in the map.
  const std::vector<B> present = {B::whisperKit, B::whisperKit};
  const auto allThere = SttEngineStatusSummary::summarize(present, onlyWhisper);
  EXPECT_EQ(allThere.feature, ModelStatus::unknown());
  EXPECT_EQ(allThere.perEngine, (std::map<B, ModelStatus>{{B::whisperKit, ModelStatus::unknown()}}));
  EXPECT_EQ(asked, present);

  asked.clear();
  const auto empty = SttEngineStatusSummary::summarize({}, onlyWhisper);
  // With no backend listed nothing is missing, so the feature reads unknown.
  EXPECT_EQ(empty.feature, ModelStatus::unknown());
  EXPECT_TRUE(empty.perEngine.empty());
  EXPECT_TRUE(asked.empty());
}

TEST(SttLiveInfo, DefaultsAndRaceStateEquality) {
  SttLiveInfo info;
  info.activity = SttActivity::recording;
  info.backend = SpeechBackend::whisperKit;
  EXPECT_EQ(info.format, std::nullopt);
  EXPECT_EQ(info.startedAt, std::nullopt);
  EXPECT_FALSE(info.isHyper);
  EXPECT_EQ(info.engineCount, 1);
  EXPECT_TRUE(info.engines.empty());
  EXPECT_FALSE(info.micLive);
  EXPECT_EQ(info.seq, 0u);
  EXPECT_FALSE(info.firstRun);

  EXPECT_EQ(EngineRaceState::finished(1.5), EngineRaceState::finished(1.5));
  // Equality covers the kind as well as the number, so equal seconds of a different kind still
  // differ.
  EXPECT_NE(EngineRaceState::finished(1.5), EngineRaceState::empty(1.5));
  EXPECT_NE(EngineRaceState::finished(1.5), EngineRaceState::finished(1.25));
  EXPECT_EQ(EngineRaceState::failed(), EngineRaceState::failed());
}

}  // namespace
}  // namespace orvane
