// Window search from the shell as a user meets it: the real shell, feature
// host and coordinator with the executable's speech and window-search
// features, live permissions, hot keys through XTest, the desktop's windows
// captured and read by OCR and ranked with the packaged sentence model, and
// spoken queries played into the test's own PulseAudio microphone.
#include <gtest/gtest.h>

// cpp-httplib before Xlib, whose macros (Success, …) clash with its names.
#include "tests/support/LoopbackHTTPServer.h"
// The search runtime names a member `emit`, which Qt's headers define away.
#include "OrvaneSearchFeature/SearchFeature.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include <nlohmann/json.hpp>


#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "OrvaneApp/AppShell.h"
#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneApp/WindowSearch/WindowPickerPanel.h"
#include "OrvaneApp/WindowSearch/WindowPickerViews.h"
#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"
#include "OrvaneMLXWiring/LiveInference.h"
#include "OrvaneSTT/STTFactory.h"
#include "OrvaneSpeechFeature/SpeechFeature.h"
#include "tests/OrvaneApp/Shell/CoordinatorFakes.h"
#include "tests/OrvaneApp/ShellSearch/MenuRows.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeCredentialStore.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XtermWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::waitForQt;

// The terminals every search looks through: "merge conflicts" is on the
// screen of the second only, "sunny weather" on the first.
const std::vector<std::pair<std::string, std::string>> kScreens = {
    {"alpha shell", "weather forecast sunny"},
    {"bravo shell", "merge conflicts remain"},
    {"charlie shell", "disk usage report"},
};
constexpr std::size_t kMatching = 1;

class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentVariable() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class ShellSearchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    char pattern[] = "/tmp/orvane-shellsearch-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    environment_.push_back(std::make_unique<EnvironmentVariable>("XDG_CONFIG_HOME", (root_ / "config").string()));
    environment_.push_back(std::make_unique<EnvironmentVariable>("XDG_DATA_HOME", (root_ / "data").string()));
    environment_.push_back(std::make_unique<EnvironmentVariable>("XDG_CACHE_HOME", (root_ / "cache").string()));
    auto pulse = test::PulseAudioServer::start(test::PulseAudioServer::Sink::micAndSpeakers);
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    environment_.push_back(std::make_unique<EnvironmentVariable>("PULSE_SERVER", pulse_->address()));
    connection_ = test::qtTestDisplay()->connect();
    ASSERT_TRUE(connection_);
  }

  void TearDown() override {
    // A picker still open answers cancel, so the search thread ends with the shell.
    if (shell_ && shell_->windowPicker().window()) shell_->windowPicker().window()->reject();
    shell_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    terminals_.clear();
    http_.stop();
    pulse_.reset();
    environment_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Display* x() const { return connection_.get(); }

  // The three terminals, with the focus on the first, so that a raise shows.
  void openTerminals() {
    int i = 0;
    for (const auto& [title, text] : kScreens) {
      auto terminal = test::XtermWindow::start(
          x(), test::qtTestDisplay()->name(),
          {.title = title, .lines = {text}, .x = 40 + 300 * i, .y = 80 + 150 * i, .columns = 30, .rows = 4});
      ASSERT_TRUE(terminal) << terminal.error();
      terminals_.push_back(std::move(*terminal));
      ++i;
    }
    XSetInputFocus(x(), terminals_.front()->window(), RevertToParent, CurrentTime);
    XSync(x(), False);
  }

  std::optional<long> activeWindow() const {
    auto values = readLongProperty(x(), DefaultRootWindow(x()), XInternAtom(x(), "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    if (!values || values->empty()) return std::nullopt;
    return (*values)[0];
  }

  // Speech for the microphone, made by espeak-ng.
  fs::path speak(const std::string& words) {
    const fs::path file = root_ / "speech.wav";
    auto spoken = test::ChildProcess::run({"espeak-ng", "-w", file.string(), words});
    EXPECT_TRUE(spoken) << spoken.error();
    return file;
  }

  // Plays `speech` into the microphone and waits until it has been played.
  void play(const fs::path& speech) {
    auto player = test::ChildProcess::start({"paplay", "--device=mic", "--latency-msec=100", speech.string()},
                                            {{"PULSE_SERVER", pulse_->address()}});
    ASSERT_TRUE(player) << player.error();
    ASSERT_TRUE(waitForQt([&] { return player->waitForExit(0ms).has_value(); }, 30s)) << "paplay never ended";
  }

  // A transcription endpoint that answers each upload with the next of
  // `texts`, and the last one once they run out.
  void serveTranscripts(std::vector<std::string> texts) {
    http_.server().Post("/v1/audio/transcriptions",
                        [this, texts](const httplib::Request& request, httplib::Response& response) {
                          std::string text;
                          {
                            std::lock_guard lock(uploadLock_);
                            text = texts[std::min<std::size_t>(static_cast<std::size_t>(uploads_), texts.size() - 1)];
                            ++uploads_;
                            uploadBytes_.push_back(request.has_file("file") ? request.get_file_value("file").content.size()
                                                                            : 0);
                          }
                          response.set_content(nlohmann::json{{"text", text}}.dump(), "application/json");
                        });
    ASSERT_TRUE(http_.start());
  }
  int uploads() {
    std::lock_guard lock(uploadLock_);
    return uploads_;
  }

  // The shell as the executable makes it: the live back ends and the speech
  // and window-search descriptors, over a stored configuration with window
  // search on and the given changes. Returns once window search runs.
  AppShell& launch(const std::function<void(Configuration&)>& change) {
    Configuration configuration;
    configuration.windowSearch.enabled = true;
    configuration.speechToText.enabled = false;
    change(configuration);
    const fs::path file = root_ / "config" / "orvane" / "config.json";
    EXPECT_TRUE(FileConfigurationStore(credentials_, file).save(configuration));

    AppShellServices services;
    services.store = std::make_shared<FileConfigurationStore>(credentials_, file);
    const QString defaults = QString::fromStdString((root_ / "defaults.ini").string());
    services.userDefaults = [defaults] {
      auto settings = std::make_unique<QSettings>(defaults, QSettings::IniFormat);
      settings->setValue(QString::fromUtf8(AppShell::onboardedKey.data(), AppShell::onboardedKey.size()), true);
      return settings;
    };
    services.presentWelcome = [](const std::string&, std::function<void()>) -> QWidget* { return nullptr; };
    services.revealFile = [](const fs::path&) { return true; };
    services.alerts = alerts_;
    shell_ = std::make_unique<AppShell>(
        LiveInference::mlxTransportFactory(), &STTFactory::make,
        [this](const AppFeatureContext& context) {
          return std::vector<FeatureDescriptor>{SpeechFeature::descriptor(context, mainThread_),
                                                SearchFeature::descriptor(context, mainThread_)};
        },
        std::move(services));
    shell_->applicationDidFinishLaunching();
    EXPECT_TRUE(waitForQt([&] { return !shell_->coordinator()->windowSearchUnavailableReason(); }))
        << shell_->coordinator()->windowSearchUnavailableReason().value_or("");
    return *shell_;
  }

  bool waitForPicker() {
    return waitForQt(
        [&] { return shell_->windowPicker().window() && shell_->windowPicker().window()->isVisible(); }, 30s);
  }
  // The picker's button titled `title`; null when it has none.
  QPushButton* pickerButton(const QString& title) {
    QDialog* picker = shell_->windowPicker().window();
    if (!picker) return nullptr;
    for (QPushButton* button : picker->findChildren<QPushButton*>()) {
      if (button->text() == title) return button;
    }
    return nullptr;
  }

  void expectMatchingWindowActive() {
    const long wanted = static_cast<long>(terminals_[kMatching]->window());
    EXPECT_TRUE(waitForQt([&] { return activeWindow() == wanted; }, 10s))
        << "active window " << activeWindow().value_or(0) << ", wanted " << wanted;
    EXPECT_TRUE(waitForQt([&] { return !shell_->windowSearchBusy(); }, 10s));
    EXPECT_TRUE(waitForQt([&] { return !shell_->traceOverlay().window()->isVisible(); }, 5s))
        << "the trace stayed up after the raise";
  }

  // Presses or releases `keys` in order through XTest.
  void modifiers(const std::vector<KeySym>& keys, bool down) {
    for (KeySym key : keys) test::xtest::key(x(), key, down);
  }

  fs::path root_;
  std::vector<std::unique_ptr<EnvironmentVariable>> environment_;
  std::unique_ptr<test::PulseAudioServer> pulse_;
  DisplayHandle connection_;
  std::vector<std::unique_ptr<test::XtermWindow>> terminals_;
  test::LoopbackHTTPServer http_;
  std::mutex uploadLock_;
  int uploads_ = 0;
  std::vector<std::size_t> uploadBytes_;
  std::shared_ptr<test::FakeCredentialStore> credentials_ = std::make_shared<test::FakeCredentialStore>();
  std::shared_ptr<test::FakeAlerts> alerts_ = std::make_shared<test::FakeAlerts>();
  std::shared_ptr<MainThreadExecutor> mainThread_ = std::make_shared<MainThreadExecutor>();
  std::unique_ptr<AppShell> shell_;
};

TEST_F(ShellSearchEndToEnd, TypedSearchFromTheHotKeyRaisesTheWindowShowingTheText) {
  openTerminals();
  AppShell& shell = launch([](Configuration& c) {
    c.windowSearch.textSearchHotkey = HotKey{std::nullopt, Modifier::control | Modifier::shift};
  });

  modifiers({XK_Control_L, XK_Shift_L}, true);
  modifiers({XK_Shift_L, XK_Control_L}, false);
  ASSERT_TRUE(waitForQt([&] { return shell.searchInputPanel().window() && shell.searchInputPanel().window()->isVisible(); }))
      << "the text hot key opened no query panel";
  QLineEdit* field = shell.searchInputPanel().field();
  field->setText(QStringLiteral("merge conflicts"));
  QTest::keyClick(field, Qt::Key_Return);

  ASSERT_TRUE(waitForPicker()) << "the search offered no picker";
  EXPECT_FALSE(shell.traceOverlay().window()->isVisible()) << "the trace stays over the desktop beside the picker";
  EXPECT_TRUE(pickerButton(QStringLiteral("Search again")));
  QPushButton* bring = pickerButton(QStringLiteral("Bring to front"));
  ASSERT_TRUE(bring);
  bring->click();
  expectMatchingWindowActive();
  EXPECT_TRUE(alerts_->shown.empty());
}

TEST_F(ShellSearchEndToEnd, SpokenQueryHeldOnTheVoiceHotKeyIsTranscribedByTheEndpointAndRaisesTheWindow) {
  // The first reading misses; "Speak again" records a second query hands-free.
  serveTranscripts({"sunny weather", "merge conflicts"});
  const fs::path speech = speak("Merge conflicts.");
  openTerminals();
  AppShell& shell = launch([this](Configuration& c) {
    c.windowSearch.voiceSearchHotkey = HotKey{std::nullopt, Modifier::control | Modifier::option};
    c.speechToText.backend = SpeechBackend::localAPI;
    c.speechToText.api.baseURL = http_.url("/v1");
    c.speechToText.api.model = "test-model";
  });
  SttIndicator& indicator = *shell.dictationIndicator();
  const auto listening = [&] { return indicator.isVisible() && indicator.title().startsWith("Listening"); };

  // Held: the delayed start opens the microphone, the release stops it.
  modifiers({XK_Control_L, XK_Alt_L}, true);
  EXPECT_TRUE(waitForQt(listening, 10s)) << "the microphone never went live: " << indicator.title().toStdString();
  play(speech);
  modifiers({XK_Alt_L, XK_Control_L}, false);
  ASSERT_TRUE(waitForQt([&] { return uploads() == 1; }, 20s)) << "nothing reached the endpoint";

  ASSERT_TRUE(waitForPicker());
  EXPECT_FALSE(indicator.isVisible());
  QPushButton* again = pickerButton(QStringLiteral("Speak again"));
  ASSERT_TRUE(again);
  again->click();
  EXPECT_TRUE(waitForQt(listening, 10s)) << "\"Speak again\" never opened the microphone";
  play(speech);
  ASSERT_TRUE(waitForQt([&] { return uploads() == 2; }, 20s)) << "silence never ended the second recording";
  {
    std::lock_guard lock(uploadLock_);
    // 16 kHz mono 16-bit: the 1.3 s of speech alone is over 40 000 bytes.
    for (std::size_t bytes : uploadBytes_) EXPECT_GT(bytes, 32000u) << "a recording is shorter than the speech";
  }

  ASSERT_TRUE(waitForQt([&] { return shell.windowPicker().window() && shell.windowPicker().window()->isVisible() &&
                                     shell.traceOverlay().titleLabel()->text().contains("merge conflicts"); },
                        20s))
      << "no picker for the second query";
  QPushButton* bring = pickerButton(QStringLiteral("Bring to front"));
  ASSERT_TRUE(bring);
  bring->click();
  expectMatchingWindowActive();
  EXPECT_FALSE(indicator.isVisible());
  EXPECT_TRUE(alerts_->shown.empty());
}

TEST_F(ShellSearchEndToEnd, SpokenQueryFromTheMenuRowEndsOnSilenceAndSearchesWhatTheSystemRecogniserHeard) {
  const fs::path speech = speak("Show me the window with the weather forecast.");
  AppShell& shell = launch([](Configuration& c) { c.speechToText.backend = SpeechBackend::appleSpeechAnalyzer; });
  SttIndicator& indicator = *shell.dictationIndicator();
  QLabel* title = shell.traceOverlay().titleLabel();
  const auto query = [&] {
    const QString text = title->text();
    const qsizetype open = text.indexOf(QChar(0x201C));
    const qsizetype close = text.lastIndexOf(QChar(0x201D));
    return open >= 0 && close > open ? text.mid(open + 1, close - open - 1).trimmed() : QString();
  };
  // Tap-to-toggle with silence detection: no key ends the recording.
  const auto askByVoice = [&] {
    shell.coordinator()->send(AppStateMachine::MenuOpened{});
    QAction* row = test::findMenuRow(shell.menuBar()->menu(), QStringLiteral("Search Windows by Voice…"));
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->isEnabled());
    row->trigger();
    ASSERT_TRUE(waitForQt([&] { return indicator.isVisible() && indicator.title().startsWith("Listening"); }, 10s))
        << "the microphone never went live: " << indicator.title().toStdString();
    play(speech);
  };

  // The built-in recogniser knows English only: under a German locale the
  // query is nothing, so nothing is searched and the shell is ready again.
  {
    EnvironmentVariable locale("LC_ALL", "de_DE.UTF-8");
    askByVoice();
    ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }, 30s)) << "the failed query never ended";
    EXPECT_TRUE(query().isEmpty()) << title->text().toStdString();
    EXPECT_FALSE(indicator.isVisible());
  }

  // Under Debian's default C locale its words become the query.
  EnvironmentVariable locale("LC_ALL", "C.UTF-8");
  askByVoice();
  ASSERT_TRUE(waitForQt([&] { return !query().isEmpty(); }, 30s))
      << "no search ran; the trace reads \"" << title->text().toStdString() << "\"";
  EXPECT_TRUE(query().contains(QStringLiteral("weather forecast"), Qt::CaseInsensitive)) << query().toStdString();
  EXPECT_FALSE(indicator.isVisible() && indicator.title().startsWith("Listening")) << "still recording";
  if (shell.windowPicker().window()) shell.windowPicker().window()->reject();
  EXPECT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }, 10s));
  EXPECT_TRUE(alerts_->shown.empty());
}

// A spoken layout command with the agent off: the clip is recorded from the
// microphone, the endpoint answers what the built-in recogniser wrote for it
// when dictating into a terminal ("snap" heard as "tap"), and the focused
// terminal takes the left half of its screen through the window manager; no
// text is typed and no model or agent is asked (this shell has no agent).
TEST_F(ShellSearchEndToEnd, ASpokenSnapWithTheAgentOffMovesTheFocusedTerminalToTheLeftHalf) {
  serveTranscripts({"Command: tap window to left half"});
  const fs::path speech = speak("Command, snap window to left half.");
  auto terminal = test::XtermWindow::start(x(), test::qtTestDisplay()->name(),
                                           {.title = "voice snap", .lines = {"snap me"}, .x = 300, .y = 200,
                                            .columns = 30, .rows = 4});
  ASSERT_TRUE(terminal) << terminal.error();
  XSetInputFocus(x(), (*terminal)->window(), RevertToParent, CurrentTime);
  XSync(x(), False);
  ASSERT_TRUE(waitForQt([&] { return activeWindow() == static_cast<long>((*terminal)->window()); }, 5s));
  AppShell& shell = launch([this](Configuration& c) {
    c.agent.enabled = false;
    c.speechToText.enabled = true;
    c.speechToText.hyperMode = false;
    c.speechToText.backend = SpeechBackend::localAPI;
    c.speechToText.api.baseURL = http_.url("/v1");
    c.speechToText.api.model = "test-model";
  });
  ASSERT_TRUE(waitForQt([&] { return shell.coordinator()->featureHost().isRunning(FeatureID::speechToText); }, 10s));
  SttIndicator& indicator = *shell.dictationIndicator();

  const auto clientRect = [&] {
    Window child = 0;
    int left = 0, top = 0;
    XWindowAttributes attributes{};
    XGetWindowAttributes(x(), (*terminal)->window(), &attributes);
    XTranslateCoordinates(x(), (*terminal)->window(), DefaultRootWindow(x()), 0, 0, &left, &top, &child);
    return Rect{double(left), double(top), double(attributes.width), double(attributes.height)};
  };
  const Rect before = clientRect();
  const double screenWidth = DisplayWidth(x(), DefaultScreen(x()));
  const double screenHeight = DisplayHeight(x(), DefaultScreen(x()));

  modifiers({XK_Control_L, XK_Alt_L}, true);
  ASSERT_TRUE(waitForQt([&] { return indicator.isVisible() && indicator.title().startsWith("Listening"); }, 10s))
      << "the microphone never went live: " << indicator.title().toStdString();
  play(speech);
  modifiers({XK_Alt_L, XK_Control_L}, false);
  ASSERT_TRUE(waitForQt([&] { return uploads() == 1; }, 20s)) << "nothing reached the endpoint";

  // The left half, less what the frame and the terminal's character cells take.
  const auto onTheLeftHalf = [&] {
    const Rect now = clientRect();
    return now.origin.x < 40 && now.size.width > screenWidth * 0.4 && now.size.width <= screenWidth * 0.5 &&
           now.size.height > screenHeight * 0.8;
  };
  EXPECT_TRUE(waitForQt(onTheLeftHalf, 10s)) << "the terminal stayed at " << before.origin.x << "," << before.origin.y
                                              << " " << before.size.width << "x" << before.size.height << ", now "
                                              << clientRect().origin.x << "," << clientRect().size.width;
  EXPECT_TRUE(alerts_->shown.empty());
  EXPECT_FALSE(shell.windowSearchBusy()) << "the command was taken for a search";
}

// The microphone unplugged and plugged in again under the running shell: the
// hot key says on screen why nothing records, and dictation records again
// within two seconds of the source's return, with no menu opened or restart.
TEST_F(ShellSearchEndToEnd, ASourceRemovedAndRestoredIsSaidAtTheHotKeyAndDictationComesBackWithin2s) {
  serveTranscripts({"back again"});
  const fs::path speech = speak("Back again.");
  AppShell& shell = launch([this](Configuration& c) {
    c.speechToText.enabled = true;
    c.speechToText.hyperMode = false;
    c.speechToText.backend = SpeechBackend::localAPI;
    c.speechToText.api.baseURL = http_.url("/v1");
    c.speechToText.api.model = "test-model";
  });
  auto running = [&] { return shell.coordinator()->featureHost().isRunning(FeatureID::speechToText); };
  ASSERT_TRUE(waitForQt(running, 10s));
  SttIndicator& indicator = *shell.dictationIndicator();
  const QString noInput = QStringLiteral("No microphone: the sound server has no input");

  // Every source goes: the microphone and the speakers' monitor.
  ASSERT_TRUE(pulse_->pactl({"unload-module", "module-null-sink"}));
  // The watch's word about it comes first; the hot key's own notice after.
  ASSERT_TRUE(waitForQt([&] { return indicator.isVisible() && indicator.title().startsWith(noInput); }, 5s))
      << "the source's going was not told: " << indicator.title().toStdString();
  EXPECT_TRUE(running()) << "dictation stopped with the source, so the hot key can say nothing";
  modifiers({XK_Control_L, XK_Alt_L}, true);
  EXPECT_TRUE(waitForQt([&] { return indicator.isVisible() && indicator.title() == noInput; }, 5s))
      << "the hot key showed \"" << indicator.title().toStdString() << "\"";
  modifiers({XK_Alt_L, XK_Control_L}, false);
  EXPECT_EQ(uploads(), 0);

  // It comes back.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"load-module", "module-null-sink", "sink_name=mic"},
        std::vector<std::string>{"load-module", "module-null-sink", "sink_name=speakers"},
        std::vector<std::string>{"set-default-sink", "speakers"},
        std::vector<std::string>{"set-default-source", "mic.monitor"}}) {
    ASSERT_TRUE(pulse_->pactl(command)) << command.front();
  }
  const auto back = std::chrono::steady_clock::now();
  // The user speaks as the keys go down. (A null sink's monitor, unlike a
  // microphone, sends nothing while nothing plays into it.)
  modifiers({XK_Control_L, XK_Alt_L}, true);
  auto player = test::ChildProcess::start({"paplay", "--device=mic", "--latency-msec=100", speech.string()},
                                          {{"PULSE_SERVER", pulse_->address()}});
  ASSERT_TRUE(player) << player.error();
  // Recording: the microphone opening, or already live.
  EXPECT_TRUE(waitForQt([&] {
    return indicator.isVisible() &&
           (indicator.title().startsWith("Starting microphone") || indicator.title().startsWith("Listening"));
  }, 2s)) << "no recording within 2 s of the source's return: " << indicator.title().toStdString();
  EXPECT_LT(std::chrono::steady_clock::now() - back, 2s);
  ASSERT_TRUE(waitForQt([&] { return player->waitForExit(0ms).has_value(); }, 30s)) << "paplay never ended";
  modifiers({XK_Alt_L, XK_Control_L}, false);
  ASSERT_TRUE(waitForQt([&] { return uploads() == 1; }, 20s)) << "the recording after the return reached no engine";
  {
    // 16 kHz mono 16-bit: the 0.8 s of speech alone is over 25 000 bytes.
    std::lock_guard lock(uploadLock_);
    EXPECT_GT(uploadBytes_.front(), 20000u) << "the recording holds less than the speech";
  }
  EXPECT_TRUE(running());
  // The paste that follows waits up to a second for an application to ask
  // for the text, through this thread's clipboard: it ends before the shell.
  EXPECT_TRUE(waitForQt([&] { return !indicator.isVisible(); }, 10s));
  waitForQt([] { return false; }, 1500ms);
}

}  // namespace
}  // namespace orvane
