/*
 * Drives a whole SttRuntime through fakes: key events go in at the tap, a delayed start sleeps on
 * a manual clock, the fake capture writes a recording, fake engines answer and an inserter
 * collects the typed text. Runtime callbacks append to lists in the fixture under a mutex, and the
 * tests compare those lists, the log lines and the fakes' counters. Configuration and engine
 * script have to be in place before build(), and the runtime has to be stopped and waited for
 * before the fixture goes. Work on the runtime's queue is awaited with settle(), work on other
 * threads with eventually() or a fake's own wait.
 */
#include "OrvaneKit/Dictation/SttRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <set>

#include "tests/support/FakeEventTap.h"
#include "tests/support/FakeSpeech.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using B = SpeechBackend;

// press() reports these modifiers and no key, so it starts a dictation as long as the default hot
// key is this pair; the tests that press leave config.hotkey alone.
const Modifier hotKeyHeld = Modifier::control | Modifier::option;

// Waits on a condition polled against the runtime's queue; false on timeout.
template <class Predicate>
bool eventually(Predicate condition, std::chrono::milliseconds timeout = 10s) {
  // The deadline is real time, not the manual clock, which stands still while a test polls. The
  // condition is tried before the deadline is looked at, so one that already holds passes at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class RuntimeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so tests run in parallel do not see each
    // other's recordings. Several tests require the folder to be empty at the end, which a shared
    // one could not promise.
    folder_ = fs::temp_directory_path() / ("orvane-runtime-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    // The capture is made here and not at its declaration because it needs the folder path, which
    // is known from this point on.
    capture = std::make_shared<test::FakeCapture>(folder_);
    config.enabled = true;
    config.hyperMode = false;
  }
  void TearDown() override {
    // The runtime ends before anything else is taken down: its tasks use the clock, the fakes and
    // the lists of this fixture. A test that has already reset the runtime skips this step.
    if (runtime) stopRuntime();
    runtime.reset();
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so cleaning up cannot
    // fail a test that passed.
    fs::remove_all(folder_, ignored);
  }

  void build() {
    SttRuntime::Services services;
    services.tap = tap;
    services.capture = capture;
    services.transcriberFactory = [this](SpeechBackend backend, const APIEndpointConfig& api) {
      // As the live factory does it: no endpoint, the built-in recogniser.
      if (endpointFallsBack && (backend == B::localAPI || backend == B::remoteAPI) && !api.isConfigured()) {
        // The engine is filed under the backend it really is, so a test sees the fallback as an
        // entry for appleSpeechAnalyzer and none for the endpoint.
        backend = B::appleSpeechAnalyzer;
      }
      auto engine = std::make_shared<test::FakeTranscriber>(backend);
      engine->replies = {"  hello world  "};
      // The script runs after the default reply is set, so it can replace it, and before the
      // engine is handed out, so the runtime gets it fully prepared.
      if (script) script(*engine);
      // Engines are made by the runtime and looked up by the test, possibly on different threads;
      // mutex_ guards `made` for both.
      std::lock_guard lock(mutex_);
      made[backend].push_back(engine);
      return engine;
    };
    services.inserter = inserter;
    // When a test supplies a factory the runtime builds its inserter from the speech settings; the
    // other tests share the one recording inserter.
    if (makeInserter) services.makeInserter = makeInserter;
    services.isSystemAudioOutputActive = [this] { return outputActive; };
    services.isDefaultInputBluetooth = [this] { return bluetooth; };
    // These callbacks read the fixture's members when the runtime asks, not when it is built. A
    // test can therefore change `downloaded` and have the next applySpeech() act on it.
    services.modelDownloaded = [this](SpeechBackend backend) { return downloaded.contains(backend); };
    services.clock = &clock;
    runtime = SttRuntime::make(config, services);
    runtime->onLiveInfoChanged = [this](const SttLiveInfo& info) {
      std::lock_guard lock(mutex_);
      // Every snapshot is kept, repeats included, so a test that compares the list also notices an
      // activity published twice.
      snapshots.push_back(info);
    };
    runtime->onInjectionFailed = [this] { ++injectionFailures; };
    runtime->onEngineFailed = [this](const std::string& notice) {
      std::lock_guard lock(mutex_);
      notices.push_back(notice);
    };
  }
  std::vector<std::string> noticesSoFar() {
    std::lock_guard lock(mutex_);
    return notices;
  }

  // Stops the runtime and waits until none of its tasks runs any more: they
  // call into this fixture (its clock, callbacks and fakes).
  void stopRuntime() {
    runtime->stop();
    // An ASSERT in a helper leaves the helper, not the test that called it; the failure is
    // recorded and the caller goes on with its next line.
    ASSERT_TRUE(runtime->waitUntilStopped(std::chrono::steady_clock::now() + 10s))
        << "a task of the runtime never ended";
  }

  void startRuntime() {
    // build() comes first because the services and callbacks must exist before start(). Tests that
    // need further callbacks call build() and start() themselves and set them in between.
    build();
    ASSERT_TRUE(runtime->start());
    settle();
  }
  // An empty block sent through the runtime's queue returns after the work queued before it, so
  // the effects of an event just sent can be checked. It does not wait for engines or insertions
  // on other threads.
  void settle() { runtime->sync([] {}); }
  void press() {
    tap->send(InputEvent::modifiersChanged(hotKeyHeld, {}));
    settle();
  }
  void release() {
    // An empty modifier set means that the whole chord is up.
    tap->send(InputEvent::modifiersChanged(Modifier(), {}));
    settle();
  }
  // Lets the delayed start (and nothing else) run out.
  void advance(std::chrono::milliseconds by) {
    // Moving the clock wakes the sleepers that are due, but they post their work from their own
    // thread. The short real sleep gives them time to do so, and the second settle() runs what
    // they posted. It is no guarantee, so tests that depend on the delayed start also call
    // waitUntilWoken().
    clock.advance(by);
    settle();
    std::this_thread::sleep_for(1ms);
    settle();
  }
  std::shared_ptr<test::FakeTranscriber> engine(SpeechBackend backend, std::size_t index = 0) {
    std::lock_guard lock(mutex_);
    // Yields nullptr while no such engine exists, so a test can also check that a second one was
    // not made. The index counts in the order of creation.
    return made[backend].size() > index ? made[backend][index] : nullptr;
  }
  // The engine of that backend made last (the raced one when hyper mode made a second).
  std::shared_ptr<test::FakeTranscriber> latest(SpeechBackend backend) {
    std::lock_guard lock(mutex_);
    return made[backend].empty() ? nullptr : made[backend].back();
  }
  std::vector<SttActivity> activities() {
    std::lock_guard lock(mutex_);
    std::vector<SttActivity> out;
    for (const auto& info : snapshots) out.push_back(info.activity);
    return out;
  }
  std::vector<SttLiveInfo> published() {
    std::lock_guard lock(mutex_);
    return snapshots;
  }
  // Press, wait out the default 0.2 s delay, hold, release.
  void dictate(std::chrono::milliseconds held = 600ms) {
    press();
    // The delayed start must be asleep before the clock moves: a sleep begun after the advance
    // would count its 200 ms from the later time and still be pending at the release.
    ASSERT_TRUE(clock.waitForSleeper(200ms)) << "no delayed start";
    advance(200ms);
    ASSERT_TRUE(eventually([&] { return capture->isCapturing(); })) << "the microphone never started";
    // The microphone opens at the press, so an open capture does not say the
    // delay has run out; its sleeper waking does, and it posts the start at
    // once, before the release that follows.
    ASSERT_TRUE(clock.waitUntilWoken()) << "the delayed start never woke";
    settle();
    // The hold is time on the manual clock, so 600 ms of recording costs next to no real time.
    advance(held);
    release();
  }

  fs::path folder_;
  // The runtime gets this clock by plain pointer, so it must outlive every task that sleeps on it;
  // stopRuntime() sees to that.
  test::ManualClock clock;
  std::shared_ptr<test::FakeEventTap> tap = std::make_shared<test::FakeEventTap>();
  std::shared_ptr<test::FakeCapture> capture;
  std::shared_ptr<test::RecordingInserter> inserter = std::make_shared<test::RecordingInserter>();
  SpeechToTextConfiguration config;
  std::function<void(test::FakeTranscriber&)> script;
  // Just the built-in recogniser counts as downloaded, so hyper mode has a single engine to race
  // unless a test adds more.
  std::set<SpeechBackend> downloaded{B::appleSpeechAnalyzer};
  bool outputActive = false;
  bool bluetooth = false;
  bool endpointFallsBack = false;
  std::function<std::shared_ptr<TextInserting>(const SpeechToTextConfiguration&)> makeInserter;
  std::atomic<int> injectionFailures{0};
  std::shared_ptr<SttRuntime> runtime;

  // Members die in reverse order, so this mutex and the lists below go before `runtime`. A
  // callback arriving then would touch dead objects, which is why TearDown stops and resets the
  // runtime while the fixture is whole.
  std::mutex mutex_;
  std::map<SpeechBackend, std::vector<std::shared_ptr<test::FakeTranscriber>>> made;
  std::vector<SttLiveInfo> snapshots;
  std::vector<std::string> notices;
};

TEST_F(RuntimeTest, ATapThatRefusesFailsTheStart) {
  test::LogCapture logs;
  // The fake tap reads this when the runtime installs it, so it is set before start().
  tap->installs = false;
  build();
  EXPECT_FALSE(runtime->start());
  settle();
  EXPECT_EQ(logs.count("stt keyboard tap failed to install"), 1u);
  // A start that fails publishes nothing, not even an idle snapshot.
  EXPECT_TRUE(published().empty());
  // Dropped here, so TearDown finds no runtime and does not try to stop one that did not start.
  runtime.reset();
}

// A tap that hears only the keys it is told of (sway's bindings) learns the
// hot key at the start and again when it changes.
TEST_F(RuntimeTest, TheTapIsToldTheHotKeyToWatch) {
  build();
  ASSERT_TRUE(runtime->start());
  // The list is compared whole: at the start it holds the configured key, and after the change the
  // new key alone, so the old one is replaced and not added to.
  EXPECT_EQ(tap->watchedHotKeys(), std::vector<HotKey>{config.hotkey});
  SpeechToTextConfiguration changed = config;
  changed.hotkey = HotKey{KeyCode::space, Modifier::control};
  // Guards the test itself: if the default ever became this key, the check after the change would
  // pass without any change being passed on.
  ASSERT_NE(changed.hotkey, config.hotkey);
  runtime->applySpeech(changed);
  settle();
  EXPECT_EQ(tap->watchedHotKeys(), std::vector<HotKey>{changed.hotkey});
  // TearDown stops the runtime again and waits for its tasks, so stop() has to bear a second call.
  runtime->stop();
}

TEST_F(RuntimeTest, HoldToTalkTypesTheCleanedTranscriptAndPublishesEachActivityOnce) {
  test::LogCapture logs;
  startRuntime();
  EXPECT_EQ(logs.count("stt runtime started"), 1u);
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  // The engine's reply is "  hello world  "; the spaces around it are gone by the time it is
  // typed.
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
  // The text can reach the inserter before the idle snapshot is published, so the third snapshot
  // is awaited separately. No buffer is delivered here, so none is added for a live microphone.
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  EXPECT_EQ(activities(), (std::vector<SttActivity>{SttActivity::recording, SttActivity::transcribing, SttActivity::idle}));
  const auto infos = published();
  EXPECT_TRUE(infos[1].firstRun);
  EXPECT_EQ(infos[0].engineCount, 1);
  EXPECT_FALSE(infos[0].isHyper);
  EXPECT_TRUE(infos[0].startedAt.has_value());
  // Sequence numbers grow from one snapshot to the next, so a receiver can tell the newer of two.
  EXPECT_LT(infos[0].seq, infos[1].seq);
  EXPECT_TRUE(eventually([&] { return fs::is_empty(folder_); })) << "the recording file was not removed";
  // Checks the other end of the file's life: it is deleted once the dictation is over, but must
  // still be there when the engine reads it.
  EXPECT_TRUE(engine(B::appleSpeechAnalyzer)->fileExistedWhenRead);

  // A second dictation is no first run.
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(2));
  ASSERT_TRUE(eventually([&] { return activities().size() == 6; }));
  // Snapshots 3, 4 and 5 belong to the second dictation, so index 4 is its transcribing one, the
  // counterpart of index 1 above.
  EXPECT_FALSE(published()[4].firstRun);
}

TEST_F(RuntimeTest, TheEngineHearsOfEachRecordingWhenItStartsAndWhenItIsThrownAway) {
  startRuntime();
  // The engine is looked up anew at each use, and index 0 is the one made at the start.
  auto builtIn = [&] { return engine(B::appleSpeechAnalyzer); };
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  // The microphone opens at the press; the engine is told only once the
  // delay has made it a dictation.
  EXPECT_EQ(builtIn()->recordingStarts, 0);
  advance(200ms);
  ASSERT_TRUE(clock.waitUntilWoken());
  settle();
  EXPECT_EQ(builtIn()->recordingStarts, 1);
  // Being told that a recording has started is a hint to the engine and does not count as a
  // transcription.
  EXPECT_EQ(builtIn()->transcriptions, 0);
  advance(600ms);
  release();
  ASSERT_TRUE(inserter->waitForTexts(1));
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  EXPECT_EQ(builtIn()->recordingDiscards, 0);
  // Escape during a recording throws it away unheard.
  advance(400ms);
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(200ms);
  ASSERT_TRUE(clock.waitUntilWoken());
  settle();
  EXPECT_EQ(builtIn()->recordingStarts, 2);
  // The modifiers are still down when Escape arrives, so it reaches the runtime within the held
  // hot key and cancels; the release after it finds no recording to stop.
  tap->send(InputEvent::keyDown(KeyCode::escape, hotKeyHeld));
  settle();
  release();
  ASSERT_TRUE(eventually([&] { return builtIn()->recordingDiscards == 1; }));
  // The one transcription is that of the first dictation; the discarded recording did not reach
  // the engine for decoding.
  EXPECT_EQ(builtIn()->transcriptions, 1);
}

TEST_F(RuntimeTest, TheFirstBufferRepublishesWithTheMicrophoneLive) {
  startRuntime();
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(200ms);
  ASSERT_TRUE(eventually([&] { return capture->isCapturing(); }));
  // The capture is open from the press; the recording is published once
  // the delayed start has woken and run.
  ASSERT_TRUE(clock.waitUntilWoken()) << "the delayed start never woke";
  settle();
  capture->deliver(0.1f);
  settle();
  const auto infos = published();
  // One snapshot comes from the delayed start and one from the first buffer. The second repeats
  // the recording activity but now carries micLive and the capture's format.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].activity, SttActivity::recording);
  EXPECT_TRUE(infos[1].micLive);
  EXPECT_EQ(infos[1].format, capture->format);
}

// A held hot key opens the microphone at the press, so speech that starts
// with it is recorded; the delay decides whether the press is a dictation.
TEST_F(RuntimeTest, StartDelays) {
  // Looks for any recording snapshot, which is the sign that a press has become a dictation; an
  // open capture alone does not show that.
  auto recordingPublished = [&] {
    const auto all = activities();
    return std::find(all.begin(), all.end(), SttActivity::recording) != all.end();
  };
  {
    // A release during the delay leaves no trace: the early capture is
    // cancelled and its file deleted, nothing is shown or transcribed.
    config.hotkeyStartDelay = 0.25;
    startRuntime();
    press();
    // The count is checked before the clock has moved at all, so the capture can have been opened
    // by nothing but the press.
    EXPECT_EQ(capture->starts, 1);
    EXPECT_TRUE(capture->isCapturing());
    ASSERT_TRUE(clock.waitForSleeper(250ms));
    advance(100ms);
    release();
    // The release came 100 ms into a delay of 250 ms. Going on to 600 ms passes the moment the
    // start was due and shows that it was really cancelled.
    advance(500ms);
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_FALSE(recordingPublished());
    EXPECT_EQ(engine(B::appleSpeechAnalyzer)->transcriptions, 0);
    stopRuntime();
  }
  {
    // 0.2345 s sleeps 235 ms, and the recording is the capture opened at the press.
    config.hotkeyStartDelay = 0.2345;
    // Both blocks use the same capture, so its counter still holds the start of the first one.
    capture->starts = 0;
    startRuntime();
    press();
    ASSERT_TRUE(clock.waitForSleeper(235ms));
    advance(234ms);
    EXPECT_FALSE(recordingPublished());
    advance(1ms);
    EXPECT_TRUE(eventually(recordingPublished));
    // Still one start: when the delay runs out, the capture already open becomes the recording and
    // no second one is begun.
    EXPECT_EQ(capture->starts, 1);
    EXPECT_TRUE(capture->isCapturing());
    stopRuntime();
  }
}

TEST_F(RuntimeTest, BluetoothWithOutputAudioStretchesTheDelayThreefold) {
  test::LogCapture logs;
  outputActive = true;
  bluetooth = true;
  // In toggle mode a press normally starts at once, so the wait seen here comes from the Bluetooth
  // protection and not from waiting out a hold.
  config.activationMode = ActivationMode::tapToToggle;
  startRuntime();
  press();
  // The plain delay of 200 ms times the multiplier of 3.0, which applies while no success has been
  // learned, gives 600 ms.
  ASSERT_TRUE(clock.waitForSleeper(600ms));
  EXPECT_EQ(logs.count("bluetooth mic + output audio active; delaying mic start 0.600s (adaptive ×3.00)"), 1u);
  advance(599ms);
  // Here the press does not open the microphone early, unlike a plain held hot key; the capture
  // itself waits for the end of the stretched delay.
  EXPECT_EQ(capture->starts, 0);
  advance(1ms);
  EXPECT_TRUE(eventually([&] { return capture->starts == 1; }));
}

TEST_F(RuntimeTest, OutputAudioWithAWiredInputKeepsThePlainDelay) {
  test::LogCapture logs;
  outputActive = true;
  // Output audio alone is not enough for the stretched delay; the default input has to be a
  // Bluetooth one as well.
  bluetooth = false;
  startRuntime();
  press();
  // Not protected: the microphone opens at the press, the recording counts after the delay.
  EXPECT_EQ(capture->starts, 1);
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(199ms);
  // The capture has been open since the press, yet at 199 ms nobody has been told of a recording;
  // the last millisecond turns it into one.
  EXPECT_TRUE(activities().empty());
  advance(1ms);
  EXPECT_TRUE(eventually([&] { return activities() == std::vector<SttActivity>{SttActivity::recording}; }));
  EXPECT_EQ(capture->starts, 1);
  for (const auto& line : logs.messages("stt.runtime")) EXPECT_FALSE(line.starts_with("bluetooth mic")) << line;
}

TEST_F(RuntimeTest, TapToToggleStartsAtOnceAndTheSecondPressStops) {
  config.activationMode = ActivationMode::tapToToggle;
  startRuntime();
  // No sleeper is awaited and the clock stands still: press() returns after the queue is settled,
  // and by then the capture must be running.
  press();
  EXPECT_EQ(capture->starts, 1) << "committed in the same block as the press";
  release();
  advance(800ms);
  EXPECT_TRUE(capture->isCapturing()) << "a release does not stop a toggled recording";
  press();
  // The second press is not followed by a release, so the text can only come from the press itself
  // having stopped the recording.
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
}

// A configuration change while recording leaves the recording running, so the
// next toggle press is still its stop.
TEST_F(RuntimeTest, ASettingChangedWhileRecordingKeepsTheNextPressAStop) {
  config.activationMode = ActivationMode::tapToToggle;
  startRuntime();
  press();
  release();
  ASSERT_TRUE(capture->isCapturing());
  SpeechToTextConfiguration changed = config;
  // The changed value has no bearing on a toggle press; what matters is that applying any new
  // settings passes through the policy while it records.
  changed.hotkeyStartDelay = 0.3;
  runtime->applySpeech(changed);
  settle();
  advance(800ms);
  press();
  release();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
  // A policy that had lost its state would have read the second press as a start and raised this
  // count to 2, or typed nothing.
  EXPECT_EQ(capture->starts, 1);
}

// Escape only finalises a race: a single engine's transcription runs to its end.
TEST_F(RuntimeTest, EscapeDuringASingleEngineTranscriptionChangesNothing) {
  test::LogCapture logs;
  // No start delay: the press below commits at once, leaving no pending start
  // for the Escape to cancel instead.
  config.hotkeyStartDelay = 0;
  startRuntime();
  auto engine0 = engine(B::appleSpeechAnalyzer);
  // A held engine blocks while it is being prepared until release() is called on it, which keeps
  // the transcription under way for as long as the test needs.
  engine0->hold();
  press();
  ASSERT_TRUE(capture->isCapturing());
  advance(600ms);
  release();
  // The prepare shows that the transcription has begun; an Escape sent earlier might meet the
  // recording and cancel that instead.
  ASSERT_TRUE(engine0->waitForPrepares(1));
  // Escape counts while the hot key is held.
  advance(400ms);
  press();
  tap->send(InputEvent::keyDown(KeyCode::escape, hotKeyHeld));
  settle();
  release();
  engine0->release();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
  // The line belongs to ending a race early. Its absence, together with the typed text, shows that
  // Escape was passed over.
  EXPECT_EQ(logs.count("hyper transcription finalized early by user — resolving from completed engines"), 0u);
}

TEST_F(RuntimeTest, TapToToggleStopsOnSilenceWhenVADIsOn) {
  config.activationMode = ActivationMode::tapToToggle;
  startRuntime();
  press();
  release();
  ASSERT_TRUE(capture->isCapturing());
  // One quiet buffer comes first, then a second of levels ten times as high that passes for
  // speech, then 0.8 s back near the quiet level. The pause after speech ends the recording; no
  // second press is sent.
  capture->deliver(0.002f);
  for (int i = 0; i < 10; ++i) {
    // The clock moves before each buffer, so the levels arrive 100 ms apart in the time the
    // runtime sees.
    clock.advance(100ms);
    capture->deliver(0.02f);
  }
  for (int i = 0; i < 8; ++i) {
    clock.advance(100ms);
    capture->deliver(0.003f);
  }
  ASSERT_TRUE(inserter->waitForTexts(1));
  // A detector that fired again on the later silent buffers must not stop the capture twice.
  EXPECT_EQ(capture->stops, 1);
}

TEST_F(RuntimeTest, HoldToTalkNeverBuildsADetector) {
  startRuntime();
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(200ms);
  ASSERT_TRUE(eventually([&] { return capture->isCapturing(); }));
  ASSERT_TRUE(clock.waitUntilWoken()) << "the delayed start never woke";
  settle();
  // While the key is held the release ends the recording, so silence has nothing to decide. The
  // default settings have VAD switched on, so it is the mode that keeps the level handler away.
  EXPECT_FALSE(capture->hasLevelHandler());
}

TEST_F(RuntimeTest, ARefusedCaptureSaysWhyAndTheNextPressStartsAgain) {
  test::LogCapture logs;
  capture->startResult = false;
  capture->startFailure = CaptureStartFailure::noInput;
  config.activationMode = ActivationMode::tapToToggle;
  startRuntime();
  press();
  release();
  EXPECT_EQ(logs.count("dictation start rejected: the sound server has no input"), 1u);
  // The reason is taken from the capture's own failure. The general line about a busy microphone
  // must not stand in for it.
  EXPECT_EQ(logs.count("dictation start rejected: microphone busy: a capture already runs"), 0u);
  EXPECT_TRUE(activities().empty());
  EXPECT_TRUE(eventually([&] { return !noticesSoFar().empty(); }));
  EXPECT_EQ(noticesSoFar(), std::vector<std::string>{"No microphone: the sound server has no input"});
  // Without resetting the policy this press would be read as a stop.
  capture->startResult = true;
  advance(400ms);
  press();
  // The counter includes the refused attempt, so two means that the second press was again taken
  // as a start.
  EXPECT_EQ(capture->starts, 2);
  EXPECT_TRUE(capture->isCapturing());
}

TEST_F(RuntimeTest, NothingUsableTypesNothing) {
  struct Row {
    const char* name;
    bool recordsSomething;
    std::expected<std::string, TranscriptionError> reply;
    const char* line;
  };
  // Each row ends without typed text for a different cause: no clip to decode, a transcript that
  // is only a non-speech marker, and an engine that reports an error. The log line tells them
  // apart.
  const Row rows[] = {
      {"no clip", false, "hello", "no usable audio captured (empty/too-short clip); nothing to transcribe"},
      {"blank audio", true, "[BLANK_AUDIO]", "transcript was non-speech only (e.g. [BLANK_AUDIO]); nothing to insert"},
      {"engine error", true, std::unexpected(TranscriptionError::make("AppleSpeechTranscriber", 2, "decoder broke")),
       "transcription failed (appleSpeechAnalyzer): decoder broke"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture logs;
    capture->recordsSomething = row.recordsSomething;
    // The script refers to the current row, so it is set again in each round before startRuntime()
    // makes the engine.
    script = [&](test::FakeTranscriber& e) { e.replies = {row.reply}; };
    startRuntime();
    dictate();
    ASSERT_TRUE(eventually([&] { return logs.count(row.line) == 1; }));
    ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
    EXPECT_TRUE(inserter->texts().empty());
    // Without a usable clip the engine is not asked at all. latest() is needed because engines of
    // earlier rows stay in `made`.
    EXPECT_EQ(latest(B::appleSpeechAnalyzer)->transcriptions, row.recordsSomething ? 1 : 0);
    EXPECT_TRUE(eventually([&] { return fs::is_empty(folder_); })) << "the recording file was not removed";
    stopRuntime();
    // The next row counts its snapshots from zero up to 3. The runtime has been stopped and waited
    // for, so no callback can be adding to the list now.
    snapshots.clear();
  }
}

TEST_F(RuntimeTest, AnEngineFailureEndsTheDictationWithANoticeSayingWhy) {
  // This is the error a transcription gives when the engine was not loaded. It is too vague for
  // the user, so the rows below expect a notice with the cause behind it.
  const auto notLoaded = std::unexpected(TranscriptionError::make("WhisperKitTranscriber", -1, "WhisperKit model not loaded"));
  const std::string english =
      "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 Dictation for German.";
  struct Row {
    const char* name;
    SpeechBackend backend;
    bool hyper;
    std::set<SpeechBackend> downloaded;
    bool prepares;
    std::optional<std::string> failure;
    std::expected<std::string, TranscriptionError> reply;
    std::optional<std::string> notice;  // none: the text is typed
  };
  // The rows fix which reason wins. A missing download is told before the engine's own reason, the
  // engine's reason before a general sentence about loading, and a failed transcription is told as
  // such when the engine did load. The built-in recogniser is not called undownloaded even though
  // the set is empty.
  const Row rows[] = {
      {"not downloaded", B::whisperKit, false, {}, false, std::nullopt, notLoaded,
       "Whisper is not downloaded \u2014 open Models in Settings"},
      {"not downloaded, though the engine has a reason", B::nemotron, false, {}, false, "Nemotron could not load its model: x",
       notLoaded, "Nemotron is not downloaded \u2014 open Models in Settings"},
      {"failed to load", B::whisperKit, false, {B::whisperKit}, false, "Whisper could not load its model: damaged",
       notLoaded, "Whisper could not load its model: damaged"},
      {"failed to load, no reason given", B::fluidAudio, false, {B::fluidAudio}, false, std::nullopt, notLoaded,
       "Parakeet could not load its model"},
      {"language refused", B::appleSpeechAnalyzer, false, {}, false, english,
       std::unexpected(TranscriptionError::make("AppleSpeechTranscriber", 3, "not loaded")), english},
      {"transcription error", B::localAPI, false, {}, true, std::nullopt,
       std::unexpected(TranscriptionError::make("HTTP", 500, "HTTP 500")),
       "Local API could not transcribe the recording: HTTP 500"},
      {"not prepared, but loaded on demand", B::whisperKit, false, {B::whisperKit}, false, "unused", "hello",
       std::nullopt},
      {"every raced engine failed", B::appleSpeechAnalyzer, true, {B::appleSpeechAnalyzer}, false, english, notLoaded,
       english},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config.backend = row.backend;
    config.hyperMode = row.hyper;
    downloaded = row.downloaded;
    // The script applies to whichever engine is made, so a built-in recogniser asked to take over
    // fails in the same way and cannot rescue a row that expects a notice.
    script = [&](test::FakeTranscriber& e) {
      e.prepareResult = row.prepares;
      e.failure = row.failure;
      e.replies = {row.reply};
    };
    build();
    // What the indicator would see, in order.
    std::vector<std::string> seen;
    // Replaces the fixture's own callback, so that activities and notices go into one list and
    // their order relative to each other can be checked.
    runtime->onLiveInfoChanged = [&](const SttLiveInfo& info) {
      std::lock_guard lock(mutex_);
      seen.push_back(info.activity == SttActivity::idle ? "idle" : "busy");
    };
    runtime->onEngineFailed = [&](const std::string& notice) {
      std::lock_guard lock(mutex_);
      seen.push_back(notice);
    };
    ASSERT_TRUE(runtime->start());
    settle();
    dictate();
    if (row.notice) {
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex_);
        // The notice must be the last entry, so the wait ends when it has arrived and not at the
        // first idle.
        return !seen.empty() && seen.back() == *row.notice;
      })) << (seen.empty() ? "nothing" : seen.back());
      std::lock_guard lock(mutex_);
      ASSERT_GE(seen.size(), 2u);
      // Idle comes before the notice. Published the other way round, the idle state could wipe the
      // notice from an indicator that shows the latest event.
      EXPECT_EQ(seen[seen.size() - 2], "idle") << "the notice came before the dictation ended";
      EXPECT_EQ(std::count(seen.begin(), seen.end(), *row.notice), 1);
    } else {
      ASSERT_TRUE(inserter->waitForTexts(1));
    }
    stopRuntime();
    if (!row.notice) {
      std::lock_guard lock(mutex_);
      // Each entry has to be "idle" or "busy"; the sum falls short of the size as soon as one
      // notice is in the list. This is checked after the stop, when nothing more can be added.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "idle") + std::count(seen.begin(), seen.end(), "busy"),
                static_cast<long>(seen.size()))
          << "a notice for a dictation that typed its text";
    }
    EXPECT_EQ(inserter->texts().empty(), row.notice.has_value());
    runtime.reset();
    // Each row judges whether text was typed, so it gets an empty inserter. The old runtime is
    // gone by now, and the next build() picks up the new one.
    inserter = std::make_shared<test::RecordingInserter>();
  }
}

// The chosen engine failing leaves the speech to the built-in recogniser, on
// the same recording; the user is told which engine answered, the text is
// typed once and the recording goes only after the last engine is done.
TEST_F(RuntimeTest, AFailedEngineHandsTheSameRecordingToTheBuiltInRecogniser) {
  const auto down = std::unexpected(TranscriptionError::make("OpenAIClientError", -1, "could not connect to localhost:18765"));
  const std::string lostNotice = "Local API could not transcribe the recording: could not connect to localhost:18765";
  struct Row {
    const char* name;
    bool hyper;
    std::expected<std::string, TranscriptionError> builtIn;
    std::vector<std::string> typed;
    std::string notice;
  };
  // The notice names the lost engine and, if the built-in one produced text, adds that it
  // answered. If that one fails or hears nothing, the first reason stands alone: the user chose
  // that engine and should learn why it is silent.
  const Row rows[] = {
      {"one engine: the built-in one answers", false, "hello world", {"hello world"},
       lostNotice + " \u2014 " + std::string(displayName(B::appleSpeechAnalyzer)) + " transcribed it instead"},
      {"comparing: the endpoint races and the built-in one answers", true, "hello world", {"hello world"},
       lostNotice + " \u2014 " + std::string(displayName(B::appleSpeechAnalyzer)) + " transcribed it instead"},
      {"one engine: both fail, the chosen engine's reason is told", false, down, {}, lostNotice},
      {"one engine: the built-in one hears nothing", false, "  ", {}, lostNotice},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config.backend = B::localAPI;
    config.hyperMode = row.hyper;
    script = [&](test::FakeTranscriber& e) {
      // The endpoint fails in every row; what varies is the answer of the built-in recogniser.
      e.replies = {e.backend() == B::localAPI ? down : row.builtIn};
    };
    build();
    // Hides the fixture's member of the same name, so each row starts with an empty list.
    std::vector<std::string> notices;
    runtime->onEngineFailed = [&](const std::string& notice) {
      std::lock_guard lock(mutex_);
      notices.push_back(notice);
    };
    ASSERT_TRUE(runtime->start());
    settle();
    dictate();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex_);
      return !notices.empty();
    }));
    // Stopping first lets a surplus notice or a second insertion arrive before the lists are
    // compared for exact equality.
    stopRuntime();
    EXPECT_EQ(inserter->texts(), row.typed);
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(notices, std::vector<std::string>{row.notice});
    }
    auto api = engine(B::localAPI);
    auto builtIn = latest(B::appleSpeechAnalyzer);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(api->transcriptions, 1);
    // In the comparing row the built-in engine takes part in the race itself. Its answer is used
    // from there, so one transcription is enough and it is not asked again.
    EXPECT_EQ(builtIn->transcriptions, 1);
    ASSERT_EQ(builtIn->read.size(), 1u);
    // Both engines must have been given the same file, so the words are those spoken once and not
    // a new recording.
    EXPECT_EQ(builtIn->read[0].fileURL, api->read[0].fileURL) << "not the same recording";
    EXPECT_TRUE(builtIn->fileExistedWhenRead) << "the recording was deleted before the built-in recogniser had it";
    EXPECT_TRUE(fs::is_empty(folder_)) << "the recording was left behind";
    runtime.reset();
    inserter = std::make_shared<test::RecordingInserter>();
    std::lock_guard lock(mutex_);
    // Clearing the list makes index 0 mean this row's endpoint engine again in the next round.
    made.clear();
  }
}

TEST_F(RuntimeTest, NothingHeardSaysSoAndTypesNothing) {
  for (bool hyper : {false, true}) {
    SCOPED_TRACE(hyper ? "comparing" : "one engine");
    config.hyperMode = hyper;
    // Two downloaded engines make the second round a true race; with one, hyper mode would behave
    // like the first round.
    downloaded = {B::appleSpeechAnalyzer, B::fluidAudio};
    script = [](test::FakeTranscriber& e) { e.replies = {"[BLANK_AUDIO]"}; };
    build();
    std::vector<std::string> notices;
    runtime->onEngineFailed = [&](const std::string& notice) {
      std::lock_guard lock(mutex_);
      notices.push_back(notice);
    };
    ASSERT_TRUE(runtime->start());
    settle();
    dictate();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex_);
      return !notices.empty();
    }));
    stopRuntime();
    EXPECT_TRUE(inserter->texts().empty());
    {
      std::lock_guard lock(mutex_);
      // Exactly one notice is expected, also when two engines have both heard nothing.
      EXPECT_EQ(notices, std::vector<std::string>{std::string(SttRuntime::nothingHeardNotice)});
    }
    runtime.reset();
  }
}

// Comparing engines with only one to compare is that engine on its own: no
// "comparing 1 engines", no chooser; nothing said to be downloading that is
// on disk.
TEST_F(RuntimeTest, ARecordingCutShortSaysWhatWentAway) {
  struct Row {
    CaptureStartFailure interruption;
    const char* notice;
  };
  const Row rows[] = {
      {CaptureStartFailure::noSoundServer, "The sound server went away during the recording"},
      {CaptureStartFailure::noInput, "The microphone went away during the recording"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.notice);
    // The clip is left unusable on purpose, so that both explanations would fit and the test shows
    // which one is chosen.
    capture->recordsSomething = false;
    capture->interruption = row.interruption;
    startRuntime();
    dictate();
    ASSERT_TRUE(eventually([&] { return !noticesSoFar().empty(); }));
    stopRuntime();
    EXPECT_EQ(noticesSoFar(), std::vector<std::string>{row.notice}) << "not \"Nothing was heard\"";
    EXPECT_TRUE(inserter->texts().empty());
    runtime.reset();
    // The fixture's list is used here, so it has to be emptied for the wait and the comparison of
    // the next row.
    std::lock_guard lock(mutex_);
    notices.clear();
  }
}

TEST_F(RuntimeTest, TheInsertionModeChangedWhileRunningServesTheNextDictation) {
  // Records each call of the factory by its strategy and hides the fixture's list of engines,
  // which this test does not use.
  std::vector<InjectStrategy> made;
  std::map<InjectStrategy, std::shared_ptr<test::RecordingInserter>> inserters;
  makeInserter = [&](const SpeechToTextConfiguration& speech) -> std::shared_ptr<TextInserting> {
    std::lock_guard lock(mutex_);
    made.push_back(speech.injectStrategy);
    // One inserter per strategy is kept and handed out again, so its texts show which strategy
    // typed each dictation.
    auto& one = inserters[speech.injectStrategy];
    if (!one) one = std::make_shared<test::RecordingInserter>();
    return one;
  };
  startRuntime();
  dictate();
  ASSERT_TRUE(inserters[InjectStrategy::pasteAndRestore]->waitForTexts(1));

  // Settings switches to Insert directly while dictation runs.
  SpeechToTextConfiguration direct = config;
  direct.injectStrategy = InjectStrategy::accessibility;
  runtime->applySpeech(direct);
  settle();
  dictate();
  ASSERT_TRUE(eventually([&] {
    // The runtime adds to this map from its own side, so both the lookup and the reading happen
    // under the lock.
    std::lock_guard lock(mutex_);
    return inserters.contains(InjectStrategy::accessibility) &&
           !inserters[InjectStrategy::accessibility]->texts().empty();
  })) << "the second dictation did not go through the new inserter";
  // The first inserter still has its one text: the second dictation did not go through both.
  EXPECT_EQ(inserters[InjectStrategy::pasteAndRestore]->texts().size(), 1u);

  // A change of anything else keeps the inserter; a new terminal list makes one.
  SpeechToTextConfiguration language = direct;
  language.language = "de-DE";
  runtime->applySpeech(language);
  SpeechToTextConfiguration terminals = language;
  terminals.terminalWindowClasses = {"myterm"};
  runtime->applySpeech(terminals);
  settle();
  std::lock_guard lock(mutex_);
  // Three calls for four configurations: the start, the new strategy and the new terminal list.
  // The change of language is missing because it does not concern insertion.
  EXPECT_EQ(made, (std::vector<InjectStrategy>{InjectStrategy::pasteAndRestore, InjectStrategy::accessibility,
                                               InjectStrategy::accessibility}));
}

TEST_F(RuntimeTest, AnEndpointEngineWithoutEndpointRacesTheBuiltInRecogniserOnce) {
  test::LogCapture logs;
  endpointFallsBack = true;
  config.backend = B::localAPI;
  config.hyperMode = true;
  startRuntime();
  // The chosen localAPI has no endpoint and turns into the built-in recogniser, which is also the
  // downloaded one. The two are the same engine, so the race counts 1 and not 2.
  EXPECT_EQ(logs.count("hyper mode ON — racing 1 DOWNLOADED engine(s): appleSpeechAnalyzer"), 1u);
  // Applying the same settings again must find the existing engine; comparing by the configured
  // name alone would miss that localAPI is being served by the built-in one.
  runtime->applySpeech(config);
  settle();
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(made[B::appleSpeechAnalyzer].size(), 1u) << "the built-in recogniser was made twice";
  }
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(engine(B::appleSpeechAnalyzer)->read.size(), 1u) << "one decode of the recording";

  // With an endpoint the chosen engine races as itself beside the built-in one.
  SpeechToTextConfiguration endpoint = config;
  endpoint.api = {"http://localhost:18765/v1", "", "whisper-1"};
  runtime->applySpeech(endpoint);
  settle();
  // Now the factory returns a real endpoint engine, so there are two different ones; the chosen
  // engine is named first.
  EXPECT_EQ(logs.count("hyper mode ON — racing 2 DOWNLOADED engine(s): localAPI, appleSpeechAnalyzer"), 1u);
  ASSERT_NE(engine(B::localAPI), nullptr);

  // Another address is another engine.
  SpeechToTextConfiguration moved = endpoint;
  moved.api.baseURL = "http://localhost:18766/v1";
  runtime->applySpeech(moved);
  settle();
  // The old engine was made for the old address, so a new one takes its place at index 1 and the
  // one at index 0 is unloaded.
  EXPECT_NE(engine(B::localAPI, 1), nullptr);
  EXPECT_TRUE(eventually([&] { return engine(B::localAPI)->unloads == 1; }));
}

TEST_F(RuntimeTest, ARaceOfOneIsThePlainTranscription) {
  config.hyperMode = true;
  downloaded = {B::appleSpeechAnalyzer};
  build();
  std::vector<ModelStatus> statuses;
  runtime->onModelStatusChanged = [&](const ModelStatus& status) {
    std::lock_guard lock(mutex_);
    statuses.push_back(status);
  };
  int chooserCalls = 0;
  // This chooser would cancel, and then nothing would be typed; the text arriving is a second sign
  // that it was not asked.
  runtime->chooseTranscript = [&](const std::vector<TranscriptGroup>&, const std::vector<SpeechBackend>&) {
    ++chooserCalls;
    return std::optional<std::string>();
  };
  ASSERT_TRUE(runtime->start());
  settle();
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(chooserCalls, 0);
  // Each snapshot has to look like a plain dictation, so an indicator does not announce a
  // comparison at any stage.
  for (const SttLiveInfo& info : published()) {
    EXPECT_FALSE(info.isHyper);
    EXPECT_EQ(info.engineCount, 1);
  }
  stopRuntime();
  std::lock_guard lock(mutex_);
  // The chosen engine serves as the raced one. A separate copy for the race would load the same
  // recogniser twice.
  EXPECT_EQ(made[B::appleSpeechAnalyzer].size(), 1u) << "the built-in recogniser was made twice";
  for (const ModelStatus& status : statuses) {
    EXPECT_NE(status.kind(), ModelStatus::Kind::downloading) << "the built-in recogniser was said to be downloading";
  }
}

TEST_F(RuntimeTest, EnginesAreToldTheConfiguredLanguage) {
  config.language = "de";
  config.hyperMode = true;
  downloaded = {B::appleSpeechAnalyzer, B::whisperKit};
  startRuntime();
  ASSERT_TRUE(eventually([&] { return latest(B::whisperKit) != nullptr; }));
  // back() is the language told last, so later calls that repeat or change it are covered too.
  EXPECT_EQ(engine(B::appleSpeechAnalyzer)->languages.back(), "de");
  EXPECT_EQ(latest(B::whisperKit)->languages.back(), "de");
  SpeechToTextConfiguration changed = config;
  // An unset language is passed on as nullopt. If it were skipped, the engines would go on using
  // "de".
  changed.language.reset();
  runtime->applySpeech(changed);
  settle();
  EXPECT_EQ(engine(B::appleSpeechAnalyzer)->languages.back(), std::nullopt);
  EXPECT_EQ(latest(B::whisperKit)->languages.back(), std::nullopt);
}

TEST_F(RuntimeTest, SpokenCommands) {
  struct Row {
    const char* name;
    std::optional<bool> router;  // none: no router
    std::vector<std::string> typed;
    const char* line;
  };
  // A spoken command is typed as ordinary text unless a router takes it: both a refusal and a
  // missing router leave the words to the inserter. The log lines hold a placeholder where the
  // transcript would be.
  const Row rows[] = {
      {"consumed", true, {}, "consumed transcript: <private>"},
      {"declined", false, {"Command, maximize window."}, "handler declined transcript: <private>"},
      {"no router", std::nullopt, {"Command, maximize window."}, "parsed but no handler registered: <private>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture logs;
    script = [](test::FakeTranscriber& e) { e.replies = {"Command, maximize window."}; };
    build();
    std::vector<VoiceCommand> routed;
    std::mutex routedLock;
    if (row.router) {
      // The answer is copied into the callback, while the list and its lock are shared with it;
      // the runtime is stopped at the end of the row, before these locals go.
      runtime->onVoiceCommand = [&, answer = *row.router](const VoiceCommand& command) {
        std::lock_guard lock(routedLock);
        routed.push_back(command);
        return answer;
      };
    }
    ASSERT_TRUE(runtime->start());
    settle();
    dictate();
    ASSERT_TRUE(eventually([&] { return logs.count(row.line) == 1; }));
    if (!row.typed.empty()) {
      ASSERT_TRUE(inserter->waitForTexts(row.typed.size()));
    }
    EXPECT_EQ(inserter->texts(), row.typed);
    if (row.router) {
      std::lock_guard lock(routedLock);
      // The router receives the parsed command and not the sentence, and gets it once.
      EXPECT_EQ(routed, std::vector<VoiceCommand>{VoiceCommand::maximizeWindow()});
    }
    stopRuntime();
    runtime.reset();
    inserter = std::make_shared<test::RecordingInserter>();
  }
}

TEST_F(RuntimeTest, AFailedInsertionIsReportedOnce) {
  test::LogCapture logs;
  // The fake still records the text it was given but reports failure, so waitForTexts() works here
  // although nothing counts as typed.
  inserter->result = false;
  startRuntime();
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  ASSERT_TRUE(eventually([&] { return injectionFailures == 1; }));
  EXPECT_EQ(logs.count("dictation transcribed but text injection failed — nothing typed"), 1u);
}

TEST_F(RuntimeTest, StopLeavesACaptureOfSomeoneElseAlone) {
  test::LogCapture logs;
  startRuntime();
  // The shell's spoken search records through the same capture.
  ASSERT_TRUE(capture->start());
  stopRuntime();
  EXPECT_TRUE(capture->isCapturing());
  // The stop must depend on whether the runtime is recording, not on whether the shared capture is
  // running.
  EXPECT_EQ(capture->cancels, 0);
  EXPECT_EQ(logs.count("stt engines unloaded after runtime stopped"), 1u);
  EXPECT_EQ(logs.count("stt runtime stopped"), 1u);
  // The capture belongs to the test here, so the test ends it.
  capture->cancel();
  runtime.reset();
}

// Quitting waits for the engines to be unloaded on their background task, so
// no engine is torn down while the process exits; the wait keeps to its deadline.
TEST_F(RuntimeTest, WaitingAfterStopOutlastsTheUnloadUntilTheDeadline) {
  script = [](test::FakeTranscriber& engine) { engine.unloadTime = 300ms; };
  startRuntime();
  runtime->stop();
  // The unload takes 300 ms, so a wait of 20 ms runs out and says so. Giving up does not spoil
  // anything: the second call waits for the same unload and succeeds.
  EXPECT_FALSE(runtime->waitUntilStopped(std::chrono::steady_clock::now() + 20ms));
  EXPECT_TRUE(runtime->waitUntilStopped(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(engine(B::appleSpeechAnalyzer)->unloads, 1);
}

// An inserter whose first paste waits for a target that never asks, as a
// paste through the main thread does while that thread shuts the app down.
// Later insertions only note whether they were told to stop before they began.
class WaitingInserter final : public TextInserting {
public:
  bool insert(const std::string&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    // Announced before the wait, so that waitForCalls() sees a first insertion that is still under
    // way. The wait releases the lock, which lets the other methods in.
    if (++calls_ == 1) {
      changed_.notify_all();
      // Bounded, so a stop that never comes fails the test instead of hanging it.
      changed_.wait_for(lock, stop, 8s, [] { return false; });
      // The wait ends by a stop or after 8 s, and its result does not matter; asking the token
      // tells the two endings apart.
      firstStopped_ = stop.stop_requested();
    } else {
      // Once true it stays true, so a single later insertion that was told to stop before it began
      // is enough to be noticed.
      laterStoppedAtOnce_ = laterStoppedAtOnce_ || stop.stop_requested();
    }
    changed_.notify_all();
    return true;
  }
  bool waitForCalls(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ >= count; });
  }
  bool firstStopped() {
    std::lock_guard lock(mutex_);
    return firstStopped_;
  }
  bool laterStoppedAtOnce() {
    std::lock_guard lock(mutex_);
    return laterStoppedAtOnce_;
  }

private:
  std::mutex mutex_;
  // The _any variant is needed because its waits accept a stop_token and wake when a stop is
  // requested; std::condition_variable has no such overload.
  std::condition_variable_any changed_;
  int calls_ = 0;
  bool firstStopped_ = false;
  bool laterStoppedAtOnce_ = false;
};

TEST_F(RuntimeTest, StopEndsAnInsertionStillUnderWayAndAStartAgainInsertsAsBefore) {
  auto waiting = std::make_shared<WaitingInserter>();
  // The same inserter serves both runs of the runtime, so its call count carries on across the
  // restart.
  makeInserter = [waiting](const SpeechToTextConfiguration&) -> std::shared_ptr<TextInserting> { return waiting; };
  startRuntime();
  dictate();
  ASSERT_TRUE(waiting->waitForCalls(1));
  runtime->stop();
  // 2 s is well below the 8 s after which the inserter would give up by itself, so success means
  // that the stop request ended it.
  EXPECT_TRUE(runtime->waitUntilStopped(std::chrono::steady_clock::now() + 2s)) << "the insertion held the stop up";
  EXPECT_TRUE(waiting->firstStopped());

  // Started again, an insertion is not ended before it begins.
  ASSERT_TRUE(runtime->start());
  settle();
  release();
  advance(400ms);
  dictate();
  ASSERT_TRUE(waiting->waitForCalls(2));
  // A runtime that kept the stop request of its first run would hand the second insertion a token
  // already stopped.
  EXPECT_FALSE(waiting->laterStoppedAtOnce());
}

TEST_F(RuntimeTest, StopDuringARecordingCancelsItsCapture) {
  startRuntime();
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(200ms);
  ASSERT_TRUE(eventually([&] { return capture->isCapturing(); }));
  // Here the running capture was opened by the runtime for its own press, so the stop cancels it,
  // and the file goes with it.
  stopRuntime();
  EXPECT_FALSE(capture->isCapturing());
  EXPECT_TRUE(eventually([&] { return fs::is_empty(folder_); }));
  // Started again, the policy is not stuck believing a recording runs.
  ASSERT_TRUE(runtime->start());
  settle();
  release();
  advance(400ms);
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(200ms);
  // In hold mode a press that finds the policy still recording gives no command, so the microphone
  // would stay shut if the stop had not cleared that state.
  EXPECT_TRUE(eventually([&] { return capture->isCapturing(); }));
}

TEST_F(RuntimeTest, EngineSynchronisation) {
  test::LogCapture logs;
  startRuntime();
  auto first = engine(B::appleSpeechAnalyzer);
  ASSERT_NE(first, nullptr);

  // Backend switch: a new default engine, the old one unloaded.
  SpeechToTextConfiguration whisper = config;
  whisper.backend = B::whisperKit;
  runtime->applySpeech(whisper);
  settle();
  ASSERT_NE(engine(B::whisperKit), nullptr);
  // The old engine is unloaded although nothing replaced its model on disk; the new one is made
  // even though Whisper is not in `downloaded`.
  EXPECT_TRUE(eventually([&] { return first->unloads == 1; }));

  // Endpoint only: the engine stays.
  SpeechToTextConfiguration endpoint = whisper;
  endpoint.api.baseURL = "http://127.0.0.1:9/v1";
  runtime->applySpeech(endpoint);
  settle();
  // The address matters to an endpoint engine alone. With Whisper chosen it must not cost a
  // reload, so there is no engine at index 1.
  EXPECT_EQ(engine(B::whisperKit, 1), nullptr);

  // Hyper on: the chosen engine (not downloaded) and the downloaded ones
  // race, in order; the chosen one races as itself.
  downloaded = {B::appleSpeechAnalyzer, B::fluidAudio};
  SpeechToTextConfiguration hyper = endpoint;
  hyper.hyperMode = true;
  runtime->applySpeech(hyper);
  settle();
  // Three engines: the chosen Whisper, which races although it is not downloaded, and the two
  // downloaded ones.
  const std::string racing = "hyper mode ON — racing 3 DOWNLOADED engine(s): whisperKit, appleSpeechAnalyzer, fluidAudio";
  EXPECT_EQ(logs.count(racing), 1u);
  EXPECT_EQ(engine(B::whisperKit, 1), nullptr) << "a second Whisper engine was made for the race";
  runtime->applySpeech(hyper);
  settle();
  EXPECT_EQ(logs.count(racing), 1u) << "an unchanged set logs nothing";

  // Hyper off: the raced engines unloaded, logged once.
  runtime->applySpeech(endpoint);
  settle();
  runtime->applySpeech(endpoint);
  settle();
  EXPECT_EQ(logs.count("hyper mode OFF — released extra engines"), 1u);
  EXPECT_TRUE(eventually([&] { return engine(B::fluidAudio)->unloads == 1; }));
}

// Raced engines keep the backends' order whatever order the downloads came
// in; kept engines are reused, dropped ones unloaded.
TEST_F(RuntimeTest, RacedEnginesFollowTheDownloadsInTheirOrder) {
  test::LogCapture logs;
  config.hyperMode = true;
  downloaded = {B::appleSpeechAnalyzer, B::fluidAudio};
  startRuntime();
  EXPECT_EQ(logs.count("hyper mode ON — racing 2 DOWNLOADED engine(s): appleSpeechAnalyzer, fluidAudio"), 1u);
  auto fluid = engine(B::fluidAudio);
  ASSERT_NE(fluid, nullptr);
  // Taken as the baseline, so the later check asks whether more were made and does not depend on
  // how many the start needs.
  const std::size_t appleMade = [&] {
    std::lock_guard lock(mutex_);
    return made[B::appleSpeechAnalyzer].size();
  }();

  struct Step {
    std::set<SpeechBackend> downloads;
    const char* line;
  };
  // The built-in recogniser is in neither set and still races, because it is the chosen engine.
  // The first step adds two engines around Parakeet, the second drops everything but Nemotron.
  const Step steps[] = {
      {{B::nemotron, B::whisperKit, B::fluidAudio},
       "hyper mode ON — racing 4 DOWNLOADED engine(s): appleSpeechAnalyzer, whisperKit, fluidAudio, nemotron"},
      {{B::nemotron}, "hyper mode ON — racing 2 DOWNLOADED engine(s): appleSpeechAnalyzer, nemotron"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    downloaded = step.downloads;
    runtime->applySpeech(config);
    settle();
    EXPECT_EQ(logs.count(step.line), 1u);
  }
  std::shared_ptr<test::FakeTranscriber> whisper, nemotron;
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(made[B::appleSpeechAnalyzer].size(), appleMade) << "the system recogniser is never made again";
    // The engine made at the start was kept through the first step; a second one would mean that
    // it had been rebuilt just because others joined.
    EXPECT_EQ(made[B::fluidAudio].size(), 1u);
    ASSERT_EQ(made[B::whisperKit].size(), 1u);
    ASSERT_EQ(made[B::nemotron].size(), 1u);
    whisper = made[B::whisperKit][0];
    nemotron = made[B::nemotron][0];
  }
  // Both dropped engines are unloaded in the background, so this is awaited, while the kept one
  // below must still be loaded.
  EXPECT_TRUE(eventually([&] { return fluid->unloads == 1 && whisper->unloads == 1; }));
  EXPECT_EQ(nemotron->unloads, 0);
}

TEST_F(RuntimeTest, HyperModeTurnedOnDuringATranscriptionAppliesAfterIt) {
  test::LogCapture logs;
  // Set through the script, so the engine is held from the moment it is made and the transcription
  // cannot slip past the change of settings.
  script = [](test::FakeTranscriber& e) { e.hold(); };
  startRuntime();
  dictate();
  ASSERT_TRUE(engine(B::appleSpeechAnalyzer)->waitForPrepares(1));
  SpeechToTextConfiguration hyper = config;
  hyper.hyperMode = true;
  runtime->applySpeech(hyper);
  settle();
  // The change is taken in but not acted on: swapping engines now could unload the one that is
  // transcribing.
  EXPECT_EQ(logs.count("hyper mode ON — racing 1 DOWNLOADED engine(s): appleSpeechAnalyzer"), 0u);
  engine(B::appleSpeechAnalyzer)->release();
  ASSERT_TRUE(inserter->waitForTexts(1));
  // The text is typed first and the engines are brought up to date after the transcription has
  // ended, so the line is awaited.
  EXPECT_TRUE(eventually(
      [&] { return logs.count("hyper mode ON — racing 1 DOWNLOADED engine(s): appleSpeechAnalyzer") == 1; }));
}

TEST_F(RuntimeTest, TheSweepUnloadsIdleEnginesOnceAfterFiveMinutes) {
  test::LogCapture logs;
  startRuntime();
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  // Despite its name it moves on by the given number of seconds in steps of 60, one per sweep; an
  // advance without a sweep asleep would not trigger it.
  auto sweepTo = [&](int seconds) {
    for (int i = 0; i < seconds / 60; ++i) {
      ASSERT_TRUE(clock.waitForSleeperWithin(60s)) << "the sweep did not sleep again";
      advance(60s);
    }
  };
  // Four sweeps leave the engines idle for about four minutes, short of the five; two more carry
  // it to about six.
  sweepTo(240);
  EXPECT_EQ(logs.count("stt engines unloaded after idle"), 0u);
  sweepTo(120);
  EXPECT_TRUE(eventually([&] { return logs.count("stt engines unloaded after idle") == 1; }));
  // Ten further minutes must change nothing, since after an unload the engines have to be used
  // again before they count as idle.
  sweepTo(600);
  EXPECT_EQ(logs.count("stt engines unloaded after idle"), 1u) << "no use since the last unload";
}

TEST_F(RuntimeTest, TheSweepNeverUnloadsWhileRecordingOrTranscribing) {
  test::LogCapture logs;
  startRuntime();
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  auto sweeps = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(clock.waitForSleeperWithin(60s)) << "the sweep did not sleep again";
      advance(60s);
    }
  };
  // A recording that outlasts the idle time…
  press();
  ASSERT_TRUE(clock.waitForSleeper(200ms));
  advance(200ms);
  ASSERT_TRUE(eventually([&] { return capture->isCapturing(); }));
  ASSERT_TRUE(clock.waitUntilWoken()) << "the delayed start never woke";
  settle();
  // Six minutes pass while recording, longer than the idle limit, so it must be the running
  // recording that holds the unload back.
  sweeps(6);
  EXPECT_EQ(logs.count("stt engines unloaded after idle"), 0u) << "unloaded while recording";
  // …and a transcription, held while its engine loads, that outlasts it too.
  auto engine0 = engine(B::appleSpeechAnalyzer);
  engine0->hold();
  release();
  // The first dictation caused the first prepare, so the second shows that this one has reached
  // the engine and is held there.
  ASSERT_TRUE(engine0->waitForPrepares(2));
  sweeps(6);
  EXPECT_EQ(logs.count("stt engines unloaded after idle"), 0u) << "unloaded while transcribing";
  engine0->release();
  ASSERT_TRUE(inserter->waitForTexts(2));
  ASSERT_TRUE(eventually([&] { return activities().size() == 6; }));
  // Idle again six minutes after that transcription began: the next sweep unloads.
  sweeps(1);
  EXPECT_TRUE(eventually([&] { return logs.count("stt engines unloaded after idle") == 1; }));
}

// A toggle press while the last recording is still being transcribed is a
// start the machine ignores; the press after it must start again, not stop.
TEST_F(RuntimeTest, ATogglePressDuringATranscriptionLeavesTheNextPressAStart) {
  config.activationMode = ActivationMode::tapToToggle;
  startRuntime();
  auto engine0 = engine(B::appleSpeechAnalyzer);
  // Held before the first press, so that the transcription started by the second press is still
  // running at the third.
  engine0->hold();
  press();
  release();
  ASSERT_TRUE(capture->isCapturing());
  advance(800ms);
  press();
  release();
  ASSERT_TRUE(engine0->waitForPrepares(1)) << "the second press did not stop the recording";
  advance(800ms);
  // The policy takes this press as a start, but the recording machine is busy. Unless the policy
  // is put back, it believes a recording is running.
  press();
  release();
  EXPECT_EQ(capture->starts, 1) << "a start while transcribing";
  engine0->release();
  ASSERT_TRUE(inserter->waitForTexts(1));
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  advance(800ms);
  press();
  release();
  // The third press did not open the microphone, so two starts are the first press and the fourth.
  EXPECT_EQ(capture->starts, 2) << "the press was taken as a stop";
  EXPECT_TRUE(capture->isCapturing());
}

class HyperRuntimeTest : public RuntimeTest {
protected:
  using Chooser = decltype(SttRuntime::chooseTranscript);

  void SetUp() override {
    RuntimeTest::SetUp();
    config.hyperMode = true;
    // With the built-in recogniser as the chosen engine these three make up the race; a test
    // varies their answers through the script.
    downloaded = {B::appleSpeechAnalyzer, B::whisperKit, B::fluidAudio};
  }
  std::vector<std::pair<SpeechBackend, EngineRaceState>> raceStates() {
    std::lock_guard lock(raceLock_);
    return races_;
  }
  // Looks for the report anywhere in the list, because the order in which the engines finish is
  // not fixed.
  bool raceReported(SpeechBackend backend, EngineRaceState::Kind kind) {
    for (const auto& [b, state] : raceStates()) {
      if (b == backend && state.kind == kind) return true;
    }
    return false;
  }
  // The callbacks are set before start(): the race reads them from its own threads.
  void buildHyper(Chooser chooser = {}) {
    build();
    runtime->onEngineRaceChanged = [this](SpeechBackend backend, const EngineRaceState& state) {
      std::lock_guard lock(raceLock_);
      races_.push_back({backend, state});
    };
    runtime->onEngineModelStatusChanged = [this](SpeechBackend backend, const ModelStatus& status) {
      std::lock_guard lock(raceLock_);
      engineStatuses_.push_back({backend, status});
    };
    runtime->chooseTranscript = std::move(chooser);
    ASSERT_TRUE(runtime->start());
    settle();
  }
  // Guards the two lists below, apart from the fixture's mutex_. They would be destroyed before
  // the base class, but TearDown has stopped the runtime by then.
  std::mutex raceLock_;
  std::vector<std::pair<SpeechBackend, EngineRaceState>> races_;
  std::vector<std::pair<SpeechBackend, ModelStatus>> engineStatuses_;
};

TEST_F(HyperRuntimeTest, AgreeingEnginesTypeWithoutTheChooser) {
  script = [](test::FakeTranscriber& e) {
    // "Hello, world!" and the built-in engine's "hello world" differ in case and punctuation alone
    // and count as one reading. The blank marker counts as no reading, so it is no disagreement
    // either. The typed text is Whisper's spelling.
    if (e.backend() == B::whisperKit) e.replies = {"Hello, world!"};
    if (e.backend() == B::fluidAudio) e.replies = {"[BLANK_AUDIO]"};
  };
  // Atomic because the chooser would be called from a thread of the race while the test reads the
  // flag.
  std::atomic<bool> chooserCalled = false;
  buildHyper([&](const auto&, const auto&) {
    chooserCalled = true;
    return std::optional<std::string>();
  });
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"Hello, world!"});
  EXPECT_FALSE(chooserCalled);
  EXPECT_TRUE(published()[0].isHyper);
  EXPECT_EQ(published()[0].engineCount, 3);
  // Reports may still be on their way when the text is typed; three engines yield six in all.
  ASSERT_TRUE(eventually([&] { return raceStates().size() == 6; }));
  EXPECT_TRUE(raceReported(B::fluidAudio, EngineRaceState::Kind::empty));
  EXPECT_TRUE(eventually([&] { return fs::is_empty(folder_); }));
}

TEST_F(HyperRuntimeTest, EveryRacedEngineHearsOfTheRecordingWhenItStarts) {
  buildHyper();
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  for (const B backend : {B::appleSpeechAnalyzer, B::whisperKit, B::fluidAudio}) {
    SCOPED_TRACE(toString(backend));
    ASSERT_NE(latest(backend), nullptr);
    // latest() picks the engine that races, should the runtime have made more than one for a
    // backend.
    EXPECT_EQ(latest(backend)->recordingStarts, 1);
  }
}

TEST_F(HyperRuntimeTest, DivergingEnginesAskTheChooser) {
  script = [](test::FakeTranscriber& e) {
    // "turn loft" against the default "hello world" gives two groups to choose from. The third
    // engine fails to load, so it has no group and is listed as missing.
    if (e.backend() == B::whisperKit) e.replies = {"turn loft"};
    if (e.backend() == B::fluidAudio) e.prepareResult = false;
  };
  // Written by the race thread before the text is typed, read after.
  std::vector<TranscriptGroup> groups;
  std::vector<SpeechBackend> missing;
  buildHyper([&](const std::vector<TranscriptGroup>& g, const std::vector<SpeechBackend>& m) {
    groups = g;
    missing = m;
    return std::optional<std::string>("turn left please");
  });
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  // The chooser's answer matches neither reading and is typed as it stands, so the user can
  // correct the text and is not tied to the groups.
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"turn left please"});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(missing, std::vector<SpeechBackend>{B::fluidAudio});
}

TEST_F(HyperRuntimeTest, ChooserCancelTypesNothing) {
  test::LogCapture logs;
  script = [](test::FakeTranscriber& e) {
    if (e.backend() == B::whisperKit) e.replies = {"something else"};
  };
  // An empty optional means that the user cancelled. This differs from an empty race: there were
  // readings, and none may be typed.
  buildHyper([](const auto&, const auto&) { return std::optional<std::string>(); });
  dictate();
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  EXPECT_TRUE(inserter->texts().empty());
}

TEST_F(HyperRuntimeTest, EscapeFinalisesWithTheEnginesFinishedSoFar) {
  test::LogCapture logs;
  // No start delay: each press commits in its own block, so no pending start
  // is left for the Escape to cancel instead of finalising.
  config.hotkeyStartDelay = 0;
  // With two engines held the race cannot end by itself, so a text typed before their release must
  // come from the Escape.
  script = [](test::FakeTranscriber& e) {
    if (e.backend() != B::appleSpeechAnalyzer) e.hold();
  };
  buildHyper();
  press();
  ASSERT_TRUE(capture->isCapturing());
  advance(600ms);
  release();
  ASSERT_TRUE(engine(B::whisperKit)->waitForPrepares(1));
  ASSERT_TRUE(engine(B::fluidAudio)->waitForPrepares(1));
  // Reported once its transcript is in the collector.
  ASSERT_TRUE(eventually([&] { return raceReported(B::appleSpeechAnalyzer, EngineRaceState::Kind::finished); }));
  // Escape counts while the hot key is held (the machine ignores that start
  // while transcribing).
  advance(400ms);
  press();
  // The press is needed for Escape to count, but it must not open the microphone while a
  // transcription runs.
  EXPECT_EQ(capture->starts, 1);
  tap->send(InputEvent::keyDown(KeyCode::escape, hotKeyHeld));
  settle();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(logs.count("hyper transcription finalized early by user — resolving from completed engines"), 1u);
  // A second Escape after the race was settled changes nothing.
  tap->send(InputEvent::keyDown(KeyCode::escape, hotKeyHeld));
  settle();
  EXPECT_EQ(logs.count("hyper transcription finalized early by user — resolving from completed engines"), 1u);
  engine(B::whisperKit)->release();
  engine(B::fluidAudio)->release();
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  // The race ends once the held engines answer, and finds the collector claimed.
  ASSERT_TRUE(eventually([&] { return raceStates().size() == 6; }));
  // Waits for the race task to end, so that a late second insertion would be in the list when it
  // is counted.
  stopRuntime();
  EXPECT_EQ(inserter->texts().size(), 1u) << "the race task finds the collector claimed";
}

TEST_F(HyperRuntimeTest, EnginesThatFailToLoadOrThrowAreDroppedAndTheOthersDecide) {
  test::LogCapture logs;
  script = [](test::FakeTranscriber& e) {
    // Two ways to drop out: Whisper fails while loading and is not asked to transcribe, Parakeet
    // loads and fails on the recording. Both count as failed in the race, but their model status
    // differs below.
    if (e.backend() == B::whisperKit) e.prepareResult = false;
    if (e.backend() == B::fluidAudio) e.replies = {std::unexpected(TranscriptionError::make("FluidAudio", 3, "decoder broke"))};
  };
  std::atomic<bool> chooserCalled = false;
  buildHyper([&](const auto&, const auto&) {
    chooserCalled = true;
    return std::optional<std::string>();
  });
  dictate();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"hello world"});
  EXPECT_FALSE(chooserCalled) << "one reading left: agreed";
  ASSERT_TRUE(eventually([&] { return raceStates().size() == 6; }));
  EXPECT_TRUE(raceReported(B::whisperKit, EngineRaceState::Kind::failed));
  EXPECT_TRUE(raceReported(B::fluidAudio, EngineRaceState::Kind::failed));
  EXPECT_TRUE(raceReported(B::appleSpeechAnalyzer, EngineRaceState::Kind::finished));
  EXPECT_EQ(logs.count("engine whisperKit dropped: not ready"), 1u);
  EXPECT_EQ(logs.count("engine fluidAudio dropped: decoder broke"), 1u);
  const auto lines = logs.messages("stt.hyper");
  const auto finished = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    // The duration varies from run to run, so the line is checked by its two ends. A reading
    // without text would be marked "(empty)".
    return line.starts_with("engine appleSpeechAnalyzer → in ") && line.ends_with("s") && !line.contains("(empty)");
  });
  EXPECT_EQ(finished, 1) << ::testing::PrintToString(lines);
  {
    std::lock_guard lock(raceLock_);
    // Keeps the last status reported for the backend, since an engine passes through earlier ones
    // on its way.
    auto statusOf = [&](SpeechBackend backend) {
      std::optional<ModelStatus> last;
      for (const auto& [b, status] : engineStatuses_) {
        if (b == backend) last = status;
      }
      return last;
    };
    EXPECT_EQ(statusOf(B::whisperKit), ModelStatus::failed("load"));
    EXPECT_EQ(statusOf(B::fluidAudio), ModelStatus::ready()) << "it loaded, then threw";
  }
  EXPECT_TRUE(eventually([&] { return fs::is_empty(folder_); }));
}

// Escape finalises with the readings in so far; the chooser for them may stay
// open while the machine is still transcribing, and a second Escape then only
// logs again.
TEST_F(HyperRuntimeTest, ASecondEscapeWhileTheChooserIsOpenLogsAgainAndChangesNothing) {
  test::LogCapture logs;
  config.hotkeyStartDelay = 0;
  script = [](test::FakeTranscriber& e) {
    if (e.backend() == B::whisperKit) e.replies = {"turn loft"};
    if (e.backend() == B::fluidAudio) e.hold();
  };
  // Shared by the test and the race thread, with the fields guarded by the mutex. `answered` lets
  // the test decide how long the chooser stays open.
  struct Chooser {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool answered = false;
    std::vector<SpeechBackend> missing;
  };
  auto chooser = std::make_shared<Chooser>();
  struct Answer {
    std::shared_ptr<Chooser> chooser;
    // A failed ASSERT leaves the test early with the chooser still waiting, and TearDown would
    // then wait for a race that cannot end. The destructor answers on every way out.
    ~Answer() {
      {
        std::lock_guard lock(chooser->mutex);
        chooser->answered = true;
      }
      chooser->changed.notify_all();
    }
  } answer{chooser};
  buildHyper([chooser](const std::vector<TranscriptGroup>&, const std::vector<SpeechBackend>& missing) {
    std::unique_lock lock(chooser->mutex);
    ++chooser->calls;
    chooser->missing = missing;
    chooser->changed.notify_all();
    // The same condition variable announces calls and answers, so the wait has to check `answered`
    // and not just wake up.
    chooser->changed.wait(lock, [&] { return chooser->answered; });
    return std::optional<std::string>("turn left");
  });
  auto escape = [&] {
    // The press commits a start the machine ignores while transcribing.
    advance(400ms);
    press();
    tap->send(InputEvent::keyDown(KeyCode::escape, hotKeyHeld));
    settle();
    release();
  };
  press();
  ASSERT_TRUE(capture->isCapturing());
  advance(600ms);
  release();
  ASSERT_TRUE(engine(B::fluidAudio)->waitForPrepares(1));
  // Both readings must be in before Escape is sent. With one of them missing there would be
  // nothing to disagree about and no chooser.
  ASSERT_TRUE(eventually([&] {
    return raceReported(B::appleSpeechAnalyzer, EngineRaceState::Kind::finished) &&
           raceReported(B::whisperKit, EngineRaceState::Kind::finished);
  }));
  escape();
  {
    // Waiting until the chooser has been called makes sure that the second Escape below falls into
    // the time it is open.
    std::unique_lock lock(chooser->mutex);
    ASSERT_TRUE(chooser->changed.wait_for(lock, 10s, [&] { return chooser->calls == 1; })) << "no chooser";
    EXPECT_EQ(chooser->missing, std::vector<SpeechBackend>{B::fluidAudio}) << "the engine still loading";
  }
  escape();
  // Until the chooser answers, the machine is still transcribing, so the second Escape is logged
  // like the first; the call count at the end shows that no second chooser was opened.
  EXPECT_EQ(logs.count("hyper transcription finalized early by user — resolving from completed engines"), 2u);
  EXPECT_EQ(capture->starts, 1);
  {
    std::lock_guard lock(chooser->mutex);
    chooser->answered = true;
  }
  chooser->changed.notify_all();
  ASSERT_TRUE(inserter->waitForTexts(1));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"turn left"});
  engine(B::fluidAudio)->release();
  ASSERT_TRUE(eventually([&] { return raceStates().size() == 6; }));
  ASSERT_TRUE(eventually([&] { return activities().size() == 3; }));
  stopRuntime();
  EXPECT_EQ(inserter->texts().size(), 1u);
  // Declared after `answer`, so this lock is released first at the end of the test. The destructor
  // of `answer` takes the same mutex and would otherwise block for good.
  std::lock_guard lock(chooser->mutex);
  EXPECT_EQ(chooser->calls, 1);
}

}  // namespace
}  // namespace orvane
