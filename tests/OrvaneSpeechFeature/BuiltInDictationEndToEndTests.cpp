// Dictation out of the box, as a new user meets it under Debian's default
// LANG=C.UTF-8: the application's own speech feature with the built-in
// recogniser (Moonshine), the live key tap, the live paste into a focused line
// edit, and an espeak-ng sentence played into the test's PulseAudio
// microphone while Ctrl+Alt is held.
#include <gtest/gtest.h>

#include <QLineEdit>


#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/ScopedVariable.h"
#include "tests/support/WordErrors.h"
#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneKit/Features/FeatureHost.h"
#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvaneSTT/BuiltInTranscriber.h"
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

// The transcripts engines handed back, in order.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> texts;

  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return texts;
  }
};

// An engine as the factory made it, noting every transcript it returns.
class Noting final : public Transcribing {
 public:
  Noting(std::shared_ptr<Transcribing> engine, std::shared_ptr<Heard> heard)
      : engine_(std::move(engine)), heard_(std::move(heard)) {}
  SpeechBackend backend() const override { return engine_->backend(); }
  bool prepare(std::stop_token stop) override { return engine_->prepare(stop); }
  void unload(std::stop_token stop) override { engine_->unload(stop); }
  void setLanguage(std::optional<std::string> language) override { engine_->setLanguage(std::move(language)); }
  std::optional<std::string> prepareFailure() const override { return engine_->prepareFailure(); }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token stop) override {
    auto text = engine_->transcribe(audio, stop);
    if (text) {
      std::lock_guard lock(heard_->mutex);
      heard_->texts.push_back(*text);
    }
    return text;
  }

 private:
  std::shared_ptr<Transcribing> engine_;
  std::shared_ptr<Heard> heard_;
};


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
    auto spoken = test::ChildProcess::run({"espeak-ng", "-w", speech_.string(), sentence});
    ASSERT_TRUE(spoken) << spoken.error();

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
    startDictation(configuration);
  }
  void startDictation(const Configuration& configuration) {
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

  // Waits until something was typed and the indicator has gone, then a
  // moment more: a second or third paste would have landed by then.
  void awaitTheEndOfTheDictation() {
    SttIndicator& indicator = *context_.indicator;
    ASSERT_TRUE(test::waitForQt([&] { return !edit_->text().isEmpty(); }, 60s))
        << "nothing was typed; the indicator says: " << indicator.title().toStdString();
    EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 20s)) << indicator.title().toStdString();
    test::waitForQt([] { return false; }, 1s);
  }

  // Waits for the dictation to end with `notice` (its start) on the
  // indicator, and for the notice to go.
  void expectNotice(const std::string& notice) {
    SttIndicator& indicator = *context_.indicator;
    EXPECT_TRUE(test::waitForQt([&] { return indicator.title().toStdString().starts_with(notice); }, 60s))
        << "wanted \"" << notice << "\", the indicator says: " << indicator.title().toStdString();
    EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 10s)) << indicator.title().toStdString();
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
    ASSERT_NO_FATAL_FAILURE(awaitTheEndOfTheDictation());
    const std::string typed = edit_->text().toStdString();
    EXPECT_LE(test::wordErrors(sentence, typed), 1u) << "typed: " << typed;
    host_->shutdown();
    host_.reset();
  }
}

TEST_F(BuiltInDictationEndToEnd, RefusedDictationsSettingChangesAndEngineSwitchesLeaveOneCopyOfTheSuccess) {
  // As a new user meets it: dictations refused for the language, the
  // language and compare setting changed, another engine tried, dictation
  // switched off and on, then one that works. Only that one types, once;
  // on PocketSphinx (the recogniser without Moonshine's files) as on Moonshine.
  const std::string french =
      "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 Dictation for French.";
  for (const bool moonshine : {false, true}) {
    SCOPED_TRACE(moonshine ? "Moonshine" : "PocketSphinx");
    auto heard = std::make_shared<Heard>();
    context_.transcriberFactory = [moonshine, heard](SpeechBackend backend,
                                                     const APIEndpointConfig& api) -> std::shared_ptr<Transcribing> {
      if (backend != SpeechBackend::appleSpeechAnalyzer) return STTFactory::make(backend, api);
      std::shared_ptr<Transcribing> engine = moonshine ? STTFactory::make(backend, api)
                                                       : std::make_shared<BuiltInTranscriber>(
                                                             std::nullopt, MoonshineFiles::Locations{});
      return std::make_shared<Noting>(std::move(engine), heard);
    };
    edit_->clear();
    Configuration configuration;
    configuration.speechToText.enabled = true;
    configuration.speechToText.language = "fr";
    startDictation(configuration);

    // Refused in the race, then refused by the one engine.
    dictate();
    expectNotice(french);
    configuration.speechToText.hyperMode = false;
    host_->apply(configuration);
    dictate();
    expectNotice(french);

    // An endpoint nobody answers; then back to the built-in recogniser,
    // through a restart of the feature.
    configuration.speechToText.language = "";
    configuration.speechToText.backend = SpeechBackend::localAPI;
    configuration.speechToText.api = {.baseURL = "http://127.0.0.1:1/v1", .apiKey = "", .model = "whisper-1"};
    host_->apply(configuration);
    dictate();
    expectNotice("Local API could not transcribe the recording");
    configuration.speechToText.backend = SpeechBackend::appleSpeechAnalyzer;
    configuration.speechToText.hyperMode = true;
    configuration.speechToText.enabled = false;
    host_->apply(configuration);
    ASSERT_FALSE(host_->isRunning(FeatureID::speechToText));
    configuration.speechToText.enabled = true;
    host_->apply(configuration);
    ASSERT_TRUE(host_->isRunning(FeatureID::speechToText));
    EXPECT_TRUE(edit_->text().isEmpty()) << "a failed dictation typed: " << edit_->text().toStdString();
    EXPECT_TRUE(heard->all().empty()) << "a refused engine transcribed";

    dictate();
    ASSERT_NO_FATAL_FAILURE(awaitTheEndOfTheDictation());
    const auto texts = heard->all();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(edit_->text().toStdString(), TranscriptHygiene::sanitized(texts.front(), false).value_or(""));
    if (moonshine) {
      EXPECT_LE(test::wordErrors(sentence, edit_->text().toStdString()), 1u);
    }
    host_->shutdown();
    host_.reset();
  }
}

}  // namespace
}  // namespace orvane
