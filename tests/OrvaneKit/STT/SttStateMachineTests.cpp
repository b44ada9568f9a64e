#include "OrvaneKit/STT/SttStateMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using Mode = SttStateMachine::Mode;
using Event = SttStateMachine::Event;
using Kind = Mode::Kind;

const SttInstant t0 = SttInstant{} + std::chrono::hours(500'000);
SttInstant at(int ms) {
  return t0 + std::chrono::milliseconds(ms);
}

const HotKey modifierOnly{std::nullopt, Modifier::control | Modifier::option};
const HotKey keyed{KeyCode::space, Modifier::fn};

SpeechToTextConfiguration configWith(HotKey hotkey, double minimumKeyTime = 0.2) {
  SpeechToTextConfiguration configuration;
  configuration.hotkey = hotkey;
  configuration.minimumKeyTime = minimumKeyTime;
  return configuration;
}

// A machine brought into `mode` through its own events; a recording started at t0.
SttStateMachine machineIn(Kind kind) {
  SttStateMachine machine(configWith(modifierOnly));
  if (kind == Kind::needsMicPermission) return machine;
  machine.reduce(Event::started(true));
  if (kind == Kind::idle) return machine;
  machine.reduce(Event::recordingStartRequested(t0));
  if (kind == Kind::recording) return machine;
  machine.reduce(Event::recordingStopRequested(at(2000)));
  return machine;
}

Mode modeOf(Kind kind) {
  switch (kind) {
    case Kind::recording:
      return Mode::recording(t0);
    case Kind::needsMicPermission:
      return Mode::needsMicPermission();
    case Kind::idle:
      return Mode::idle();
    case Kind::transcribing:
      return Mode::transcribing();
  }
  return Mode::idle();
}

const char* name(Kind kind) {
  switch (kind) {
    case Kind::recording:
      return "recording";
    case Kind::needsMicPermission:
      return "needsMicPermission";
    case Kind::idle:
      return "idle";
    case Kind::transcribing:
      return "transcribing";
  }
  return "?";
}

TEST(SttStateMachine, TransitionTable) {
  struct Row {
    const char* event;
    Event value;
    std::vector<Kind> before;
    std::optional<Mode> after;  // none: unchanged
    std::vector<SttEffect> effects;
  };
  const std::vector<Kind> all = {Kind::recording, Kind::needsMicPermission, Kind::idle, Kind::transcribing};
  const Row rows[] = {
      {"started(true)", Event::started(true), all, Mode::idle(), {}},
      {"started(false)", Event::started(false), all, Mode::needsMicPermission(), {SttEffect::requestMicPermission()}},
      {"micPermissionChanged(true)", Event::micPermissionChanged(true), {Kind::needsMicPermission}, Mode::idle(), {}},
      {"micPermissionChanged(true)", Event::micPermissionChanged(true),
       {Kind::idle, Kind::recording, Kind::transcribing}, std::nullopt, {}},
      {"micPermissionChanged(false)", Event::micPermissionChanged(false), {Kind::recording, Kind::transcribing},
       Mode::needsMicPermission(), {SttEffect::discardCapture()}},
      {"micPermissionChanged(false)", Event::micPermissionChanged(false), {Kind::idle, Kind::needsMicPermission},
       Mode::needsMicPermission(), {}},
      {"recordingStartRequested", Event::recordingStartRequested(at(5000)), {Kind::idle}, Mode::recording(at(5000)),
       {SttEffect::startCapture()}},
      {"recordingStartRequested", Event::recordingStartRequested(at(5000)),
       {Kind::recording, Kind::transcribing, Kind::needsMicPermission}, std::nullopt, {}},
      {"recordingStopRequested (proceeds)", Event::recordingStopRequested(at(2000)), {Kind::recording},
       Mode::transcribing(), {SttEffect::transcribeCapturedAudio()}},
      {"recordingStopRequested (short)", Event::recordingStopRequested(at(100)), {Kind::recording}, Mode::idle(),
       {SttEffect::discardCapture()}},
      {"recordingStopRequested", Event::recordingStopRequested(at(2000)),
       {Kind::idle, Kind::transcribing, Kind::needsMicPermission}, std::nullopt, {}},
      {"transcriptReady(text)", Event::transcriptReady("  hello\n"), {Kind::transcribing}, Mode::idle(),
       {SttEffect::injectText("  hello\n")}},
      {"transcriptReady(blank)", Event::transcriptReady(" \n\t\u00A0\u2028\u3000"), {Kind::transcribing},
       Mode::idle(), {}},
      {"transcriptReady(empty)", Event::transcriptReady(""), {Kind::transcribing}, Mode::idle(), {}},
      {"transcriptReady", Event::transcriptReady("hello"), {Kind::idle, Kind::recording, Kind::needsMicPermission},
       std::nullopt, {}},
      {"configChanged", Event::configChanged(configWith(keyed)), all, std::nullopt, {}},
      {"recordingStartFailed", Event::recordingStartFailed(), {Kind::recording}, Mode::idle(), {}},
      {"recordingStartFailed", Event::recordingStartFailed(),
       {Kind::idle, Kind::transcribing, Kind::needsMicPermission}, std::nullopt, {}},
      {"recordingCancelled", Event::recordingCancelled(), {Kind::recording, Kind::transcribing}, Mode::idle(),
       {SttEffect::discardCapture()}},
      {"recordingCancelled", Event::recordingCancelled(), {Kind::idle, Kind::needsMicPermission}, std::nullopt, {}},
      {"transcriptFailed", Event::transcriptFailed(), {Kind::transcribing}, Mode::idle(), {}},
      {"transcriptFailed", Event::transcriptFailed(), {Kind::idle, Kind::recording, Kind::needsMicPermission},
       std::nullopt, {}},
  };
  for (const Row& row : rows) {
    for (Kind before : row.before) {
      SCOPED_TRACE(std::string(row.event) + " in " + name(before));
      SttStateMachine machine = machineIn(before);
      ASSERT_EQ(machine.mode(), modeOf(before));
      const auto effects = machine.reduce(row.value);
      EXPECT_EQ(effects, row.effects);
      EXPECT_EQ(machine.mode(), row.after.value_or(modeOf(before)));
    }
  }
}

TEST(SttStateMachine, StopDecisionBoundaries) {
  struct Row {
    const char* name;
    HotKey hotkey;
    double minimumKeyTime;
    int stopMs;
    SttEffect expected;
  };
  const Row rows[] = {
      {"0.25 s under the floor", modifierOnly, 0.2, 250, SttEffect::discardCapture()},
      {"exactly 0.3 s", modifierOnly, 0.2, 300, SttEffect::transcribeCapturedAudio()},
      {"0.45 s under minimumKeyTime 0.5", modifierOnly, 0.5, 450, SttEffect::discardCapture()},
      {"exactly minimumKeyTime 0.5", modifierOnly, 0.5, 500, SttEffect::transcribeCapturedAudio()},
      {"a keyed hot key never discards", keyed, 0.2, 10, SttEffect::transcribeCapturedAudio()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SttStateMachine machine(configWith(row.hotkey, row.minimumKeyTime));
    machine.reduce(Event::started(true));
    machine.reduce(Event::recordingStartRequested(t0));
    EXPECT_EQ(machine.reduce(Event::recordingStopRequested(at(row.stopMs))), std::vector<SttEffect>{row.expected});
  }
}

TEST(SttStateMachine, ConfigChangedDuringARecordingDecidesTheStop) {
  SttStateMachine machine(configWith(modifierOnly));
  machine.reduce(Event::started(true));
  machine.reduce(Event::recordingStartRequested(t0));
  EXPECT_TRUE(machine.reduce(Event::configChanged(configWith(keyed))).empty());
  EXPECT_EQ(machine.mode(), Mode::recording(t0));
  EXPECT_EQ(machine.configuration().hotkey, keyed);
  // Under the old modifier-only hot key 50 ms would be discarded.
  EXPECT_EQ(machine.reduce(Event::recordingStopRequested(at(50))),
            std::vector<SttEffect>{SttEffect::transcribeCapturedAudio()});

  machine.reduce(Event::transcriptFailed());
  machine.reduce(Event::recordingStartRequested(at(1000)));
  machine.reduce(Event::configChanged(configWith(modifierOnly, 0.5)));
  EXPECT_EQ(machine.reduce(Event::recordingStopRequested(at(1400))),
            std::vector<SttEffect>{SttEffect::discardCapture()});
}

TEST(SttStateMachine, AStartWhileRecordingKeepsTheFirstStart) {
  SttStateMachine machine = machineIn(Kind::recording);
  EXPECT_TRUE(machine.reduce(Event::recordingStartRequested(at(900))).empty());
  EXPECT_EQ(machine.mode(), Mode::recording(t0));
}

TEST(SttStateMachine, BusyAndActivity) {
  struct Row {
    Kind kind;
    bool busy;
    SttActivity activity;
  };
  const Row rows[] = {{Kind::needsMicPermission, false, SttActivity::idle},
                      {Kind::idle, false, SttActivity::idle},
                      {Kind::recording, true, SttActivity::recording},
                      {Kind::transcribing, true, SttActivity::transcribing}};
  for (const Row& row : rows) {
    SCOPED_TRACE(name(row.kind));
    const SttStateMachine machine = machineIn(row.kind);
    EXPECT_EQ(machine.isBusy(), row.busy);
    EXPECT_EQ(machine.activity(), row.activity);
  }
}

TEST(SttEffect, EqualityComparesTextOnlyForInjection) {
  EXPECT_EQ(SttEffect::injectText("a"), SttEffect::injectText("a"));
  EXPECT_NE(SttEffect::injectText("a"), SttEffect::injectText("b"));
  EXPECT_NE(SttEffect::injectText(""), SttEffect::startCapture());
  EXPECT_EQ(Mode::recording(t0), Mode::recording(t0));
  EXPECT_NE(Mode::recording(t0), Mode::recording(at(1)));
}

}  // namespace
}  // namespace orvane
