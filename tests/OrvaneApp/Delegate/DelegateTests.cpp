// The application delegate in this process: the launch sequence around
// recording fakes, the welcome, the reset, and the tray menu's rows against
// the real menu, coordinator and file store.
#include <gtest/gtest.h>

#include <chrono>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "OrvaneApp/AppShell.h"
#include "OrvaneApp/LiveWindowEngine.h"
#include "OrvaneApp/Menu/LoginItem.h"
#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneApp/Overlays/ScreenInventoryOverlay.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanel.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanelViews.h"
#include "OrvaneApp/Settings/GesturesSettingsView.h"
#include "OrvaneApp/Settings/SettingsView.h"
#include "OrvaneKit/Features/AgentControlling.h"
#include "OrvaneKit/STT/SoundSourceWatching.h"
#include "OrvaneKit/Support/BuildInfo.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeCredentialStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Permissions as the test sets them; every read is recorded.
class RecordingPermissions final : public PermissionChecking {
 public:
  // The reference is to the fixture's own log, so permission reads land between the "engine" and
  // "welcome" entries and a test can check their order. The vector must outlive this object.
  explicit RecordingPermissions(std::vector<std::string>& log) : log_(log) {}
  PermissionStatus current() const override {
    // The entry speaks for accessibility alone; the microphone and screen recording flags change
    // the returned status but not this text.
    log_.push_back(std::string("permissions ") + (accessibility ? "granted" : "missing"));
    std::set<Permission> granted;
    if (accessibility) granted.insert(Permission::accessibility);
    // Screen recording counts only together with accessibility: with screenRecording true and
    // accessibility false, neither is in the set. The microphone stands on its own.
    if (accessibility && screenRecording) granted.insert(Permission::screenRecording);
    if (microphone) granted.insert(Permission::microphone);
    return PermissionStatus(granted);
  }
  bool requestAccessibility() override { return accessibility; }
  // Answers from the flag without asking anyone. A request for the microphone or screen recording
  // returns false even when its flag is set; those two show through current() alone.
  bool request(Permission permission, std::stop_token) override {
    return permission == Permission::accessibility && accessibility;
  }
  bool accessibility = false;
  bool screenRecording = false;
  bool microphone = false;

 private:
  std::vector<std::string>& log_;
};

// A sound source watch the test speaks for.
class FakeSoundSources final : public SoundSourceWatching {
 public:
  // Keeps the handler for tell, which calls it directly on the caller's thread. After stop there
  // is none, and a later tell does nothing.
  void start(Handler handler) override { handler_ = std::move(handler); }
  void stop() override { handler_ = nullptr; }
  void tell(const SoundSources& sources) {
    // Calling an empty std::function throws, so a tell before start or after stop has to be caught
    // here.
    if (handler_) handler_(sources);
  }

 private:
  Handler handler_;
};

// A feature runtime that starts and stops.
class IdleRuntime final : public FeatureRuntime {
 public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
};

// Answers each alert with 0 at once, so no test waits on a dialog. Both vectors grow together:
// shown[i] and informative[i] belong to the same alert.
class NoAlerts final : public AlertPresenting {
 public:
  int present(const Alert& alert) override {
    shown.push_back(alert.messageText);
    informative.push_back(alert.informativeText);
    return 0;
  }
  std::vector<std::string> shown;
  std::vector<std::string> informative;
};

// Describes dictation as a built feature, enough for its rows and for the welcome's extra
// paragraph. The runtime it makes is a null pointer; a test that needs dictation to run puts its
// own makeRuntime in place.
FeatureDescriptor speechDescriptor() {
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::speechToText;
  descriptor.requiredPermissions = {Permission::microphone};
  descriptor.isEnabled = [](const Configuration& c) { return c.speechToText.enabled; };
  descriptor.makeRuntime = [](const Configuration&) { return std::shared_ptr<FeatureRuntime>(); };
  return descriptor;
}

nlohmann::json readJSON(const fs::path& file) {
  std::ifstream in(file);
  // Exceptions are turned off: a missing or malformed file gives a discarded value instead of
  // ending the test with a throw.
  return nlohmann::json::parse(in, nullptr, false);
}

// The JSON paths where two documents differ.
std::vector<std::string> changedPaths(const nlohmann::json& before, const nlohmann::json& after) {
  std::vector<std::string> paths;
  // diff gives a JSON Patch, one operation per difference, each with its path. Turning
  // {"moveEnabled": true} into {"moveEnabled": false} gives ["/moveEnabled"]; a change inside an
  // array gives a path below that array.
  for (const auto& change : nlohmann::json::diff(before, after)) paths.push_back(change["path"].get<std::string>());
  return paths;
}

// Finds the first row whose text starts with the title, since many rows end in a part that varies:
// "Resize  (" finds "Resize  (Super + Ctrl)" but not "Resize Chord". Submenus are not searched,
// and null means no such row.
QAction* findRow(QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions()) {
    if (action->text() == title || action->text().startsWith(title)) return action;
  }
  return nullptr;
}

// With ORVANE_TEST_SCREENSHOT_DIR set, the whole test screen goes to a PNG there.
void saveScreenshot(const char* name) {
  const char* folder = std::getenv("ORVANE_TEST_SCREENSHOT_DIR");
  if (!folder) return;
  // Lets pending paints through first, so the picture shows the windows as they now stand.
  QApplication::processEvents();
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/" + name);
}

// Gives each test its own folder, config home, settings file and fakes. Several launches in one
// test share all of these except the permissions, which is how a later launch meets what an
// earlier one saved.
class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    char pattern[] = "/tmp/orvane-delegate-XXXXXX";
    // mkdtemp writes the final name into the array it is given, so the pattern must be a writable
    // array and not a string literal.
    root_ = mkdtemp(pattern);
    // An unset variable is kept as nullopt, apart from an empty one, so TearDown can unset it
    // again instead of leaving it set to nothing.
    previousConfigHome_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                                         : std::nullopt;
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    credentials_ = std::make_shared<test::FakeCredentialStore>();
  }
  void TearDown() override {
    // The shell goes first, while its folder, the environment and the fakes its services point to
    // are still there.
    shell_.reset();
    if (previousConfigHome_) {
      setenv("XDG_CONFIG_HOME", previousConfigHome_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    // With an error code remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The same path is given to the store in services() and lies below the XDG_CONFIG_HOME set in
  // SetUp, so both ways of finding the file agree.
  fs::path configFile() const { return root_ / "config" / "orvane" / "config.json"; }
  fs::path settingsFile() const { return root_ / "settings.ini"; }

  // Builds the services around the fixture's fakes. The lambdas read the fixture's members when
  // they are called, not now, so a test may change keymap_, environment_ or revealSucceeds_ after
  // the launch. They hold this, so the shell must not outlive the fixture.
  AppShellServices services() {
    AppShellServices s;
    auto permissions = std::make_shared<RecordingPermissions>(log_);
    permissions->accessibility = true;
    // Each call makes a new permissions object, and permissions_ follows the latest one. Flags set
    // on an earlier object are lost at the next launch.
    permissions_ = permissions;
    s.permissions = permissions;
    s.store = std::make_shared<FileConfigurationStore>(credentials_, configFile());
    const QString settings = QString::fromStdString(settingsFile().string());
    // Each call opens a new QSettings over the same ini file, so the onboarding flag carries over
    // from one launch to the next.
    s.userDefaults = [settings] { return std::make_unique<QSettings>(settings, QSettings::IniFormat); };
    // The fake welcome is dismissed at once unless the test holds it open.
    s.presentWelcome = [this](const std::string& text, std::function<void()> dismissed) -> QWidget* {
      log_.push_back("welcome");
      welcomeTexts_.push_back(text);
      // Runs before any dismissal, so the hook sees the state at the moment the welcome appears.
      if (onWelcome_) onWelcome_();
      if (holdWelcomeOpen_) {
        // The callback is kept until the test calls it. If the test never does, the welcome does
        // not count as seen.
        dismissWelcome_ = std::move(dismissed);
      } else {
        dismissed();
      }
      return nullptr;
    };
    s.keymapModifiers = [this] { return keymap_; };
    s.revealFile = [this](const fs::path& file) {
      revealed_.push_back(file);
      return revealSucceeds_;
    };
    // Wraps the real engine factory to note when it is asked for; the engine itself is the live
    // one.
    s.makeEngine = [this](const Configuration& configuration) {
      log_.push_back("engine");
      return makeLiveWindowEngine(configuration);
    };
    s.alerts = alerts_;
    s.soundSources = soundSources_;
    s.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = environment_.find(std::string(name));
      // Answers from the test's map alone: a variable set in the process's real environment is not
      // seen, and an unknown name gives nullopt.
      return it == environment_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    return s;
  }

  // Launches a new shell over whatever the test folder now holds. Called again, it stands for
  // quitting and starting the application anew: config file, settings and credentials stay,
  // permissions start fresh.
  AppShell& launch(std::vector<FeatureDescriptor> descriptors = {}) {
    // The earlier shell must be gone before the next is built, so that two never run over the same
    // files.
    shell_.reset();
    AppShellServices shellServices = services();
    // Set between services() and the launch event: services() has just made a new permissions
    // object, and the launch's own read must already find the flag.
    if (grantScreenRecording_) permissions_->screenRecording = true;
    shell_ = std::make_unique<AppShell>(
        noInferenceTransport(), TranscriberFactory{},
        [descriptors](const AppFeatureContext&) { return descriptors; }, std::move(shellServices));
    shell_->applicationDidFinishLaunching();
    return *shell_;
  }

  // Opens its own QSettings instead of asking the shell, so it works after the shell is gone. A
  // missing file or key counts as not onboarded.
  bool onboarded() const {
    QSettings settings(QString::fromStdString(settingsFile().string()), QSettings::IniFormat);
    return settings.value(QStringLiteral("com.brevik.orvane.hasOnboarded"), false).toBool();
  }

  fs::path root_;
  std::optional<std::string> previousConfigHome_;
  std::shared_ptr<test::FakeCredentialStore> credentials_;
  std::shared_ptr<RecordingPermissions> permissions_;
  // Made once per test, not once per launch, so the alerts of all launches in a test add up here.
  std::shared_ptr<NoAlerts> alerts_ = std::make_shared<NoAlerts>();
  std::vector<std::string> log_;
  std::vector<std::string> welcomeTexts_;
  std::function<void()> onWelcome_;
  bool holdWelcomeOpen_ = false;
  std::function<void()> dismissWelcome_;
  std::optional<Modifier> keymap_;
  std::vector<fs::path> revealed_;
  bool revealSucceeds_ = true;
  std::map<std::string, std::string> environment_;
  bool grantScreenRecording_ = false;
  std::shared_ptr<FakeSoundSources> soundSources_ = std::make_shared<FakeSoundSources>();
  // Declared last and so destroyed first, before the members that its services refer to.
  std::unique_ptr<AppShell> shell_;
};

// Dictation follows the sound server's sources as the watch tells them: off
// while there is no input, on again as soon as one is back, with no menu to
// open or tick to wait for.
TEST_F(DelegateTest, DictationStopsAndStartsWithTheSoundSources) {
  // The setting has to be on disk before the launch reads it, and in a fresh test folder the
  // config folder does not exist yet.
  fs::create_directories(configFile().parent_path());
  std::ofstream(configFile()) << R"({"speechToText": {"enabled": true}})";
  FeatureDescriptor speech = speechDescriptor();
  // The default descriptor makes a null runtime; this one gives the feature host something it can
  // report as running.
  speech.makeRuntime = [](const Configuration&) { return std::make_shared<IdleRuntime>(); };
  launch({speech});
  // launch() makes a new permissions object without the microphone, so it can be granted only
  // afterwards, and the coordinator has to be told to read again.
  permissions_->microphone = true;
  shell_->coordinator()->refreshPermissions();
  auto running = [&] { return shell_->coordinator()->featureHost().isRunning(FeatureID::speechToText); };
  ASSERT_TRUE(running());
  soundSources_->tell({true, 1});  // the watch's first word: what launch read

  // The flag changes before the tell, here and below: tell calls the handler at once, and a
  // permission read that follows must already get the new answer. The values told are {true, 1}
  // with an input, {true, 0} with none, and {false, 0} without a sound server.
  permissions_->microphone = false;
  soundSources_->tell({true, 0});
  EXPECT_TRUE(test::waitForQt([&] { return !running(); }, 2s)) << "dictation kept running without an input";

  const auto back = std::chrono::steady_clock::now();
  permissions_->microphone = true;
  soundSources_->tell({true, 1});
  EXPECT_TRUE(test::waitForQt(running, 2s)) << "dictation did not come back with its input";
  EXPECT_LT(std::chrono::steady_clock::now() - back, 2s);

  permissions_->microphone = false;
  soundSources_->tell({false, 0});
  EXPECT_TRUE(test::waitForQt([&] { return !running(); }, 2s)) << "dictation kept running without a sound server";
}

TEST_F(DelegateTest, LaunchStartsEverythingBeforeTheWelcomeAndSendsTheStateReadAtLaunch) {
  // A save interrupted by a crash left its temporary file behind.
  fs::create_directories(configFile().parent_path());
  const fs::path stray = configFile().parent_path() / ".config.json.6F1C2A4E-1111-4222-8333-444455556666.tmp";
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before the launch looks at the folder.
  std::ofstream(stray) << "{";

  test::LogCapture capture;
  // What runs by the time the welcome shows.
  bool engineRunningAtWelcome = false;
  bool menuRenderedAtWelcome = false;
  // The hook runs inside applicationDidFinishLaunching and looks through shell_, so shell_ must be
  // assigned before the launch event; it is also why construction and launch are two steps.
  onWelcome_ = [this, &engineRunningAtWelcome, &menuRenderedAtWelcome] {
    engineRunningAtWelcome = shell_->coordinator() && shell_->coordinator()->isEngineRunning();
    QAction* about = findRow(shell_->menuBar()->menu(), QStringLiteral("About "));
    menuRenderedAtWelcome = about && !about->text().isEmpty();
  };
  holdWelcomeOpen_ = true;
  services();  // fresh fakes
  AppShellServices s = services();
  // Built by hand and not through launch(), to leave a gap between the constructor and the launch
  // event where the log can be cleared.
  shell_ = std::make_unique<AppShell>(noInferenceTransport(), TranscriberFactory{},
                                      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; }, s);
  // Drops whatever the constructor read, so that the first "permissions granted" below belongs to
  // the launch event.
  log_.clear();
  shell_->applicationDidFinishLaunching();

  EXPECT_FALSE(fs::exists(stray)) << "the launch removes the interrupted save's file";
  // The read for the launch event, the engine it allowed, then the welcome.
  auto launchRead = std::find(log_.begin(), log_.end(), "permissions granted");
  ASSERT_NE(launchRead, log_.end());
  auto engine = std::find(launchRead, log_.end(), "engine");
  ASSERT_NE(engine, log_.end()) << "no engine after the launch read";
  EXPECT_NE(std::find(engine, log_.end(), "welcome"), log_.end()) << "no welcome after the engine";
  EXPECT_TRUE(engineRunningAtWelcome);
  EXPECT_TRUE(menuRenderedAtWelcome);
  ASSERT_TRUE(shell_->coordinator());
  EXPECT_TRUE(shell_->coordinator()->isEngineRunning());
  EXPECT_FALSE(shell_->coordinator()->isPolling());

  const auto lines = capture.messages("app");
  ASSERT_FALSE(lines.empty());
  // This has to be the last "app" message, so a further one logged later in the launch would fail
  // the test.
  EXPECT_EQ(lines.back(), std::string("launched (version ") + buildinfo::version + ")");
  // Seen only once the user closed it.
  EXPECT_FALSE(onboarded());
  // Stops the test here if no callback was kept; calling an empty function would throw.
  ASSERT_TRUE(dismissWelcome_);
  dismissWelcome_();
  EXPECT_TRUE(onboarded());

  // The menu was rendered by the launch event.
  QAction* about = findRow(shell_->menuBar()->menu(), QStringLiteral("About "));
  ASSERT_TRUE(about);
  EXPECT_EQ(about->text().toStdString(), std::string("About Orvane  —  ") + buildinfo::version);
}

TEST_F(DelegateTest, TheLaunchReconcilesTheModelSelection) {
  // A speech endpoint chosen but never configured: the launch's policy falls
  // back to a usable engine.
  Configuration configured = Configuration::defaultValue();
  configured.speechToText.backend = SpeechBackend::localAPI;
  // A second store over the same file and credentials writes the config before the shell exists.
  // If this save failed, the launch would meet defaults and the test would prove nothing.
  ASSERT_TRUE(FileConfigurationStore(credentials_, configFile()).save(configured));
  test::LogCapture capture;
  launch({speechDescriptor()});
  // The reconciliation is waited for with events running, as it need not be finished when launch()
  // returns. The count must be exactly one.
  EXPECT_TRUE(test::waitForQt([&] { return capture.count("model selection reconciled: launch") == 1; }, 15s));
  EXPECT_NE(shell_->coordinator()->currentConfiguration().speechToText.backend, SpeechBackend::localAPI);
}

TEST_F(DelegateTest, TheWelcomeShowsOnceAndNamesTheAIFeaturesOnlyWhenBuilt) {
  // No descriptors here, which stands for a build without AI features; the launch with
  // speechDescriptor below has one and gets the extra paragraph.
  launch();
  ASSERT_EQ(welcomeTexts_.size(), 1u);
  EXPECT_EQ(welcomeTexts_[0].find("Optional AI features"), std::string::npos);
  EXPECT_TRUE(onboarded());
  launch();
  EXPECT_EQ(welcomeTexts_.size(), 1u) << "the second launch showed the welcome again";

  // The onboarding flag lives in this file, so removing it makes the next launch a first one
  // again.
  fs::remove(settingsFile());
  launch({speechDescriptor()});
  ASSERT_EQ(welcomeTexts_.size(), 2u);
  EXPECT_NE(welcomeTexts_[1].find("\n\nOptional AI features (dictation, window search, an experimental agent) are off "
                                  "by default — enable them under “Speech to Text” in the tray icon."),
            std::string::npos);

  // A welcome closed by quitting, not by the user, shows again.
  fs::remove(settingsFile());
  holdWelcomeOpen_ = true;
  launch();
  // Destroys the shell while the welcome is still open; its dismissal callback is never called, so
  // the flag stays unset.
  shell_.reset();
  EXPECT_FALSE(onboarded());
  holdWelcomeOpen_ = false;
  launch();
  // Four from five launches: the first, the one with dictation, the one held open and the last.
  // The second launch added none.
  EXPECT_EQ(welcomeTexts_.size(), 4u);
  EXPECT_TRUE(onboarded());
}

TEST_F(DelegateTest, WithoutAHyperKeyTheDefaultResizeChordIsSuperCtrlAndAChosenHyperChordIsMarked) {
  // Holds neither command nor leftCommand, the modifier the texts below call Hyper. The left
  // variants are listed beside the general ones.
  keymap_ = Modifier::fn | Modifier::option | Modifier::leftOption | Modifier::control | Modifier::leftControl |
            Modifier::shift | Modifier::leftShift;
  // Opens the Gestures pane and returns the note beside the resize chord, or "" when there is none
  // to see. The window is closed again, so each call starts by showing the pane anew.
  const auto resizeNote = [&] {
    shell_->settings()->show(SettingsPane::gestures);
    auto* gestures =
        dynamic_cast<GesturesSettingsView*>(shell_->settings()->view()->paneView(SettingsPane::gestures));
    EXPECT_TRUE(gestures);
    QLabel* note = gestures ? gestures->resizeChordNote() : nullptr;
    // isVisibleTo asks whether the label itself is hidden within the pane, whatever the state of
    // the windows around it; a note that is hidden but still has text counts as "".
    const std::string text = note && note->isVisibleTo(gestures) ? note->text().toStdString() : "";
    shell_->settings()->window()->close();
    return text;
  };

  // The default: a chord the keyboard has, so nothing to mark.
  launch();
  EXPECT_EQ(shell_->coordinator()->currentConfiguration().resizeChord, Configuration::pcResizeChord);
  ASSERT_EQ(welcomeTexts_.size(), 1u);
  // The bullet and its full stop are part of the match, so a chord with a note after it would not
  // pass as this line.
  EXPECT_NE(welcomeTexts_[0].find("• Super + Ctrl — resize it."), std::string::npos) << welcomeTexts_[0];
  EXPECT_EQ(welcomeTexts_[0].find("no Hyper key"), std::string::npos) << welcomeTexts_[0];
  QAction* resize = findRow(shell_->menuBar()->menu(), QStringLiteral("Resize  ("));
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->text().toStdString(), "Resize  (Super + Ctrl)");
  EXPECT_EQ(resizeNote(), "");

  // A Hyper chord the user chose is kept, and marked wherever it shows.
  shell_.reset();
  // Without this the second launch would count as onboarded and show no welcome, and the note in
  // its text could not be checked.
  fs::remove(settingsFile());
  Configuration chosen;
  chosen.resizeChord = Chord(Modifier::command | Modifier::shift);
  ASSERT_TRUE(FileConfigurationStore(credentials_, configFile()).save(chosen));
  launch();
  EXPECT_EQ(shell_->coordinator()->currentConfiguration().resizeChord, chosen.resizeChord);
  const std::string note = "this keyboard has no Hyper key — choose a chord in Settings → Gestures";
  ASSERT_EQ(welcomeTexts_.size(), 2u);
  EXPECT_NE(welcomeTexts_[1].find("• Shift + Hyper — resize it (" + note + ")."), std::string::npos) << welcomeTexts_[1];
  resize = findRow(shell_->menuBar()->menu(), QStringLiteral("Resize  ("));
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->text().toStdString(), "Resize  (Shift + Hyper \u26A0)");
  EXPECT_EQ(resize->toolTip().toStdString(), "Shift + Hyper: " + note);
  EXPECT_EQ(resizeNote(), "\u26A0 This keyboard has no Hyper key: choose other keys for this chord.");
  // The keymap is read again when the menu opens: a Hyper key mapped since
  // clears the note.
  keymap_ = keymap_->unionWith(Modifier::command | Modifier::leftCommand);
  // Called directly, as opening the menu would call it. The same QAction is checked afterwards:
  // the refresh rewrites the row's text and keeps the row.
  shell_->menuBar()->onMenuWillOpen();
  EXPECT_EQ(resize->text().toStdString(), "Resize  (Shift + Hyper)");
}

// The welcome as a new user meets it: the live alert on the openbox display
// over a terminal-sized window. While it is open, Super+Alt drags the window;
// then Return closes it and it counts as seen.
TEST_F(DelegateTest, AChordMovesAWindowWhileTheLiveWelcomeIsOpen) {
  // A connection of the test's own, apart from Qt's, for sending pointer and key input and reading
  // the window's place.
  auto display = test::qtTestDisplay()->connect();
  ASSERT_TRUE(display);
  Display* dpy = display.get();
  // Clear of the welcome, which openbox centres on the screen.
  auto created = test::TestWindow::create(dpy, {.geometry = {40, 60, 320, 200}, .title = "terminal"});
  ASSERT_TRUE(created) << created.error();
  std::unique_ptr<test::TestWindow> window = std::move(*created);

  AppShellServices s = services();
  s.presentWelcome = nullptr;  // the live message box
  s.keymapModifiers = nullptr;  // Xvfb's keymap, which has no Hyper key
  shell_ = std::make_unique<AppShell>(noInferenceTransport(), TranscriberFactory{},
                                      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; }, s);
  // A modal welcome would hold the launch inside its own event loop: it is
  // noted and closed, so the test fails instead of waiting for ever.
  bool sawModal = false;
  QTimer modalWatch;
  // A modal dialog's own event loop still runs timers, so this one fires even while the launch is
  // held inside it. It has to start before the launch event and is stopped right after.
  QObject::connect(&modalWatch, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      sawModal = true;
      modal->close();
    }
  });
  modalWatch.start(50);
  shell_->applicationDidFinishLaunching();
  modalWatch.stop();
  EXPECT_FALSE(sawModal) << "the launch waited on a modal window";
  QMessageBox* welcome = nullptr;
  // The box is found by object name among the top-level widgets, since the live welcome hands the
  // test no pointer.
  ASSERT_TRUE(test::waitForQt([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QStringLiteral("WelcomeAlert") && widget->isVisible()) {
        welcome = qobject_cast<QMessageBox*>(widget);
      }
    }
    return welcome != nullptr;
  })) << "no welcome alert";
  EXPECT_EQ(welcome->text(), QStringLiteral("Welcome to Orvane"));
  EXPECT_TRUE(welcome->informativeText().contains(
      QStringLiteral("• Super + Ctrl — resize it.")))
      << welcome->informativeText().toStdString();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_TRUE(shell_->coordinator()->isEngineRunning());
  // Turns null when the box is deleted, while the plain pointer would dangle. Everything after the
  // drag goes through this one.
  QPointer<QMessageBox> watched(welcome);

  // Super+Alt over the window, the pointer walking right until the window
  // follows (the tap may see the chord a moment after the press).
  const Rect before = window->outerFrame();
  Point pointer{before.midX(), before.midY()};
  test::xtest::moveTo(dpy, int(pointer.x), int(pointer.y));
  test::xtest::key(dpy, XK_Super_L, true);
  test::xtest::key(dpy, XK_Alt_L, true);
  double moved = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // At most 30 steps of 4 pixels, from the window's middle to 120 to the right, within five
  // seconds. The walk goes on after the window first moves, so the drag is seen to follow and not
  // merely to start.
  while (std::chrono::steady_clock::now() < deadline && pointer.x < before.midX() + 120) {
    pointer.x += 4;
    test::xtest::moveTo(dpy, int(pointer.x), int(pointer.y));
    // Each step gives the window up to 30 ms to move and ends early once it has left its starting
    // place. Running out of time is no failure; the next step tries again.
    test::waitForQt([&] { return (moved = window->outerFrame().origin.x - before.origin.x) > 0; }, 30ms);
  }
  const double walked = pointer.x - before.midX();
  // Lets the window catch up to within one pixel: after 120 pixels walked, 119 is enough. It gets
  // three seconds if it has moved at all, else half a second. The result is not checked, because
  // the window may have joined the walk late and stay behind.
  test::waitForQt([&] { return window->outerFrame().origin.x - before.origin.x >= walked - 1; }, moved > 0 ? 3s : 500ms);
  moved = window->outerFrame().origin.x - before.origin.x;
  saveScreenshot("welcome-open-window-moved.png");
  // No ASSERT stands between the key presses and these releases: one that failed would leave the
  // test with Super and Alt still held down on the display.
  test::xtest::key(dpy, XK_Alt_L, false);
  test::xtest::key(dpy, XK_Super_L, false);
  EXPECT_GT(moved, 0) << "the window did not follow the chord";
  EXPECT_TRUE(watched && watched->isVisible()) << "the welcome closed during the drag";
  EXPECT_FALSE(onboarded());

  // Return on the alert closes it, and it counts as seen.
  ASSERT_TRUE(watched);
  // The key press goes to whichever window has the focus, so the alert must be active before
  // Return is sent.
  watched->activateWindow();
  ASSERT_TRUE(test::waitForQt([&] { return watched && watched->isActiveWindow(); }));
  test::xtest::key(dpy, XK_Return, true);
  test::xtest::key(dpy, XK_Return, false);
  // Waits for the box to be deleted, not just hidden.
  EXPECT_TRUE(test::waitForQt([&] { return watched.isNull(); }));
  EXPECT_TRUE(onboarded());
}

TEST_F(DelegateTest, ResetOnlyForTheExactValueOne) {
  launch();
  Configuration changed = Configuration::defaultValue();
  changed.moveEnabled = false;
  // The two changes land in different places: moveEnabled in the config file, the API key in the
  // credential store. The reset has to reach both.
  changed.speechToText.api.apiKey = "sk-test";
  ASSERT_TRUE(shell_->store().save(changed));
  ASSERT_TRUE(credentials_->items.contains("speechToText"));
  shell_.reset();

  // The variable is set between launches, since it takes effect at a launch.
  environment_["ORVANE_RESET"] = "true";
  launch();
  EXPECT_FALSE(shell_->coordinator()->currentConfiguration().moveEnabled) << "\"true\" reset something";
  // Still one: the flag survived, so this launch showed no welcome.
  EXPECT_EQ(welcomeTexts_.size(), 1u);

  // Started only now, so the one message counted below comes from the third launch.
  test::LogCapture capture;
  environment_["ORVANE_RESET"] = "1";
  launch();
  EXPECT_TRUE(shell_->coordinator()->currentConfiguration().moveEnabled);
  EXPECT_FALSE(credentials_->items.contains("speechToText"));
  EXPECT_EQ(welcomeTexts_.size(), 2u) << "the welcome flag was not removed";
  EXPECT_EQ(capture.count("ORVANE_RESET=1 — wiped persisted config and onboarding flag"), 1u);
}

// A folder named config.json used to end every launch (the watcher read it
// through a stream that threw) and, put in place while running, the running
// application. Now the launch goes on, the tray says settings are not being
// saved, and a notice says why; the same while running.
TEST_F(DelegateTest, AFolderInThePlaceOfTheConfigFileIsToldAtLaunchAndWhileRunning) {
  // Creates config.json itself as a folder, before the store or the watcher first looks at the
  // path.
  fs::create_directories(configFile());
  launch();
  // Looks the row up on each call. A row that is missing and one that is hidden both count as no
  // warning.
  auto notSaved = [&] {
    QAction* row = findRow(shell_->menuBar()->menu(), QStringLiteral("Settings are not being saved"));
    return row != nullptr && row->isVisible();
  };
  // Runs the event loop in short turns until the condition holds or ten seconds pass, so that file
  // changes and queued work arrive. The condition is asked once more at the end, and that answer
  // is returned.
  auto pumpUntil = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
  };
  // The notice, with its reason (a save tried meanwhile may add its own alert).
  auto notice = [&](std::size_t nth) -> std::optional<std::string> {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < alerts_->shown.size(); ++i) {
      // nth counts from 0 and counts only alerts with this title, as seen++ is reached only after
      // the title matches. With a notice, another alert and a notice shown, nth 1 passes over
      // index 0 and returns the text at index 2.
      if (alerts_->shown[i] == "The settings file cannot be used" && seen++ == nth) return alerts_->informative[i];
    }
    return std::nullopt;
  };
  ASSERT_TRUE(pumpUntil([&] { return notice(0).has_value(); }));
  EXPECT_NE(notice(0)->find(configFile().string() + ": it is a folder, not a file"), std::string::npos) << *notice(0);
  EXPECT_TRUE(notSaved());
  EXPECT_TRUE(shell_->coordinator()->isEngineRunning()) << "the launch went on";

  // Moved away: a file again, read as usual, and the row goes.
  fs::remove_all(configFile());
  // False differs from the default, so the value turning up in the running configuration proves
  // that the new file was read.
  std::ofstream(configFile()) << R"({"moveEnabled": false})";
  ASSERT_TRUE(pumpUntil([&] { return !shell_->coordinator()->currentConfiguration().moveEnabled; }));
  EXPECT_FALSE(notSaved());

  // And a folder put in its place while running.
  fs::remove(configFile());
  fs::create_directories(configFile());
  // Index 1 is the second notice, so the one from the launch cannot satisfy this.
  ASSERT_TRUE(pumpUntil([&] { return notice(1).has_value() && notSaved(); }));
  EXPECT_NE(notice(1)->find("The running settings stay"), std::string::npos) << *notice(1);
  // False came from the file that is now gone. True here would mean that the defaults had replaced
  // the running settings.
  EXPECT_FALSE(shell_->coordinator()->currentConfiguration().moveEnabled);
}

// Each row changes exactly its field of config.json.
TEST_F(DelegateTest, EachRowEditsItsFieldByTheOneRoad) {
  launch({speechDescriptor()});
  MenuBarController& menu = *shell_->menuBar();
  // Writes the running configuration out first. Without a file the first comparison would have
  // nothing to start from, and later ones would show more than the row's own change.
  ASSERT_TRUE(shell_->store().save(shell_->coordinator()->currentConfiguration()));
  QMenu* root = menu.menu();
  // The title must belong to a row with a submenu; the result of findRow is used without a check.
  auto submenu = [&](const QString& title) { return findRow(root, title)->menu(); };

  // One row and the part of the file it may touch. The action is fetched by a function when its
  // turn comes, after the edits of the rows before it, and changed is a prefix of the allowed
  // paths.
  struct Row {
    const char* name;
    std::function<QAction*()> row;
    std::string changed;  // the one setting whose JSON changes
  };
  // The rows run in this order over one configuration, each on top of the last, so a row must pick
  // a value that is not already set. Those reached by index depend on the order of their submenu.
  const std::vector<Row> rows = {
      {"Move", [&] { return findRow(root, QStringLiteral("Move  (")); }, "/moveEnabled"},
      {"Resize", [&] { return findRow(root, QStringLiteral("Resize  (")); }, "/resizeEnabled"},
      {"Move Chord ⌃", [&] { return submenu(QStringLiteral("Move Chord"))->actions()[0]; }, "/moveChord/modifiers"},
      {"Nearest Corner", [&] { return submenu(QStringLiteral("Resize Anchor"))->actions()[1]; }, "/resizeAnchor"},
      {"Snapping Enabled", [&] { return submenu(QStringLiteral("Snapping"))->actions()[0]; }, "/snap/enabled"},
      {"Center zone", [&] { return findRow(submenu(QStringLiteral("Snapping")), QStringLiteral("Center")); },
       "/snap/zones"},
      {"Third", [&] { return submenu(QStringLiteral("Snapping"))->actions().back()->menu()->actions()[1]; },
       "/snap/sideFraction"},
      {"Dictation Enabled", [&] { return submenu(QStringLiteral("Speech to Text"))->actions()[0]; },
       "/speechToText/enabled"},
      {"Whisper", [&] { return findRow(submenu(QStringLiteral("Speech to Text")), QStringLiteral("Whisper")); },
       "/speechToText/backend"},
      {"Compare speech engines",
       [&] { return findRow(submenu(QStringLiteral("Speech to Text")), QStringLiteral("Compare speech engines")); },
       "/speechToText/hyperMode"},
      {"Dictation Hotkey ⇧",
       [&] { return findRow(submenu(QStringLiteral("Speech to Text")), QStringLiteral("Dictation Hotkey"))->menu()->actions()[2]; },
       "/speechToText/hotkey"},
      {"Resize Chord ⌥", [&] { return submenu(QStringLiteral("Resize Chord"))->actions()[1]; }, "/resizeChord"},
      {"Window Search Enabled", [&] { return submenu(QStringLiteral("Window Search"))->actions()[0]; },
       "/windowSearch/enabled"},
      {"VLM via local API",
       [&] { return findRow(submenu(QStringLiteral("Window Search")), QStringLiteral("VLM via local API")); },
       "/windowSearch/describeBackend"},
      {"VLM model",
       [&] { return findRow(submenu(QStringLiteral("Window Search")), QStringLiteral("VLM Model"))->menu()->actions()[2]; },
       "/windowSearch/vlmModel"},
      {"Agent Enabled", [&] { return submenu(QStringLiteral("Agent (experimental)"))->actions()[0]; },
       "/agent/enabled"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const nlohmann::json before = readJSON(configFile());
    QAction* action = row.row();
    // Ends the whole test, so the rows after a missing one are not tried.
    ASSERT_TRUE(action);
    action->setEnabled(true);  // a disabled row is still wired; the test reaches it directly
    action->trigger();
    // A click closes the menu the row sits in; a chord editor hands its chord
    // over then.
    for (QObject* owner : action->associatedObjects()) {
      // trigger() runs the action without closing any menu, so the signal is sent by hand. The
      // cast passes over owners that are not menus.
      if (auto* menu = qobject_cast<QMenu*>(owner)) emit menu->aboutToHide();
    }
    const auto paths = changedPaths(before, readJSON(configFile()));
    // Both halves are needed: an empty list would pass the loop below without a single check.
    EXPECT_FALSE(paths.empty()) << "nothing changed";
    for (const auto& path : paths) EXPECT_TRUE(path.starts_with(row.changed)) << path;
  }
}

TEST_F(DelegateTest, ARowClickedThroughTheTray) {
  auto display = test::qtTestDisplay()->connect();
  ASSERT_TRUE(display);
  const Atom selection = XInternAtom(display.get(), "_NET_SYSTEM_TRAY_S0", False);
  // Waits until no other tray owns the selection for screen 0, so that the one started next can
  // take it.
  ASSERT_TRUE(test::waitUntil(display.get(), 10s, [&] { return XGetSelectionOwner(display.get(), selection) == 0; }));
  // The kernel kills the tray if this process dies, so a crashed test leaves no tray behind
  // holding the selection.
  auto trayer = test::ChildProcess::start({"setpriv", "--pdeathsig", "KILL", "trayer", "--edge", "top", "--align",
                                           "right", "--widthtype", "request", "--height", "24"});
  ASSERT_TRUE(trayer) << trayer.error();
  // The tray must be there before the launch, so that the icon finds a place to dock.
  ASSERT_TRUE(test::waitForQt([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  launch();
  ASSERT_TRUE(shell_->store().save(shell_->coordinator()->currentConfiguration()));
  QMenu* menu = shell_->menuBar()->menu();

  const QRect icon = test::settledTrayIcon();
  ASSERT_TRUE(icon.isValid()) << "the icon was not embedded";
  int opened = 0;
  auto previous = shell_->menuBar()->onMenuWillOpen;
  // Counts openings and then does the original work, which refreshes the rows. The old handler is
  // captured by value, because the member it came from is being replaced.
  shell_->menuBar()->onMenuWillOpen = [&, previous] {
    ++opened;
    previous();
  };
  // A click may come too early to be taken, so up to five are tried. The loop ends once the menu
  // is visible, as a further click could close it again.
  for (int attempt = 0; attempt < 5 && !menu->isVisible(); ++attempt) {
    test::xtest::moveTo(display.get(), icon.center().x(), icon.center().y());
    test::xtest::click(display.get(), 1);
    test::waitForQt([&] { return menu->isVisible(); }, 2s);
  }
  ASSERT_TRUE(menu->isVisible()) << "the tray click did not open the menu";
  EXPECT_GE(opened, 1);
  const nlohmann::json before = readJSON(configFile());
  QAction* move = findRow(menu, QStringLiteral("Move  ("));
  const QPoint row = menu->mapToGlobal(menu->actionGeometry(move).center());
  test::xtest::moveTo(display.get(), row.x(), row.y());
  // Waits for the pointer to highlight the row before clicking. The outcome is not checked here; a
  // miss shows in the configuration below.
  test::waitForQt([&] { return menu->activeAction() == move; }, 2s);
  test::xtest::click(display.get(), 1);
  ASSERT_TRUE(test::waitForQt([&] { return !shell_->coordinator()->currentConfiguration().moveEnabled; }));
  // Compared as a whole, so the click must change this one setting and nothing else in the file.
  EXPECT_EQ(changedPaths(before, readJSON(configFile())), std::vector<std::string>{"/moveEnabled"});
  EXPECT_FALSE(move->isChecked()) << "the row shows the accepted value";
}

TEST_F(DelegateTest, RowsThatSendNothing) {
  launch();
  MenuBarController& menu = *shell_->menuBar();
  ASSERT_TRUE(shell_->store().save(shell_->coordinator()->currentConfiguration()));
  const nlohmann::json before = readJSON(configFile());

  // A represented object that is missing or names no case.
  QAction stray(QStringLiteral("stray"));
  // No data at all on this first call; the calls after it carry text that names no case.
  menu.toggleZoneKind(&stray);
  stray.setData(QStringLiteral("diagonal"));
  menu.toggleZoneKind(&stray);
  menu.setSideFraction(&stray);
  menu.setSTTBackend(&stray);
  menu.setDescribeBackend(&stray);
  menu.grantPermissionAction(&stray);
  // A number where the earlier calls had text; this too must leave the file unchanged.
  stray.setData(42);
  menu.setVlmModel(&stray);
  // Empty chord sets.
  menu.onSetMoveChord(Modifier());
  menu.onSetResizeChord(Modifier());
  menu.onSetSTTHotkey(Modifier());
  // The window-search, voice and agent rows start the shell's own
  // operations (the shell's search tests follow them).
  EXPECT_TRUE(menu.onRunAgentGoal && menu.onSearchWindows && menu.onSearchWindowsByVoice);
  // One comparison of the whole document at the end covers every call above.
  EXPECT_EQ(readJSON(configFile()), before);
}

TEST_F(DelegateTest, AHotKeyChordEditDropsTheKey) {
  launch();
  Configuration withKey = shell_->coordinator()->currentConfiguration();
  withKey.speechToText.hotkey = HotKey{KeyCode(49), Modifier::control};
  // Sent to the coordinator directly to get a hotkey with a key into the running configuration,
  // the state from which the chord edit starts.
  shell_->coordinator()->send(AppStateMachine::ConfigChanged{withKey});
  // If the key had not been accepted, its absence afterwards would prove nothing.
  ASSERT_TRUE(shell_->coordinator()->currentConfiguration().speechToText.hotkey.key);
  shell_->menuBar()->onSetSTTHotkey(Modifier::control | Modifier::shift);
  const HotKey hotkey = shell_->coordinator()->currentConfiguration().speechToText.hotkey;
  EXPECT_FALSE(hotkey.key);
  EXPECT_EQ(hotkey.modifiers, Modifier::control | Modifier::shift);
  // The key must be absent from the JSON, not present with a null value.
  EXPECT_EQ(readJSON(configFile())["speechToText"]["hotkey"].count("key"), 0u);
}

TEST_F(DelegateTest, StartAtLoginWritesTheEntryAndTheRowFollowsIt) {
  launch();
  QAction* row = findRow(shell_->menuBar()->menu(), QStringLiteral("Start at Login"));
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isChecked());
  row->trigger();
  // Checked straight after the click, with no events run between, so the entry has to be written
  // during the trigger itself.
  EXPECT_TRUE(fs::is_regular_file(LoginItem::entryPath()));
  EXPECT_TRUE(row->isChecked());
  row->trigger();
  EXPECT_FALSE(fs::exists(LoginItem::entryPath()));
  EXPECT_FALSE(row->isChecked());
}

TEST_F(DelegateTest, OpenConfigFileNamesTheFileWhenNoFileManagerShowsIt) {
  launch();
  // Takes effect although the shell is already running, because the service reads the flag at each
  // call.
  revealSucceeds_ = false;
  findRow(shell_->menuBar()->menu(), QStringLiteral("Open Config File…"))->trigger();
  // One attempt: a failed reveal is reported in the alert and not tried again.
  EXPECT_EQ(revealed_, std::vector<fs::path>{configFile()});
  ASSERT_EQ(alerts_->shown.size(), 1u);
  EXPECT_EQ(alerts_->shown[0], "Couldn’t show the config file");
  ASSERT_EQ(alerts_->informative.size(), 1u);
  EXPECT_EQ(alerts_->informative[0], "No file manager opened it. The file is at " + configFile().string());
}

TEST_F(DelegateTest, OpenConfigFileCreatesTheDefaultsAndRevealsThem) {
  launch();
  // A launch alone writes no config file, so the one found after the click was made by this row.
  ASSERT_FALSE(fs::exists(configFile()));
  findRow(shell_->menuBar()->menu(), QStringLiteral("Open Config File…"))->trigger();
  ASSERT_TRUE(fs::exists(configFile()));
  EXPECT_EQ(shell_->store().load(), Configuration::defaultValue().validated());
  EXPECT_EQ(revealed_, std::vector<fs::path>{configFile()});
  // With the file there it is only revealed.
  Configuration changed = Configuration::defaultValue();
  // Serves as a marker: if the row wrote the defaults again, resizeEnabled would be back to true
  // below.
  changed.resizeEnabled = false;
  ASSERT_TRUE(shell_->store().save(changed));
  findRow(shell_->menuBar()->menu(), QStringLiteral("Open Config File…"))->trigger();
  EXPECT_FALSE(shell_->store().load().resizeEnabled);
  EXPECT_EQ(revealed_.size(), 2u);
}

TEST_F(DelegateTest, TheMenuWorksWhileAboutIsOpenAndCtrlWClosesIt) {
  launch();
  auto display = test::qtTestDisplay()->connect();
  // trigger() has to return while the panel is open; a panel running its own event loop would hold
  // the test at this line.
  findRow(shell_->menuBar()->menu(), QStringLiteral("About "))->trigger();
  QDialog* about = nullptr;
  ASSERT_TRUE(test::waitForQt([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QStringLiteral("AppAboutPanel") && widget->isVisible()) {
        about = qobject_cast<QDialog*>(widget);
      }
    }
    // Visible is not enough: the Ctrl+W below goes to the window that has the focus.
    return about && about->isActiveWindow();
  }));
  findRow(shell_->menuBar()->menu(), QStringLiteral("Move  ("))->trigger();
  // Read without waiting: the edit is complete when the trigger returns, with the panel still
  // open.
  EXPECT_FALSE(shell_->coordinator()->currentConfiguration().moveEnabled);
  saveScreenshot("about-panel.png");

  QPointer<QDialog> watched(about);
  test::xtest::key(display.get(), XK_Control_L, true);
  test::xtest::key(display.get(), XK_w, true);
  test::xtest::key(display.get(), XK_w, false);
  test::xtest::key(display.get(), XK_Control_L, false);
  // Either a hidden panel or a deleted one counts as closed; the pointer is asked first because it
  // may already be null.
  EXPECT_TRUE(test::waitForQt([&] { return watched.isNull() || !watched->isVisible(); })) << "Ctrl+W left it open";
  // Gives a panel that is deleted after closing time to go before the shell is torn down. Nothing
  // depends on the result.
  test::waitForQt([&] { return watched.isNull(); }, 2s);
}

TEST_F(DelegateTest, QuitEndsTheLoopThroughTheShutdownPath) {
  launch();
  ASSERT_TRUE(shell_->coordinator()->isEngineRunning());
  // Queued for the first turn of the loop that exec() starts, since a quit before that would have
  // no loop to end.
  QTimer::singleShot(0, [this] { findRow(shell_->menuBar()->menu(), QStringLiteral("Quit "))->trigger(); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  // The shell still exists after the loop has ended, so its coordinator can still be asked.
  EXPECT_FALSE(shell_->coordinator()->isEngineRunning()) << "aboutToQuit did not shut the coordinator down";
}

// An agent feature whose inventory is three items over two displays.
class InventoryAgent final : public AgentControlling {
 public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  std::vector<ActionResult> runGoal(const std::string&, std::stop_token) override { return {}; }
  void abort() override {}
  std::optional<ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                         const ProgressCallback& onProgress,
                                                         std::stop_token) override {
    // One progress report ahead of the result, and only if the caller gave a callback; calling an
    // empty one would throw.
    if (onProgress) onProgress(ScreenInventoryProgress("Scanning displays", "Display 1 of 1", 0, 2));
    ScreenInventorySnapshot snapshot;
    snapshot.profileID = profile.id;
    snapshot.profileName = "UI Elements";
    snapshot.displayBounds = Rect(0, 0, 1280, 800);
    const char* labels[] = {"Save", "Open", "Terminal"};
    for (int i = 0; i < 3; ++i) {
      ScreenInventoryItem item;
      item.id = "ui-" + std::to_string(i + 1);
      item.label = labels[i];
      // The boxes start at x 100, 300 and 500 and are 120 wide, so they do not overlap. Their
      // middles, used as the points, are at x 160, 360 and 560, all at y 220.
      item.desktopBox = Rect(100 + 200 * i, 200, 120, 40);
      item.desktopPoint = {item.desktopBox.midX(), item.desktopBox.midY()};
      // The first two items come from "ui-inventory" and the third from "windows". The panel's
      // count "visual 2 windows 1" and the third row's badge "Window" rest on this split.
      item.sourceTaskID = i == 2 ? "windows" : "ui-inventory";
      snapshot.items.push_back(item);
    }
    return snapshot;
  }
  using AgentControlling::performScreenInventoryCommand;
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                             const ScreenInventorySnapshot& snapshot,
                                             ScreenInventoryCommandExecution execution, std::stop_token) override {
    // The lock lets a command arrive on another thread than the one that reads the list; the test
    // takes the same mutex.
    std::lock_guard lock(mutex);
    // Records the command, the size of the snapshot it was given and whether the user confirmed
    // it, for example "click item 2 of 3 (confirmed)".
    commands.push_back(command.previewDescription() + " of " + std::to_string(snapshot.items.size()) +
                       (execution == ScreenInventoryCommandExecution::userConfirmedLive ? " (confirmed)" : ""));
    return ActionResult{true, true, "clicked"};
  }
  std::mutex mutex;
  std::vector<std::string> commands;
};

TEST_F(DelegateTest, TheTrayRowBuildsAnInventoryThatReachesTheLivePanelAndOverlay) {
  // Must be set before launch(), which passes it on to the new permissions object.
  grantScreenRecording_ = true;
  FeatureDescriptor agent;
  agent.id = FeatureID::agent;
  agent.requiredPermissions = requiredPermissions(FeatureID::agent);
  agent.isEnabled = [](const Configuration& c) { return c.agent.enabled; };
  auto runtime = std::make_shared<InventoryAgent>();
  // Returns the same object each time, so the test's pointer sees the commands that the feature
  // host's runtime received.
  agent.makeRuntime = [runtime](const Configuration&) { return runtime; };
  AppShell& shell = launch({agent});
  Configuration enabled = shell.coordinator()->currentConfiguration();
  enabled.agent.enabled = true;
  // The feature is enabled only after the launch, so it starts through a configuration change, and
  // the test waits for the host to report it running.
  shell.coordinator()->send(AppStateMachine::ConfigChanged{enabled});
  ASSERT_TRUE(test::waitForQt([&] { return shell.coordinator()->featureHost().isRunning(FeatureID::agent); }));

  // The shell made the Qt panel and overlay and handed them to the coordinator.
  auto* panel = dynamic_cast<ScreenInventoryPanel*>(shell.screenInventoryPanel());
  auto* overlay = dynamic_cast<ScreenInventoryOverlay*>(shell.screenInventoryOverlay());
  ASSERT_TRUE(panel && overlay);
  // The panel object exists from the launch on, but its window is not built until something is to
  // be shown.
  EXPECT_FALSE(panel->isWindowBuilt());

  shell.menuBar()->onShowScreenInventory();
  ASSERT_TRUE(test::waitForQt([&] { return panel->model().snapshot().has_value() && panel->isVisible(); }));
  EXPECT_EQ(panel->window()->windowTitle(), "Screen Inventory");
  EXPECT_EQ(panel->model().status(), "3 visible item(s)  visual 2 windows 1");
  ScreenInventoryPanelView* view = panel->view();
  EXPECT_EQ(view->subtitleLabel()->text(), "UI Elements - 3 items");
  ASSERT_EQ(view->rowViews().size(), 3u);
  EXPECT_EQ(view->rowViews()[2]->label()->text(), "Terminal");
  EXPECT_EQ(view->rowViews()[2]->badge()->text(), "Window");
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->snapshot(), panel->model().snapshot());
  // With no alert so far, the exact list compared after the click holds the confirmation and
  // nothing else.
  EXPECT_TRUE(alerts_->shown.empty());

  // A row's Click, confirmed in the alert, runs against the snapshot shown;
  // the panel steps aside for it and comes back with the outcome.
  QTest::mouseClick(view->rowViews()[1]->buttons()[1], Qt::LeftButton);
  ASSERT_TRUE(test::waitForQt([&] { return panel->model().status() == "Ran click item 2."; }));
  EXPECT_EQ(alerts_->shown, std::vector<std::string>{"Run item action?"});
  {
    std::lock_guard lock(runtime->mutex);
    EXPECT_EQ(runtime->commands, std::vector<std::string>{"click item 2 of 3 (confirmed)"});
  }
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->model().isLoading());

  // Closing the panel abandons the inventory: the overlay goes at once.
  overlay->show(*panel->model().snapshot(), 30);
  panel->window()->close();
  // Checked with no wait after the close, so hiding the overlay may not be left to a later event.
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace orvane
