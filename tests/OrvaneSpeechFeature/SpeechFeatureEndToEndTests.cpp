// Dictation as the application runs it: the feature host starts the speech
// feature from its descriptor, and Ctrl+Alt held and released through XTest
// records from the test's own PulseAudio microphone, shows the indicator while
// it records and transcribes, and hides it once the text is typed.
#include <gtest/gtest.h>


#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvaneSpeechFeature/SpeechFeature.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeSpeech.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An engine whose transcription waits until the test lets it answer, so the
// indicator's transcribing state can be seen.
class GatedTranscriber final : public Transcribing {
 public:
  // The text is fixed at construction, so what gets typed never depends on how well the audio was
  // recognised.
  explicit GatedTranscriber(std::string text) : text_(std::move(text)) {}
  SpeechBackend backend() const override { return SpeechBackend::localAPI; }
  bool prepare(std::stop_token) override { return true; }
  void unload(std::stop_token) override {}
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    // The call is counted and its duration stored before the wait, so a test can see that the
    // recording arrived while the answer is still held back.
    ++calls_;
    duration_ = audio.duration;
    changed_.notify_all();
    // Waiting releases the mutex, which lets calls(), duration() and open() in meanwhile. A stop
    // request ends the wait as well, so a cancelled call doesn't hang on a gate nobody opens; the
    // text is returned in either case.
    changed_.wait(lock, stop, [&] { return open_; });
    return text_;
  }
  // The gate never closes again: later transcriptions answer at once, and opening it twice changes
  // nothing.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  double duration() {
    std::lock_guard lock(mutex_);
    return duration_;
  }

 private:
  std::string text_;
  std::mutex mutex_;
  // The _any variant is needed because only it has a wait that takes a stop token.
  std::condition_variable_any changed_;
  bool open_ = false;
  int calls_ = 0;
  double duration_ = 0;
};

// Refuses each insertion but counts it, so a test can tell text that was refused from text that
// never reached the inserter.
class FailingInserter final : public TextInserting {
 public:
  bool insert(const std::string&, std::stop_token) override {
    ++attempts;
    return false;
  }
  // Atomic so that the test can poll it even while insert runs on another thread.
  std::atomic<int> attempts = 0;
};

// Shares one context, one gated engine and one feature host between the steps of a test. SetUp
// prepares the microphone, the spoken file and the context; startDictation then builds the host
// from that context, so a test that wants another engine must replace the factory before calling
// it. dictate needs a running host, since it waits for the indicator to react to the keys.
class SpeechFeatureEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test::qtTestApplication(), nullptr);
    auto pulse = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    ::setenv("PULSE_SERVER", pulse_->address().c_str(), 1);
    speech_ = pulse_->folder() / "speech.wav";
    auto spoken = test::ChildProcess::run({"espeak-ng", "-w", speech_.string(), "Open the door, please."});
    ASSERT_TRUE(spoken) << spoken.error();

    context_.indicator = std::make_shared<SttIndicator>();
    context_.statusSink = std::make_shared<ModelStatusSink>();
    context_.capture =
        std::make_shared<PulseAudioCapture>([folder = pulse_->folder() / "recordings"] { return std::optional(folder); });
    // Hands out the fixture's engine whatever backend is asked for, so calls() and duration()
    // describe the very engine the feature uses.
    context_.transcriberFactory = [this](SpeechBackend, const APIEndpointConfig&) {
      return std::static_pointer_cast<Transcribing>(engine_);
    };
    context_.isSystemAudioOutputActive = [] { return false; };
  }
  void TearDown() override {
    // The host is shut down and destroyed before the indicator in the context is released.
    if (host_) host_->shutdown();
    host_.reset();
    // Lets a transcription still waiting at the gate return, for instance after a test that failed
    // before opening it.
    if (engine_) engine_->open();
    context_.indicator.reset();
    ::unsetenv("PULSE_SERVER");
  }

  // The feature host runs dictation with the live key tap and the given inserter.
  void startDictation(std::shared_ptr<TextInserting> inserter, double startDelay = 0) {
    Configuration configuration;
    configuration.speechToText.enabled = true;
    // With comparing off the chosen engine transcribes on its own, which the check for exactly one
    // call relies on.
    configuration.speechToText.hyperMode = false;
    configuration.speechToText.backend = SpeechBackend::localAPI;
    configuration.speechToText.hotkeyStartDelay = startDelay;
    // The third argument replaces the live inserter: whatever the settings say, the feature gets
    // the test's own object.
    std::vector<FeatureDescriptor> descriptors = {SpeechFeature::descriptor(
        context_, mainThread_, [inserter](const SpeechToTextConfiguration&) { return inserter; })};
    host_ = std::make_unique<FeatureHost>(std::move(descriptors), configuration,
                                          PermissionStatus{Permission::accessibility, Permission::microphone});
    host_->reconcile();
    ASSERT_TRUE(host_->isRunning(FeatureID::speechToText));
  }

  // Holds Ctrl+Alt while the speech plays into the microphone, then lets go.
  // The indicator shows the recording before the keys are released.
  void dictate() {
    Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
    ASSERT_NE(display, nullptr);
    test::xtest::key(display, XK_Control_L, true);
    test::xtest::key(display, XK_Alt_L, true);
    SttIndicator& indicator = *context_.indicator;
    EXPECT_TRUE(test::waitForQt([&] { return indicator.isVisible(); }, 10s)) << "no indicator while recording";
    // Being visible is not enough: the title must say the microphone is live before playback
    // begins, or the start of the sentence could be missed.
    EXPECT_TRUE(test::waitForQt([&] { return indicator.title().startsWith("Listening"); }, 10s))
        << "the microphone never went live: " << indicator.title().toStdString();
    EXPECT_EQ(indicator.orbColor(), QColor(255, 59, 48));
    EXPECT_TRUE(indicator.isPulsing());
    auto player =
        test::ChildProcess::start({"paplay", "--device=mic", speech_.string()}, {{"PULSE_SERVER", pulse_->address()}});
    ASSERT_TRUE(player) << player.error();
    // A zero timeout only polls the player, so the waiting is left to waitForQt. The keys stay
    // down until playback has ended or 30 seconds have passed.
    test::waitForQt([&] { return player->waitForExit(0ms).has_value(); }, 30s);
    test::xtest::key(display, XK_Alt_L, false);
    test::xtest::key(display, XK_Control_L, false);
    XCloseDisplay(display);
  }

  std::unique_ptr<test::PulseAudioServer> pulse_;
  fs::path speech_;
  AppFeatureContext context_;
  std::shared_ptr<MainThreadExecutor> mainThread_ = std::make_shared<MainThreadExecutor>();
  std::shared_ptr<GatedTranscriber> engine_ = std::make_shared<GatedTranscriber>("open the door please");
  std::unique_ptr<FeatureHost> host_;
};

TEST_F(SpeechFeatureEndToEnd, HeldKeysRecordTranscribeAndTypeWhileTheIndicatorFollows) {
  auto inserter = std::make_shared<test::RecordingInserter>();
  startDictation(inserter);
  dictate();
  SttIndicator& indicator = *context_.indicator;
  ASSERT_TRUE(test::waitForQt([&] { return engine_->calls() == 1; }, 20s)) << "nothing reached the engine";
  // Guards against a recording cut off early: a clip of 0.3 seconds would reach the engine and be
  // counted, yet fail here.
  EXPECT_GT(engine_->duration(), 0.5) << "the recording is shorter than the speech";
  ASSERT_TRUE(test::waitForQt([&] { return indicator.title() == "Transcribing"; }, 5s))
      << indicator.title().toStdString();
  EXPECT_TRUE(indicator.isVisible());
  // The gate is still closed, so any text here would have been typed before the engine answered.
  EXPECT_TRUE(inserter->texts().empty());

  engine_->open();
  ASSERT_TRUE(test::waitForQt([&] { return !inserter->texts().empty(); }, 10s));
  EXPECT_EQ(inserter->texts(), std::vector<std::string>{"open the door please"});
  EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 5s)) << "the indicator stayed up";
}

TEST_F(SpeechFeatureEndToEnd, AnInsertionThatFailsShowsTheNotice) {
  auto inserter = std::make_shared<FailingInserter>();
  startDictation(inserter);
  // Opened before the keys are pressed, so the transcription answers at once and the test goes
  // straight on to the insertion that fails.
  engine_->open();
  dictate();
  SttIndicator& indicator = *context_.indicator;
  ASSERT_TRUE(test::waitForQt([&] { return inserter->attempts > 0; }, 20s)) << "nothing was typed";
  ASSERT_TRUE(test::waitForQt([&] { return indicator.title() == "Couldn't type the dictated text"; }, 5s))
      << indicator.title().toStdString();
  EXPECT_TRUE(indicator.isVisible());
  // The notice must also clear by itself; nothing in the test dismisses it.
  EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 6s)) << "the notice stayed up";
}

TEST_F(SpeechFeatureEndToEnd, AnotherKeyWithTheModifiersHeldDiscardsTheRecording) {
  // Ctrl+Alt held half a second, then T: a desktop shortcut, not dictation,
  // whether T comes after the recording started or while its start waits.
  struct Row {
    const char* name;
    double startDelay;
    bool waitForRecording;
  };
  // The first row has no delay and presses T once the microphone is live. The second presses T
  // right after the modifiers, inside the 0.5 second delay, so the pending start has to be
  // dropped.
  const Row rows[] = {{"after the start", 0, true}, {"before the start delay ends", 0.5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto inserter = std::make_shared<test::RecordingInserter>();
    // With the gate open a wrongly kept recording would run through to the inserter, so the check
    // below can catch it at either point.
    engine_->open();
    startDictation(inserter, row.startDelay);
    SttIndicator& indicator = *context_.indicator;
    Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
    ASSERT_NE(display, nullptr);
    test::xtest::key(display, XK_Control_L, true);
    test::xtest::key(display, XK_Alt_L, true);
    // The second row skips this wait, because waiting for a live microphone would use up the delay
    // it is meant to interrupt.
    if (row.waitForRecording) {
      ASSERT_TRUE(test::waitForQt([&] { return indicator.title().startsWith("Listening"); }, 10s))
          << indicator.title().toStdString();
      // Held long enough that the old rule took the key for typing.
      test::waitForQt([] { return false; }, 500ms);
    }
    test::xtest::key(display, XK_t, true);
    test::xtest::key(display, XK_t, false);
    test::xtest::key(display, XK_Alt_L, false);
    test::xtest::key(display, XK_Control_L, false);
    XCloseDisplay(display);
    // Past the start delay and what a transcription would take.
    EXPECT_FALSE(test::waitForQt([&] { return engine_->calls() > 0 || !inserter->texts().empty(); }, 2s))
        << "the shortcut was transcribed";
    EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 5s)) << "the indicator stayed up";
    // Each row builds its own host with its own delay, so the previous one is stopped before the
    // next set of keys is pressed.
    host_->shutdown();
    host_.reset();
  }
}

TEST_F(SpeechFeatureEndToEnd, AnEngineThatFailsShowsWhichAndWhy) {
  // Prepares successfully and fails only when transcribing, so the error arises after a complete
  // recording, not at start-up.
  struct Refusing final : Transcribing {
    SpeechBackend backend() const override { return SpeechBackend::localAPI; }
    bool prepare(std::stop_token) override { return true; }
    std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio&, std::stop_token) override {
      return std::unexpected(TranscriptionError::make("HTTP", 503, "HTTP 503"));
    }
  };
  // Replaces the fixture's factory before startDictation passes the context to the descriptor.
  context_.transcriberFactory = [](SpeechBackend, const APIEndpointConfig&) {
    return std::static_pointer_cast<Transcribing>(std::make_shared<Refusing>());
  };
  auto inserter = std::make_shared<test::RecordingInserter>();
  startDictation(inserter);
  dictate();
  SttIndicator& indicator = *context_.indicator;
  // The notice joins the backend's display name with the engine's message: localAPI gives "Local
  // API", and the error's text "HTTP 503" follows the colon.
  ASSERT_TRUE(test::waitForQt(
      [&] { return indicator.title() == "Local API could not transcribe the recording: HTTP 503"; }, 20s))
      << indicator.title().toStdString();
  EXPECT_TRUE(indicator.isVisible());
  EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 6s)) << "the notice stayed up";
  // Checked after the notice has gone, so text typed late, while it was showing, would be noticed
  // too.
  EXPECT_TRUE(inserter->texts().empty());
}

}  // namespace
}  // namespace orvane
