// Dictation out of the box, as a new user meets it under Debian's default
// LANG=C.UTF-8: the application's own speech feature with the built-in
// recogniser (Moonshine), the live key tap, the live paste into a focused line
// edit, and an espeak-ng sentence played into the test's PulseAudio
// microphone while Ctrl+Alt is held.
#include <gtest/gtest.h>

// cpp-httplib before Xlib, whose macros (Success, …) clash with its names.
#include "tests/support/LoopbackHTTPServer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>


#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
  void recordingStarted() override { engine_->recordingStarted(); }
  void recordingDiscarded() override { engine_->recordingDiscarded(); }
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
    ASSERT_TRUE(test::focusForKeys(*edit_)) << test::describeFocus(*edit_);
  }
  void TearDown() override {
    if (host_) host_->shutdown();
    host_.reset();
    test::destroyManaged(std::move(edit_));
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

  // Holds Ctrl+Alt while the sentence plays into the microphone, or, when
  // `silent`, for as long without a sound.
  void dictate(bool silent = false) {
    Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
    ASSERT_NE(display, nullptr);
    test::xtest::key(display, XK_Control_L, true);
    test::xtest::key(display, XK_Alt_L, true);
    SttIndicator& indicator = *context_.indicator;
    EXPECT_TRUE(test::waitForQt([&] { return indicator.title().startsWith("Listening"); }, 10s))
        << "the microphone never went live: " << indicator.title().toStdString();
    if (silent) {
      test::waitForQt([] { return false; }, 2s);
    } else {
      auto player = test::ChildProcess::start({"paplay", "--device=mic", speech_.string()},
                                              {{"PULSE_SERVER", pulse_->address()}});
      ASSERT_TRUE(player) << player.error();
      test::waitForQt([&] { return player->waitForExit(0ms).has_value(); }, 30s);
    }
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

    // Refused (the built-in recogniser alone races), then refused with
    // comparing off.
    dictate();
    expectNotice(french);
    configuration.speechToText.hyperMode = false;
    host_->apply(configuration);
    dictate();
    expectNotice(french);

    // Another engine chosen and given up again (one nobody answers is
    // taken over by the built-in recogniser: the table below); then back to
    // the built-in recogniser, through a restart of the feature.
    configuration.speechToText.language = "";
    configuration.speechToText.backend = SpeechBackend::localAPI;
    configuration.speechToText.api = {.baseURL = "http://127.0.0.1:1/v1", .apiKey = "", .model = "whisper-1"};
    host_->apply(configuration);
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

// The window that has the input focus, and its WM_CLASS class name.
std::string focusedClass(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (Window window = focus; window && window != DefaultRootWindow(display);) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      std::string name = hint.res_class ? hint.res_class : "";
      XFree(hint.res_name);
      XFree(hint.res_class);
      return name;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  return {};
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A transcription endpoint on loopback that answers every upload with one
// text and keeps the language field of each.
struct TranscriptionEndpoint {
  test::LoopbackHTTPServer http;
  std::mutex mutex;
  std::vector<std::string> languages;  // "" for an upload without the field
  std::string reply = "bonjour tout le monde";

  bool start() {
    http.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        languages.push_back(request.has_file("language") ? request.get_file_value("language").content : "");
      }
      response.set_content(R"({"text":")" + reply + R"("})", "application/json");
    });
    return http.start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return languages;
  }
};

TEST_F(BuiltInDictationEndToEnd, HowADictationEndsForTheUser) {
  TranscriptionEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  const APIEndpointConfig nobody{.baseURL = "http://127.0.0.1:1/v1", .apiKey = "", .model = "whisper-1"};
  const APIEndpointConfig answering{.baseURL = endpoint.http.url("/v1"), .apiKey = "", .model = "whisper-1"};
  const std::string fallbackNotice = "Local API could not transcribe the recording";
  struct Case {
    std::string name;
    std::function<void(SpeechToTextConfiguration&)> configure;
    bool silent = false;
    bool intoTerminal = false;
    std::string typed;                       // exactly; "sentence" for the spoken sentence
    std::string notice;                      // how the notice starts; empty for none
    std::vector<std::string> languagesSent;  // the language fields the endpoint received
  };
  const std::vector<Case> cases = {
      {"nothing said: a notice, nothing typed", [](SpeechToTextConfiguration&) {}, true, false, "",
       "Nothing was heard", {}},
      {"a Local API nobody answers: the built-in recogniser types the sentence once",
       [&](SpeechToTextConfiguration& c) {
         c.backend = SpeechBackend::localAPI;
         c.api = nobody;
         c.hyperMode = false;
       },
       false, false, "sentence", fallbackNotice, {}},
      {"the same while comparing engines: the endpoint races and loses",
       [&](SpeechToTextConfiguration& c) {
         c.backend = SpeechBackend::localAPI;
         c.api = nobody;
       },
       false, false, "sentence", fallbackNotice, {}},
      {"French goes to the Local API in the request",
       [&](SpeechToTextConfiguration& c) {
         c.backend = SpeechBackend::localAPI;
         c.api = answering;
         c.language = "fr-FR";
         c.hyperMode = false;
       },
       false, false, "bonjour tout le monde", "", {"fr"}},
      {"while comparing, the chosen endpoint is asked (the built-in one refuses French)",
       [&](SpeechToTextConfiguration& c) {
         c.backend = SpeechBackend::localAPI;
         c.api = answering;
         c.language = "fr";
       },
       false, false, "bonjour tout le monde", "", {"fr"}},
      {"no language chosen: none is sent",
       [&](SpeechToTextConfiguration& c) {
         c.backend = SpeechBackend::localAPI;
         c.api = answering;
         c.hyperMode = false;
       },
       false, false, "bonjour tout le monde", "", {""}},
      {"Insert directly types into a terminal; the clipboard stays",
       [](SpeechToTextConfiguration& c) { c.injectStrategy = InjectStrategy::accessibility; }, false, true,
       "sentence", "", {}},
      {"Paste automatically types into xterm too, which pastes no clipboard with a key",
       [](SpeechToTextConfiguration&) {}, false, true, "sentence", "", {}},
  };
  Display* display = XOpenDisplay(test::qtTestDisplay()->name().c_str());
  ASSERT_NE(display, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(endpoint.mutex);
      endpoint.languages.clear();
    }
    edit_->clear();
    QGuiApplication::clipboard()->setText("copied before");
    Configuration configuration;
    configuration.speechToText.enabled = true;
    c.configure(configuration.speechToText);

    // The terminal reads its keys one by one into a file, unechoed.
    std::optional<test::ChildProcess> terminal;
    const fs::path terminalInput = pulse_->folder() / "terminal.txt";
    if (c.intoTerminal) {
      fs::remove(terminalInput);
      edit_->hide();
      auto started = test::ChildProcess::start(
          {"xterm", "-geometry", "80x6+0+0", "-e", "sh", "-c",
           "stty -icanon -echo min 1; exec cat > '" + terminalInput.string() + "'"},
          {{"DISPLAY", test::qtTestDisplay()->name()}});
      ASSERT_TRUE(started) << started.error();
      terminal = std::move(*started);
      ASSERT_TRUE(test::waitForQt([&] { return fs::exists(terminalInput) && focusedClass(display) == "XTerm"; }, 20s))
          << "the terminal never had the focus";
    }

    host_ = std::make_unique<FeatureHost>(
        std::vector<FeatureDescriptor>{SpeechFeature::descriptor(context_, mainThread_)}, configuration,
        PermissionStatus{Permission::accessibility, Permission::microphone});
    host_->reconcile();
    ASSERT_TRUE(host_->isRunning(FeatureID::speechToText));
    dictate(c.silent);

    SttIndicator& indicator = *context_.indicator;
    auto typedText = [&] { return c.intoTerminal ? contentsOf(terminalInput) : edit_->text().toStdString(); };
    if (c.typed.empty()) {
      EXPECT_TRUE(test::waitForQt([&] { return indicator.title().toStdString().starts_with(c.notice); }, 60s))
          << "the indicator says: " << indicator.title().toStdString();
    } else {
      EXPECT_TRUE(test::waitForQt([&] { return !typedText().empty(); }, 60s))
          << "nothing was typed; the indicator says: " << indicator.title().toStdString();
      if (!c.notice.empty()) {
        EXPECT_TRUE(test::waitForQt([&] { return indicator.title().toStdString().starts_with(c.notice); }, 20s))
            << "the indicator says: " << indicator.title().toStdString();
        // A long reason may leave the last word of the fallback to the log
        // ("Moonshine transcribed it…"); the fallback itself stays on screen.
        EXPECT_NE(indicator.title().toStdString().find("Moonshine transcribed it"), std::string::npos)
            << indicator.title().toStdString();
      }
    }
    EXPECT_TRUE(test::waitForQt([&] { return !indicator.isVisible(); }, 20s)) << indicator.title().toStdString();
    // A second paste or a late one would have landed by now.
    test::waitForQt([] { return false; }, 1s);

    const std::string typed = typedText();
    if (c.typed == "sentence") {
      EXPECT_LE(test::wordErrors(sentence, typed), 1u) << "typed: " << typed;
      EXPECT_LE(test::transcriptWords(typed).size(), test::transcriptWords(sentence).size() + 1) << "typed twice: " << typed;
    } else {
      EXPECT_EQ(typed, c.typed);
    }
    if (c.intoTerminal) {
      EXPECT_EQ(typed.find('\x16'), std::string::npos) << "the terminal was sent Ctrl+V";
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "copied before");
    EXPECT_EQ(endpoint.seen(), c.languagesSent);

    host_->shutdown();
    host_.reset();
    if (terminal) {
      terminal->stop();
      edit_->show();
      ASSERT_TRUE(test::focusForKeys(*edit_)) << test::describeFocus(*edit_);
    }
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace orvane
