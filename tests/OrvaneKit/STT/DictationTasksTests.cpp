/*
 * Exercises dictation from the stop signal to the text landing in a window, with fakes for the
 * capture, the engine, the clipboard, the keys and the focused window, and a clock that moves by
 * hand. Calls that block run on a second thread; the test waits until that thread is seen sleeping
 * or capturing before it advances the clock or sends readings. The dictation tests also check that
 * no recording is left on disk. The insertion tests check what the clipboard holds afterwards, and
 * which route the text took.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvaneKit/STT/VadDictation.h"
#include "tests/support/FakeSpeech.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Outcome = VoiceStopSignal::Outcome;

// The process id keeps parallel runs apart. Clearing the folder first matters because tests reuse
// a name in a loop, and a leftover file would fail folderEmpty().
fs::path scratch(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("orvane-dict-" + std::to_string(::getpid())) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// fs::is_empty throws when the path is missing, so this relies on scratch() having created the
// folder.
bool folderEmpty(const fs::path& folder) {
  return fs::is_empty(folder);
}

TEST(VoiceStopSignal, PendingAndWaiterRules) {
  {
    VoiceStopSignal signal;
    signal.fire(Outcome::stop);
    EXPECT_EQ(signal.wait({}), Outcome::stop);
    // Waiting did not use up the pending outcome, so this later fire is ignored and the next wait
    // still gives stop.
    signal.fire(Outcome::cancel);
    EXPECT_EQ(signal.wait({}), Outcome::stop) << "the first outcome fired without a waiter stays";
  }
  {
    // With a waiter present the outcome goes straight to it and is not kept as pending. That is
    // why the later stop can be taken up as new.
    VoiceStopSignal signal;
    std::promise<std::optional<Outcome>> first;
    std::jthread waiter([&] { first.set_value(signal.wait({})); });
    auto result = first.get_future();
    // Without this wait the fire could come first and become pending, which is the rule tested
    // above. The real-time deadline turns a waiter that never registers into a failure instead of
    // a hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!signal.hasWaiter() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(signal.hasWaiter());
    signal.fire(Outcome::cancel);
    EXPECT_EQ(result.get(), Outcome::cancel);
    waiter.join();
    signal.fire(Outcome::stop);
    EXPECT_EQ(signal.wait({}), Outcome::stop) << "after the waiter took its outcome a new one becomes pending";
  }
  {
    VoiceStopSignal signal;
    std::stop_source stop;
    std::promise<std::optional<Outcome>> result;
    std::jthread waiter([&] { result.set_value(signal.wait(stop.get_token())); });
    // The request may arrive before the thread has begun to wait or while it waits; both must end
    // in no outcome.
    stop.request_stop();
    EXPECT_EQ(result.get_future().get(), std::nullopt);
    waiter.join();
    signal.fire(Outcome::stop);
    EXPECT_EQ(signal.wait({}), Outcome::stop) << "a waiter that gave up takes nothing";
  }
}

TEST(VADMonitor, TheFirstStopWins) {
  test::ManualClock clock;
  const auto config = VoiceActivityDetector::Config::from(VADConfig{});
  VADMonitor monitor(config, clock.wallNow(), clock);
  // The cancel comes first, so neither the plain stop nor the loud reading after it may change the
  // result. A cancel from outside is reported as maxClip, which leaves wasCancelled() as the way
  // to recognise it.
  monitor.stopExternally(true);
  monitor.stopExternally(false);
  monitor.feed(0.5f);
  EXPECT_EQ(monitor.waitUntilStopped({}), VoiceActivityDetector::StopReason::maxClip);
  EXPECT_TRUE(monitor.wasCancelled());

  VADMonitor silence(config, clock.wallNow(), clock);
  silence.feed(0.002f);
  // The clock moves before each reading, so ten loud readings span one second and the seven quiet
  // ones after them 700 ms. By then the silence rule has ended the recording.
  for (int i = 0; i < 10; ++i) {
    clock.advance(100ms);
    silence.feed(0.02f);
  }
  for (int i = 0; i < 7; ++i) {
    clock.advance(100ms);
    silence.feed(0.003f);
  }
  EXPECT_EQ(silence.waitUntilStopped({}), VoiceActivityDetector::StopReason::silence);
  // The silence stop has already been decided, so a late cancel must not turn a finished recording
  // into a discarded one.
  silence.stopExternally(true);
  EXPECT_FALSE(silence.wasCancelled());
}

// Members are initialised in the order of declaration. `folder` must stay above `capture`, which
// is built from it.
struct VadFixture {
  explicit VadFixture(const std::string& name) : folder(scratch(name)), capture(folder) {}
  fs::path folder;
  test::ManualClock clock;
  test::FakeCapture capture;
  std::shared_ptr<test::FakeTranscriber> engine = std::make_shared<test::FakeTranscriber>();
  VoiceActivityDetector::Config config = VoiceActivityDetector::Config::from(VADConfig{});
};

TEST(VadDictation, SilenceEndsTheRecordingAndTheTextIsCleaned) {
  struct Row {
    std::string reply;
    std::optional<std::string> expected;
  };
  // Cleaning drops the bracketed noise from the first reply. A lone "Thank you." and plain blanks
  // leave nothing, which comes out as no text. The engine is still asked once in each row, so the
  // cleaning happens after transcription.
  const Row rows[] = {{"(coughs) open mail", "open mail"}, {"Thank you.", std::nullopt}, {"  ", std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    VadFixture f("silence");
    f.engine->replies = {row.reply};
    VadDictation dictation(f.capture, f.engine, f.config, f.clock, true);
    auto result = std::async(std::launch::async, [&] { return dictation.dictate(); });
    // Both waits come before the first advance: readings need a running capture, and the watchdog
    // has to be asleep before the clock moves, or its limit would be counted from a later time.
    ASSERT_TRUE(f.capture.waitUntilCapturing(true));
    ASSERT_TRUE(f.clock.waitForSleepers(1)) << "the watchdog never started";
    // Speech, then quiet readings until the silence rule ends it.
    f.capture.deliver(0.002f);
    for (int i = 0; i < 10; ++i) {
      f.clock.advance(100ms);
      f.capture.deliver(0.02f);
    }
    // The dictation thread may stop the capture before the seventh reading, so the loop ends as
    // soon as that shows.
    for (int i = 0; i < 7 && f.capture.isCapturing(); ++i) {
      f.clock.advance(100ms);
      f.capture.deliver(0.003f);
    }
    EXPECT_EQ(result.get(), row.expected);
    EXPECT_EQ(f.capture.stops, 1);
    EXPECT_EQ(f.capture.cancels, 0);
    EXPECT_EQ(f.engine->transcriptions, 1);
    // The recording has to outlive the transcription and be gone afterwards; this and the folder
    // check below hold the two ends of that order.
    EXPECT_TRUE(f.engine->fileExistedWhenRead);
    // The handler is taken off again, so a late reading cannot reach a dictation that has ended.
    EXPECT_FALSE(f.capture.hasLevelHandler());
    EXPECT_TRUE(folderEmpty(f.folder)) << "the recording was not deleted";
  }
}

TEST(VadDictation, WithoutVADTheWatchdogEndsAtMaxClipPlusTwoSeconds) {
  VadFixture f("watchdog");
  f.engine->replies = {"search mail"};
  VadDictation dictation(f.capture, f.engine, f.config, f.clock, false);
  auto result = std::async(std::launch::async, [&] { return dictation.dictate(); });
  ASSERT_TRUE(f.clock.waitForSleepers(1));
  EXPECT_FALSE(f.capture.hasLevelHandler());
  // With detection off no level handler is installed, so even a loud reading has no influence on
  // when the recording ends.
  f.capture.deliver(0.5f);
  // The limit is 12,000 ms, a maximum clip of 10 seconds plus 2. At 11,999 the recording must
  // still run, and the single millisecond added later ends it.
  f.clock.advance(11999ms);
  // This waits in real time, to give the other thread a chance to return too early.
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(f.capture.isCapturing());
  f.clock.advance(1ms);
  EXPECT_EQ(result.get(), "search mail");
  EXPECT_TRUE(folderEmpty(f.folder));
}

TEST(VadDictation, CancelDiscardsAndAwaitsASlowPreparation) {
  VadFixture f("cancel");
  auto signal = std::make_shared<VoiceStopSignal>();
  // Holds prepare() open until release(), so the cancel arrives while the engine is still being
  // prepared.
  f.engine->hold();
  f.engine->replies = {"never"};
  VadDictation dictation(f.capture, f.engine, f.config, f.clock, true, signal);
  auto result = std::async(std::launch::async, [&] { return dictation.dictate(); });
  ASSERT_TRUE(f.engine->waitForPrepares(1));
  signal->fire(Outcome::cancel);
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "returned before the preparation finished";
  f.engine->release();
  EXPECT_EQ(result.get(), std::nullopt);
  // A cancel goes through the capture's cancel() and not through stopAndFinalize(), so there is no
  // recording to hand to the engine.
  EXPECT_EQ(f.capture.cancels, 1);
  EXPECT_EQ(f.capture.stops, 0);
  EXPECT_EQ(f.engine->transcriptions, 0);
  // The preparation ran to its end, although its result was no longer wanted.
  EXPECT_EQ(f.engine->preparesFinished, 1);
  EXPECT_TRUE(folderEmpty(f.folder));
}

TEST(VadDictation, FailuresGiveNoneAndDeleteTheRecording) {
  {
    VadFixture f("no-start");
    f.capture.startResult = false;
    VadDictation dictation(f.capture, f.engine, f.config, f.clock, true);
    EXPECT_EQ(dictation.dictate(), std::nullopt);
    // The engine is prepared only once the capture has started, so a failed start costs no model
    // loading.
    EXPECT_EQ(f.engine->prepares, 0);
  }
  // Two failures share this body: a preparation that returns false, where the engine is not asked
  // to transcribe, and a transcription that returns an error after one attempt. Both must delete
  // the recording.
  for (bool prepareFails : {true, false}) {
    VadFixture f(prepareFails ? "prepare-false" : "throws");
    auto signal = std::make_shared<VoiceStopSignal>();
    f.engine->prepareResult = !prepareFails;
    f.engine->replies = {std::unexpected(TranscriptionError::make("FakeTranscriber", -1, "boom"))};
    // Fired before dictate(), the stop waits as a pending outcome. The call then ends by itself on
    // this thread, with no second thread and no clock to advance.
    signal->fire(Outcome::stop);
    VadDictation dictation(f.capture, f.engine, f.config, f.clock, true, signal);
    EXPECT_EQ(dictation.dictate(), std::nullopt);
    EXPECT_EQ(f.capture.stops, 1);
    EXPECT_EQ(f.engine->transcriptions, prepareFails ? 0 : 1);
    EXPECT_TRUE(folderEmpty(f.folder));
  }
  {
    VadFixture f("nothing-recorded");
    f.capture.recordsSomething = false;
    auto signal = std::make_shared<VoiceStopSignal>();
    signal->fire(Outcome::stop);
    VadDictation dictation(f.capture, f.engine, f.config, f.clock, true, signal);
    EXPECT_EQ(dictation.dictate(), std::nullopt);
    EXPECT_EQ(f.engine->transcriptions, 0);
    // Even with nothing to transcribe, dictate() waits for the preparation it started.
    EXPECT_EQ(f.engine->preparesFinished, 1);
  }
}

TEST(OneShotDictation, Paths) {
  {
    VadFixture f("oneshot-zero");
    f.capture.recordsSomething = false;
    OneShotDictation dictation(f.capture, f.engine, f.clock);
    // Zero and negative lengths still start and stop the capture, hence two stops, but must not
    // sleep: nothing advances the clock here, so a sleep would hang the test.
    EXPECT_EQ(dictation.dictate(0), std::nullopt);
    EXPECT_EQ(dictation.dictate(-3), std::nullopt);
    EXPECT_EQ(f.capture.stops, 2);
    EXPECT_EQ(f.engine->transcriptions, 0);
  }
  {
    VadFixture f("oneshot-nostart");
    f.capture.startResult = false;
    OneShotDictation dictation(f.capture, f.engine, f.clock);
    EXPECT_EQ(dictation.dictate(5), std::nullopt);
    EXPECT_EQ(f.engine->prepares, 0);
  }
  {
    VadFixture f("oneshot-unprepared");
    f.engine->prepareResult = false;
    OneShotDictation dictation(f.capture, f.engine, f.clock);
    EXPECT_EQ(dictation.dictate(0), std::nullopt);
    EXPECT_EQ(f.engine->transcriptions, 0);
    EXPECT_TRUE(folderEmpty(f.folder));
  }
  {
    VadFixture f("oneshot-filler");
    // The one-shot path filters filler as well: the engine is asked once and its stock phrase is
    // thrown away.
    f.engine->replies = {"Thanks for watching!"};
    OneShotDictation dictation(f.capture, f.engine, f.clock);
    EXPECT_EQ(dictation.dictate(0), std::nullopt);
    EXPECT_EQ(f.engine->transcriptions, 1);
    EXPECT_TRUE(folderEmpty(f.folder));
  }
  {
    VadFixture f("oneshot-cancelled");
    f.engine->replies = {"open the report"};
    OneShotDictation dictation(f.capture, f.engine, f.clock);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { return dictation.dictate(30, stop.get_token()); });
    ASSERT_TRUE(f.clock.waitForSleepers(1));
    f.clock.advance(3s);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    // The token cuts the recording short at 3 of 30 seconds. Unlike Outcome::cancel in the tests
    // above, it does not discard what was said.
    stop.request_stop();
    EXPECT_EQ(result.get(), "open the report") << "what was recorded so far is still transcribed";
    EXPECT_TRUE(folderEmpty(f.folder));
  }
}

using Contents = Pasteboard::Contents;

// Three targets, one of them binary, so a restore that saved just the plain text would fail the
// comparison.
Contents previousOwner() {
  return {{"text/plain", {'o', 'l', 'd'}}, {"text/html", {'<', 'b', '>'}}, {"image/png", {0x89, 'P', 'N', 'G'}}};
}

// `injector` must stay the last member: it is built from the pointers and the clock declared above
// it, and members are initialised in that order. "MyTerm" stands for an entry in the user's own
// list of terminal classes.
struct InjectorFixture {
  explicit InjectorFixture(InjectStrategy strategy)
      : injector(strategy, pasteboard, poster, focused, typist, window, {"MyTerm"}, history, clock) {
    pasteboard->contents = previousOwner();
  }
  std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();
  std::shared_ptr<test::FakePastePoster> poster = std::make_shared<test::FakePastePoster>();
  std::shared_ptr<test::FakeFocusedText> focused = std::make_shared<test::FakeFocusedText>();
  std::shared_ptr<test::FakeTypist> typist = std::make_shared<test::FakeTypist>();
  std::shared_ptr<test::FakeFocusedWindow> window = std::make_shared<test::FakeFocusedWindow>();
  std::shared_ptr<PasteboardInjector::History> history = std::make_shared<PasteboardInjector::History>();
  test::ManualClock clock;
  PasteboardInjector injector;
};

// Runs insert() and advances the clock past the restore delay once the injector sleeps.
bool insertWithClock(InjectorFixture& f, const std::string& text) {
  auto result = std::async(std::launch::async, [&] { return f.injector.insert(text, {}); });
  // Polls instead of waiting for a sleeper, because some routes, such as typing, finish without
  // sleeping. The clock advances only while something sleeps on it, and the loop ends when
  // insert() returns.
  while (result.wait_for(5ms) == std::future_status::timeout) {
    if (f.clock.sleepers() > 0) f.clock.advance(PasteboardInjector::restoreDelay);
  }
  return result.get();
}

TEST(PasteboardInjector, PasteAndRestoreGivesBackEveryTarget) {
  InjectorFixture f(InjectStrategy::pasteAndRestore);
  std::string pastedText;
  // The clipboard is read at the moment of the keystroke. By the time insert() returns, the old
  // contents are back and the pasted text can no longer be seen.
  f.poster->onPost = [&] { pastedText = f.pasteboard->text(); };
  EXPECT_TRUE(insertWithClock(f, "hello"));
  EXPECT_EQ(pastedText, "hello");
  EXPECT_EQ(f.poster->posts, 1);
  EXPECT_EQ(f.pasteboard->contents, previousOwner());
  // The wait has to stand between staging and restoring; restoring sooner could hand the old
  // contents to the window that is about to paste.
  EXPECT_EQ(f.pasteboard->calls,
            (std::vector<std::string>{"saveAndStage", "waitForPasteRequest", "restore(whileOwned)"}));

  InjectorFixture empty(InjectStrategy::pasteAndRestore);
  empty.pasteboard->contents.clear();
  EXPECT_TRUE(insertWithClock(empty, "hello"));
  EXPECT_TRUE(empty.pasteboard->contents.empty()) << "an empty clipboard stays empty";
}

TEST(PasteboardInjector, EmptyTextTouchesNothing) {
  // Empty text is refused under each strategy, with false as the result and no keystroke, field or
  // clipboard touched.
  for (auto strategy : {InjectStrategy::pasteAndRestore, InjectStrategy::accessibility, InjectStrategy::clipboardOnly}) {
    InjectorFixture f(strategy);
    EXPECT_FALSE(f.injector.insert("", {}));
    EXPECT_TRUE(f.pasteboard->calls.empty());
    EXPECT_TRUE(f.focused->texts.empty());
    EXPECT_EQ(f.poster->posts, 0);
  }
}

TEST(PasteboardInjector, RefusedStagingWritesTheClipboardBack) {
  test::LogCapture logs;
  InjectorFixture f(InjectStrategy::pasteAndRestore);
  f.pasteboard->acceptsText = false;
  // Called without the clock helper: this route must return without sleeping, since nothing would
  // wake it.
  EXPECT_FALSE(f.injector.insert("hello", {}));
  EXPECT_EQ(f.poster->posts, 0);
  EXPECT_EQ(f.pasteboard->contents, previousOwner());
  EXPECT_EQ(logs.count("paste-and-restore: failed to stage recognized text on the pasteboard; nothing pasted"), 1u);
}

TEST(PasteboardInjector, APosterThatCannotPostRestoresAndFails) {
  InjectorFixture f(InjectStrategy::pasteAndRestore);
  // The text is already staged when the keystroke fails, so the clipboard has to be put back
  // before insert() reports the failure.
  f.poster->result = false;
  EXPECT_FALSE(f.injector.insert("hello", {}));
  EXPECT_EQ(f.pasteboard->contents, previousOwner());
}

TEST(PasteboardInjector, AnotherApplicationsCopyDuringTheWindowWins) {
  InjectorFixture f(InjectStrategy::pasteAndRestore);
  const Contents theirs = {{"text/plain", {'n', 'e', 'w'}}};
  // Runs between staging and restoring, where another program can take the clipboard. Clearing
  // `ours` marks the loss of ownership, and the restore must then leave the newer copy in place.
  f.pasteboard->duringWait = [&] {
    f.pasteboard->contents = theirs;
    f.pasteboard->ours = false;
  };
  EXPECT_TRUE(insertWithClock(f, "hello"));
  EXPECT_EQ(f.pasteboard->contents, theirs);
}

TEST(PasteboardInjector, APasteNobodyAskedForLeavesTheTranscriptOnTheClipboard) {
  InjectorFixture f(InjectStrategy::pasteAndRestore);
  f.pasteboard->pasteRequested = false;
  // No clock advance: the injector must not sleep after a timed-out wait.
  EXPECT_TRUE(f.injector.insert("hello", {}));
  EXPECT_EQ(f.pasteboard->text(), "hello") << "the words stay to be pasted by hand";
  // No restore follows the wait. The dictated words replace the old clipboard for good, and
  // insert() still reports success.
  EXPECT_EQ(f.pasteboard->calls, (std::vector<std::string>{"saveAndStage", "waitForPasteRequest"}));
}

TEST(PasteboardInjector, TerminalsGetTheirPasteChordOrTypedKeys) {
  struct Case {
    const char* name;
    FocusedWindow window;
    InjectStrategy strategy;
    bool typistWorks;
    std::vector<PasteChord> chords;  // the paste keystrokes posted
    std::size_t typed;               // texts sent out as keys
  };
  // An ordinary window gets Ctrl+V and most terminals here get Ctrl+Shift+V, while xterm and urxvt
  // are typed into even under paste-and-restore. "myterm" matches the fixture's "MyTerm" because
  // letter case is ignored. `typed` counts attempts: in the last row the typist is tried once and
  // fails, and the chord follows, so both columns are filled.
  const std::vector<Case> cases = {
      {"a text field gets Ctrl+V", {1, "Gedit", "gedit"}, InjectStrategy::pasteAndRestore, true,
       {PasteChord::controlV}, 0},
      {"xterm is typed into: its Shift+Insert pastes PRIMARY", {2, "XTerm", "xterm"},
       InjectStrategy::pasteAndRestore, true, {}, 1},
      {"urxvt too, told by its instance", {3, "URxvt", "urxvt"}, InjectStrategy::pasteAndRestore, true, {}, 1},
      {"GNOME Terminal gets Ctrl+Shift+V", {4, "Gnome-terminal", "gnome-terminal-server"},
       InjectStrategy::pasteAndRestore, true, {PasteChord::controlShiftV}, 0},
      {"kitty gets Ctrl+Shift+V", {5, "kitty", "kitty"}, InjectStrategy::pasteAndRestore, true,
       {PasteChord::controlShiftV}, 0},
      {"a class of the user's list, in other letter case", {6, "myterm", "myterm"},
       InjectStrategy::pasteAndRestore, true, {PasteChord::controlShiftV}, 0},
      {"Insert directly types into a terminal", {7, "Alacritty", "Alacritty"}, InjectStrategy::accessibility, true,
       {}, 1},
      {"and falls back to the terminal's chord", {7, "Alacritty", "Alacritty"}, InjectStrategy::accessibility,
       false, {PasteChord::controlShiftV}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InjectorFixture f(c.strategy);
    f.window->window = c.window;
    // No field accepts the text directly, so the accessibility rows have to go on to typing.
    f.focused->result = false;
    f.typist->result = c.typistWorks;
    EXPECT_TRUE(insertWithClock(f, "make test"));
    EXPECT_EQ(f.poster->chords, c.chords);
    EXPECT_EQ(f.typist->texts.size(), c.typed);
    // An empty chord list means the words went out as keys, and then the clipboard must not have
    // been used even for a moment.
    if (c.chords.empty()) {
      EXPECT_TRUE(f.pasteboard->calls.empty()) << "typing leaves the clipboard alone";
      EXPECT_EQ(f.pasteboard->contents, previousOwner());
    }
  }

  // Typing that fails leaves the words on the clipboard and says so.
  InjectorFixture failing(InjectStrategy::pasteAndRestore);
  // A failed typist has no chord to fall back on for this window, so insert() returns false. The
  // transcript stays on the clipboard instead of the previous contents.
  failing.window->window = FocusedWindow{2, "XTerm", "xterm"};
  failing.typist->result = false;
  EXPECT_FALSE(insertWithClock(failing, "make test"));
  EXPECT_EQ(failing.pasteboard->text(), "make test");
  EXPECT_EQ(failing.poster->posts, 0) << "Ctrl+V would reach xterm as a control character";
}

TEST(PasteboardInjector, ASecondDictationJoinsTheFirstAsTypedTextWould) {
  struct Case {
    const char* name;
    std::optional<std::string> fieldBefore;  // what the field shows before its caret
    std::vector<std::string> dictated;
    std::vector<std::string> inserted;
  };
  // A space goes in front when the text before the caret ends in a word or a sentence end: "done."
  // turns "Next one." into " Next one.". None is added after a space, a line break or an opening
  // bracket, or when the new text starts with punctuation. Where the field shows nothing
  // (std::nullopt), the previous insertion is used instead. An empty string is different: it says
  // the caret is at the start.
  const std::vector<Case> cases = {
      {"after a sentence end, from the previous insertion", std::nullopt,
       {"It is done.", "Please send it."}, {"It is done.", " Please send it."}},
      {"after a word", std::nullopt, {"send the", "report"}, {"send the", " report"}},
      {"a transcript that starts with punctuation", std::nullopt, {"Well", ", maybe"}, {"Well", ", maybe"}},
      {"the field shows a space before the caret", " ", {"Please send it."}, {"Please send it."}},
      {"the field shows a sentence end", "done.", {"Next one."}, {" Next one."}},
      {"the caret at the start of the field", "", {"First words."}, {"First words."}},
      {"the caret at the start of a line", "line one\n", {"Line two."}, {"Line two."}},
      {"the caret after an opening bracket", "(", {"see below"}, {"see below"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InjectorFixture f(InjectStrategy::pasteAndRestore);
    f.focused->before = c.fieldBefore;
    std::vector<std::string> pasted;
    f.poster->onPost = [&] { pasted.push_back(f.pasteboard->text()); };
    // One injector takes all the texts of a row, so the second one can see the first in the
    // history.
    for (const auto& text : c.dictated) EXPECT_TRUE(insertWithClock(f, text));
    EXPECT_EQ(pasted, c.inserted);
  }

  // The previous insertion counts only for the window it went into.
  InjectorFixture moved(InjectStrategy::pasteAndRestore);
  std::vector<std::string> pasted;
  moved.poster->onPost = [&] { pasted.push_back(moved.pasteboard->text()); };
  moved.window->window = FocusedWindow{1, "Gedit", "gedit"};
  EXPECT_TRUE(insertWithClock(moved, "Done."));
  // The window changes from 1 to 9, so "Done." no longer counts as the text before the caret and
  // "Elsewhere." gets no space.
  moved.window->window = FocusedWindow{9, "Mousepad", "mousepad"};
  EXPECT_TRUE(insertWithClock(moved, "Elsewhere."));
  EXPECT_EQ(pasted, (std::vector<std::string>{"Done.", "Elsewhere."}));

  // The injector that follows (a new strategy, a restart) goes on from the same history.
  InjectorFixture next(InjectStrategy::accessibility);
  next.focused->result = false;
  // Both the history and the focused window come from `moved`. The last entry there is
  // "Elsewhere." in window 9, which is still the focused one, so the new injector types " Again."
  // with a leading space.
  PasteboardInjector following(InjectStrategy::accessibility, next.pasteboard, next.poster, next.focused, next.typist,
                               moved.window, {}, moved.history, next.clock);
  EXPECT_TRUE(following.insert("Again.", {}));
  EXPECT_EQ(next.typist->texts, std::vector<std::string>{" Again."});

  // Copy to clipboard puts the words alone.
  InjectorFixture clipboard(InjectStrategy::clipboardOnly);
  // The field ends a sentence, which would bring a space under paste-and-restore. A clipboard copy
  // may be pasted anywhere, so the words stay as they are.
  clipboard.focused->before = "done.";
  EXPECT_TRUE(clipboard.injector.insert("Next.", {}));
  EXPECT_EQ(clipboard.pasteboard->text(), "Next.");
}

TEST(PasteboardInjector, AccessibilityAndClipboardOnly) {
  InjectorFixture direct(InjectStrategy::accessibility);
  // The focused field takes the text itself, so neither the clipboard nor the typist is needed.
  EXPECT_TRUE(direct.injector.insert("hello", {}));
  EXPECT_EQ(direct.focused->texts, std::vector<std::string>{"hello"});
  EXPECT_TRUE(direct.pasteboard->calls.empty());

  EXPECT_TRUE(direct.typist->texts.empty());

  // No editable text (a terminal): typed as keys, the clipboard untouched.
  InjectorFixture typed(InjectStrategy::accessibility);
  typed.focused->result = false;
  EXPECT_TRUE(typed.injector.insert("hello", {}));
  EXPECT_EQ(typed.typist->texts, std::vector<std::string>{"hello"});
  EXPECT_TRUE(typed.pasteboard->calls.empty());
  EXPECT_EQ(typed.poster->posts, 0);

  // Neither takes it: pasted after all.
  InjectorFixture fallback(InjectStrategy::accessibility);
  // The routes are tried in order: the field, then typed keys, then a paste. Both earlier ones
  // must refuse for the paste to happen.
  fallback.focused->result = false;
  fallback.typist->result = false;
  EXPECT_TRUE(insertWithClock(fallback, "hello"));
  EXPECT_EQ(fallback.poster->posts, 1);
  // The fallback restores the clipboard just as the paste strategy does.
  EXPECT_EQ(fallback.pasteboard->contents, previousOwner());

  // Paste and restore never types keys.
  InjectorFixture pasted(InjectStrategy::pasteAndRestore);
  EXPECT_TRUE(insertWithClock(pasted, "hello"));
  EXPECT_TRUE(pasted.typist->texts.empty());

  InjectorFixture clipboard(InjectStrategy::clipboardOnly);
  EXPECT_TRUE(clipboard.injector.insert("hello", {}));
  // Here the words are meant to stay on the clipboard, so there is no restore and no keystroke.
  EXPECT_EQ(clipboard.pasteboard->text(), "hello");
  EXPECT_EQ(clipboard.poster->posts, 0);

  // Created before the insert, so that the message is captured when it is logged.
  test::LogCapture logs;
  InjectorFixture refused(InjectStrategy::clipboardOnly);
  refused.pasteboard->acceptsText = false;
  EXPECT_FALSE(refused.injector.insert("hello", {}));
  EXPECT_EQ(logs.count("clipboard-only insert failed: the pasteboard rejected the text"), 1u);
}

TEST(OneShotValue, FirstSetWinsAndWaitersSeeIt) {
  OneShot<int> value;
  std::promise<std::optional<int>> seen;
  // The thread may begin waiting before or after the first set(), and must see 4 either way. It is
  // declared after `value` and `seen`, so it is joined before they are destroyed.
  std::jthread waiter([&] { seen.set_value(value.wait({})); });
  EXPECT_TRUE(value.set(4));
  EXPECT_FALSE(value.set(5));
  EXPECT_EQ(seen.get_future().get(), 4);
  // Neither the refused second set() nor the finished wait has changed the value.
  EXPECT_EQ(value.peek(), 4);
  OneShot<int> never;
  // A value that is not set ends the timed wait with none instead of blocking.
  EXPECT_EQ(never.waitFor(1ms), std::nullopt);
}

}  // namespace
}  // namespace orvane
