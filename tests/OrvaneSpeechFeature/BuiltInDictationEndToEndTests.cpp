// Dictation out of the box, as a new user meets it under Debian's default
// LANG=C.UTF-8: the application's own speech feature with the built-in
// recogniser (Moonshine), the live key tap, the live paste into a focused line
// edit, and an espeak-ng sentence played into the test's PulseAudio
// microphone while Ctrl+Alt is held.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/ScopedVariable.h"
#include "tests/support/WordErrors.h"
#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvaneSTT/STTFactory.h"
#include "OrvaneSpeechFeature/SpeechFeature.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A sentence espeak-ng says clearly enough for Moonshine to get every word.
constexpr const char* sentence = "open the window and move it to the left";

using test::ScopedVariable;


class BuiltInDictationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test::qtTestApplication(), nullptr);
    auto pulse = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    pulseServer_.emplace("PULSE_SERVER", pulse_->address());
    // A models directory of its own: nothing downloaded races the built-in recogniser.
    dataHome_.emplace("XDG_DATA_HOME", (pulse_->folder() / "data").string());
    speech_ = pulse_->folder() / "speech.wav";
    auto espeak = test::ChildProcess::start({"espeak-ng", "-w", speech_.string(), sentence});
    ASSERT_TRUE(espeak) << espeak.error();
    auto status = espeak->waitForExit(30s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    context_.indicator = std::make_shared<SttIndicator>();
    context_.statusSink = std::make_shared<ModelStatusSink>();
    context_.capture =
        std::make_shared<PulseAudioCapture>([folder = pulse_->folder() / "recordings"] { return std::optional(folder); });
    context_.transcriberFactory = &STTFactory::make;
    context_.isSystemAudioOutputActive = [] { return false; };

    edit_ = std::make_unique<QLineEdit>();
    edit_->resize(400, 40);
    edit_->show();
    edit_->activateWindow();
    edit_->setFocus();
    ASSERT_TRUE(test::waitForQt([&] { return edit_->isActiveWindow() && edit_->hasFocus(); }));
  }
  void TearDown() override {
    if (host_) host_->shutdown();
    host_.reset();
    edit_.reset();
    context_.indicator.reset();
  }

  // The feature as the application starts it: default settings (paste and
  // restore), the built-in recogniser, the live tap and inserter.
  void startDictation(bool hyperMode) {
    Configuration configuration;
    configuration.speechToText.enabled = true;
    configuration.speechToText.hyperMode = hyperMode;
    ASSERT_EQ(configuration.speechToText.backend, SpeechBackend::appleSpeechAnalyzer);
    host_ = std::make_unique<FeatureHost>(std::vector<FeatureDescriptor>{SpeechFeature::descriptor(context_, mainThread_)},
                                          configuration,
                                          PermissionStatus{Permission::accessibility, Permission::microphone});
    host_->reconcile();
    ASSERT_TRUE(host_->isRunning(FeatureID::speechToText));
  }

  void dictate() {
    Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
    ASSERT_NE(display, nullptr);
    test::xtest::key(display, XK_Control_L, true);
    test::xtest::key(display, XK_Alt_L, true);
    SttIndicator& indicator = *context_.indicator;
    EXPECT_TRUE(test::waitForQt([&] { return indicator.title().startsWith("Listening"); }, 10s))
        << "the microphone never went live: " << indicator.title().toStdString();
    auto player =
        test::ChildProcess::start({"paplay", "--device=mic", speech_.string()}, {{"PULSE_SERVER", pulse_->address()}});
    ASSERT_TRUE(player) << player.error();
    test::waitForQt([&] { return player->waitForExit(0ms).has_value(); }, 30s);
    test::xtest::key(display, XK_Alt_L, false);
    test::xtest::key(display, XK_Control_L, false);
    XCloseDisplay(display);
  }

  std::unique_ptr<test::PulseAudioServer> pulse_;
  std::optional<ScopedVariable> pulseServer_, dataHome_;
  ScopedVariable lang_{"LANG", "C.UTF-8"};
  fs::path speech_;
  AppFeatureContext context_;
  std::shared_ptr<MainThreadExecutor> mainThread_ = std::make_shared<MainThreadExecutor>();
  std::unique_ptr<QLineEdit> edit_;
  std::unique_ptr<FeatureHost> host_;
};

TEST_F(BuiltInDictationEndToEnd, HoldSpeakReleaseTypesTheSentenceOnce) {
  ASSERT_EQ(displayName(SpeechBackend::appleSpeechAnalyzer), "Moonshine");
  // Hyper mode (the default) races the engines on disk, here the built-in
  // one alone; without it the engine transcribes on its own.
  for (bool hyperMode : {true, false}) {
    SCOPED_TRACE(hyperMode ? "hyper mode" : "one engine");
    edit_->clear();
    startDictation(hyperMode);
    dictate();
    SttIndicator& indicator = *context_.indicator;
    ASSERT_TRUE(test::waitForQt([&] { return !edit_->text().isEmpty(); }, 60s))
        << "nothing was typed; the indicator says: " << indicator.title().toStdString();
    // The dictation is over once the indicator has gone; a second or third
    // paste would have landed by then.
    EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 20s)) << indicator.title().toStdString();
    test::waitForQt([] { return false; }, 1s);
    const std::string typed = edit_->text().toStdString();
    EXPECT_LE(test::wordErrors(sentence, typed), 1u) << "typed: " << typed;
    host_->shutdown();
    host_.reset();
  }
}

}  // namespace
}  // namespace orvane
