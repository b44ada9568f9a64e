// The shell's side of window search, voice search, voice commands and agent
// goals: the real shell, coordinator, menu and panels, with fake features, a
// fake microphone and a scripted engine.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include <QLabel>
#include <QRadioButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "OrvaneApp/AppShell.h"
#include "OrvanePlatform/Input/FrontmostWindowOperating.h"
#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneApp/Backend/EwmhActiveWindow.h"
#include "OrvaneApp/TranscriptChooser/TranscriptChooser.h"
#include "OrvaneApp/TranscriptChooser/TranscriptChooserPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"
#include "tests/OrvaneApp/Shell/CoordinatorFakes.h"
#include "tests/OrvaneApp/ShellSearch/MenuRows.h"
#include "tests/support/FakeCredentialStore.h"
#include "tests/support/FakeSpeech.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Trigger = MicActivationPolicy::Trigger;
using test::waitForQt;

// Reads the whole file into one string. A file that cannot be opened gives an empty string, so
// equal texts prove something only while the file exists.
std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started search: the events of one run.
WindowSearchEvent event(WindowSearchEvent::Kind kind) { return WindowSearchEvent{std::move(kind), {}}; }

// The running goal's panel, recording what it was shown.
class RecordingProgress final : public AgentProgressPresenting {
public:
  // Each progress is kept, so a test can count the updates as well as look at the last one. The
  // flag follows the latest call to show or hide.
  void show(const AgentProgress& progress) override {
    shown.push_back(progress);
    visible = true;
  }
  // Only the flag changes. The recorded progress stays, so it can still be read after the panel
  // has gone.
  void hide() override { visible = false; }
  std::vector<AgentProgress> shown;
  bool visible = false;
};

// The focused window's operations, recording what was asked with which snap
// settings and answering the scripted result.
class RecordingWindowOps final : public FrontmostWindowOperating {
public:
  // Both values are taken at construction. A test that changes its scripted answer later affects
  // only operations objects made after that.
  explicit RecordingWindowOps(std::function<void(std::string)> record, ActionResult answer)
      : record_(std::move(record)), answer_(std::move(answer)) {}
  // The zone's label becomes part of the recorded text, as in "snap left half". The recorder that
  // the fixture passes in then adds the gap.
  ActionResult snap(SnapZone zone) override {
    record_("snap " + std::string(previewLabel(zone)));
    return answer_;
  }
  ActionResult minimize() override {
    record_("minimize");
    return answer_;
  }

private:
  std::function<void(std::string)> record_;
  ActionResult answer_;
};

// Holds everything the shell is given: a private directory, the fakes, the scripted answers and
// the records of what was asked. A test stores a configuration first, then launches, then drives
// the shell and reads the records. Several service callbacks read the members when they are
// called, so a test can change a flag or an answer after the launch.
class ShellSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Qt application has to exist before any widget, and launching the shell creates widgets.
    ASSERT_TRUE(test::qtTestApplication());
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char pattern[] = "/tmp/orvane-shellsearch-XXXXXX";
    root_ = mkdtemp(pattern);
    // An unset variable is kept as none, apart from one set to an empty string, so that TearDown
    // can put back exactly what was there.
    previousConfigHome_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                                         : std::nullopt;
    // Set before any shell exists, so a lookup of the configuration directory during the test
    // lands in the temporary one.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // All three permissions are granted at the start. Tests of a refusal take one away by setting
    // a smaller set.
    permissions_->set(PermissionStatus{Permission::accessibility, Permission::microphone, Permission::screenRecording});
    // Made here and not beside its declaration, because it needs the directory that was just
    // created.
    capture_ = std::make_shared<test::FakeCapture>(root_ / "recordings");
    engine_ = std::make_shared<test::FakeTranscriber>();
  }
  void TearDown() override {
    // The shell goes first, while its directory, its environment and the fakes are all still in
    // place.
    shell_.reset();
    // Panels closed during the test go with their deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A second pass handles whatever the destruction of the shell and its panels has queued, so
    // that it does not run into the next test.
    QCoreApplication::processEvents();
    if (previousConfigHome_) {
      setenv("XDG_CONFIG_HOME", previousConfigHome_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    // With an error code, remove_all reports a failure there and does not throw it out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The fixture's own store and the store handed to the shell both use this path, which is how a
  // stored configuration reaches the shell.
  fs::path configFile() const { return root_ / "config" / "orvane" / "config.json"; }

  // Writes the stored configuration the shell loads at launch.
  void storeConfiguration(const std::function<void(Configuration&)>& change) {
    // Both features are switched on before the caller's change runs, so an empty change gives a
    // working setup and a test can still switch either one off.
    Configuration configuration;
    configuration.windowSearch.enabled = true;
    configuration.agent.enabled = true;
    change(configuration);
    FileConfigurationStore store(credentials_, configFile());
    // A failed save is recorded as a test failure, but the assertion returns only from this
    // helper, not from the test that called it.
    ASSERT_TRUE(store.save(configuration));
  }

  // Describes the two fake features to the shell. Each is enabled by its own configuration switch,
  // and making its runtime also fills search_ or agent_. Those stay null until the shell asks for
  // the runtime, so a test can tell whether a feature was started.
  std::vector<FeatureDescriptor> descriptors() {
    auto make = [this](FeatureID id, std::set<Permission> permissions) {
      return FeatureDescriptor{
          .id = id,
          .requiredPermissions = permissions,
          .isEnabled = [id](const Configuration& c) { return id == FeatureID::windowSearch ? c.windowSearch.enabled
                                                                                          : c.agent.enabled; },
          .makeRuntime = [this, id](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
            // The assignment is also the return value: the fixture and the shell share one fake,
            // so settings made on it in a test are the ones the shell meets.
            if (id == FeatureID::windowSearch) return search_ = std::make_shared<test::FakeWindowSearch>(log_);
            return agent_ = std::make_shared<test::FakeAgent>(log_);
          },
      };
    };
    // The permissions differ on purpose in the tests: without Screen Recording both features lack
    // something, without Accessibility only the agent does.
    return {make(FeatureID::windowSearch, {Permission::screenRecording}),
            make(FeatureID::agent, {Permission::accessibility, Permission::screenRecording})};
  }

  // Builds the shell's surroundings. Dialogs, timers and audio state are replaced by callbacks
  // that record the request or answer from a member, so no test waits for a person or a device.
  AppShellServices services() {
    AppShellServices s;
    s.permissions = permissions_;
    // A new store over the same file: it sees what storeConfiguration wrote only if that ran
    // before the launch.
    s.store = std::make_shared<FileConfigurationStore>(credentials_, configFile());
    const QString settings = QString::fromStdString((root_ / "settings.ini").string());
    // Each call opens the same settings file in the temporary directory and marks onboarding as
    // done in it, so the user's real settings are not touched.
    s.userDefaults = [settings] {
      auto defaults = std::make_unique<QSettings>(settings, QSettings::IniFormat);
      defaults->setValue(QStringLiteral("com.brevik.orvane.hasOnboarded"), true);
      return defaults;
    };
    s.presentWelcome = [](const std::string&, std::function<void()>) -> QWidget* { return nullptr; };
    s.revealFile = [](const fs::path&) { return true; };
    s.makeEngine = [](const Configuration&) { return std::unique_ptr<WindowManagerEngine>(); };
    s.alerts = alerts_;
    s.agentProgress = progress_;
    // Every variable reads as unset through this service, so the machine's own environment cannot
    // change a result.
    s.environment = [](std::string_view) { return std::optional<std::string>(); };
    // The count goes up even when the answer is none, which lets a test tell a cancelled prompt
    // from one that was never shown.
    s.promptGoal = [this] {
      ++goalPrompts_;
      return goalAnswer_;
    };
    // Nothing is timed. The delay is noted and the job kept until the test runs it by hand, so a
    // test can place a release or a second press exactly between the two.
    s.startLater = [this](int milliseconds, std::function<void()> job) {
      delays_.push_back(milliseconds);
      pendingStarts_.push_back(std::move(job));
    };
    // This answer and the next are read at the moment of the call, so a test may set the flags
    // after the launch and before the trigger.
    s.isOutputActive = [this] { return outputActive_; };
    s.isDefaultInputBluetooth = [this] { return bluetoothInput_; };
    s.capture = capture_;
    s.showSettings = [this](SettingsPane pane) { panesShown_.push_back(pane); };
    // Each request builds a new operations object from the snap settings passed in, so the
    // recorded gap shows which settings were in force for that command.
    s.windowOps = [this](const SnapConfiguration& snap) -> std::shared_ptr<FrontmostWindowOperating> {
      return std::make_shared<RecordingWindowOps>(
          [this, gap = snap.gap](std::string call) {
            // The lock allows the operation to run on another thread than the test's. Readers of
            // the list take the same lock.
            std::lock_guard lock(windowCallsLock_);
            // The cast drops the decimals: a gap of 12 is recorded as "snap left half gap 12".
            windowCalls_.push_back(call + " gap " + std::to_string(static_cast<int>(gap)));
          },
          windowAnswer_);
    };
    return s;
  }

  // Starts a shell on the configuration already stored. To start a second one in the same test,
  // reset shell_ first: the assignment below builds the new shell before it destroys the old one.
  AppShell& launch() {
    // A local copy lets the transcriber factory share ownership of the fake engine without going
    // through the fixture.
    auto engine = engine_;
    shell_ = std::make_unique<AppShell>(
        noInferenceTransport(), [engine](SpeechBackend, const APIEndpointConfig&) { return engine; },
        [this](const AppFeatureContext& context) {
          // Kept so that a test can call what the shell offers its features, such as the
          // transcript choice, in the way a runtime would.
          context_ = context;
          return descriptors();
        },
        services());
    shell_->applicationDidFinishLaunching();
    return *shell_;
  }

  // The one alert shown since the last call, by informative text.
  std::vector<std::string> alertTexts() {
    // Reading also empties the list. A comparison with a one-element list therefore proves that
    // exactly one alert came since the last reading, and the next check starts from nothing. Read
    // titles and buttons before calling this.
    std::vector<std::string> texts;
    for (const Alert& alert : alerts_->shown) texts.push_back(alert.informativeText);
    alerts_->shown.clear();
    return texts;
  }

  // Null while there is no query panel, which is why the visibility check below tests the pointer
  // first.
  QWidget* queryPanel() const { return shell_->searchInputPanel().window(); }
  bool queryPanelVisible() const { return queryPanel() && queryPanel()->isVisible(); }
  bool overlayVisible() const { return shell_->traceOverlay().window()->isVisible(); }

  void submitQuery(const QString& text) {
    // The panel may appear only after events have been processed, so its field is touched no
    // earlier than this.
    ASSERT_TRUE(waitForQt([&] { return queryPanelVisible(); }));
    auto* field = shell_->searchInputPanel().field();
    field->setText(text);
    // A real key press goes through the field's own handling of Return, as it would for a user.
    QTest::keyClick(field, Qt::Key_Return);
  }

  fs::path root_;
  std::optional<std::string> previousConfigHome_;
  std::shared_ptr<test::FakeCredentialStore> credentials_ = std::make_shared<test::FakeCredentialStore>();
  // Declared before permissions_, which is built with it. Members are initialised in the order of
  // their declaration.
  test::CallLog log_;
  std::shared_ptr<test::FakePermissions> permissions_ = std::make_shared<test::FakePermissions>(log_);
  std::shared_ptr<test::FakeAlerts> alerts_ = std::make_shared<test::FakeAlerts>();
  std::shared_ptr<RecordingProgress> progress_ = std::make_shared<RecordingProgress>();
  std::shared_ptr<test::FakeCapture> capture_;
  std::shared_ptr<test::FakeTranscriber> engine_;
  std::shared_ptr<test::FakeWindowSearch> search_;
  std::shared_ptr<test::FakeAgent> agent_;
  int goalPrompts_ = 0;
  // None stands for a cancelled prompt. A blank string stands for a prompt that was confirmed
  // without a goal.
  std::optional<std::string> goalAnswer_;
  // Runs in step with pendingStarts_: the delay at an index belongs to the job at the same index.
  std::vector<int> delays_;
  std::vector<std::function<void()>> pendingStarts_;
  bool outputActive_ = false;
  bool bluetoothInput_ = false;
  std::vector<SettingsPane> panesShown_;
  // Guards windowCalls_, in the recorder and in the readers.
  std::mutex windowCallsLock_;
  std::vector<std::string> windowCalls_;
  ActionResult windowAnswer_{true, true, "done"};
  std::optional<AppFeatureContext> context_;
  // Declared last and so destroyed first. The callbacks given to the shell point back into this
  // fixture and must not outlive the members they use.
  std::unique_ptr<AppShell> shell_;
};

// --- Agent results ---

TEST(AgentResultMessage, FiveRulesByTheLowerCasedLastNote) {
  struct Case {
    std::vector<ActionResult> results;
    std::string title;
    // None means the message offers no settings button. The check on the button title below ties
    // the two together.
    std::optional<SettingsPane> pane;
    Alert::Style style;
  };
  // The mixed-case notes, such as "Planner: ModelUnavailable", match only if the case is ignored.
  // The order of the rules counts too: "planner error: Screen Recording denied" fits both the
  // planner rule and the screen rule, and the screen title must win. A note that fits no rule
  // keeps "Agent finished", and the style alone tells failure from success.
  const std::vector<Case> cases = {
      {{}, "Agent finished", std::nullopt, Alert::Style::informational},
      {{ActionResult::blocked("agent feature not enabled / not permitted")}, "Agent is not available", SettingsPane::agent,
       Alert::Style::warning},
      {{ActionResult::blocked("an agent goal is already running")}, "Agent finished", std::nullopt,
       Alert::Style::warning},
      {{ActionResult{true, true, "clicked"}, ActionResult::blocked("Planner: ModelUnavailable")},
       "Agent model unavailable", SettingsPane::agent, Alert::Style::warning},
      {{ActionResult::blocked("planner error: Screen Recording denied")}, "Agent cannot see the screen", SettingsPane::agent,
       Alert::Style::warning},
      {{ActionResult::blocked("No observation available")}, "Agent cannot see the screen", SettingsPane::agent,
       Alert::Style::warning},
      {{ActionResult::blocked("Planner Error: bad JSON")}, "Agent planner error", SettingsPane::agent, Alert::Style::warning},
      {{ActionResult::blocked("the planner stopped answering: its reply stalled")}, "The planner stopped answering",
       SettingsPane::agent, Alert::Style::warning},
      // A refusal by the allowlist ends the goal unfinished.
      {{ActionResult{true, true, "clicked"}, ActionResult::blocked("app not on allowlist (firefox)")},
       "Agent stopped: application not allowed", std::nullopt, Alert::Style::warning},
      {{ActionResult{false, true, "something odd"}}, "Agent finished", std::nullopt, Alert::Style::warning},
      {{ActionResult{true, true, "typed text"}}, "Agent finished", std::nullopt, Alert::Style::informational},
      // An abort is no failure of the agent's, and is not reported as finished.
      {{ActionResult{true, true, "typed text"}, ActionResult::blocked("aborted (kill-switch)")}, "Agent aborted",
       std::nullopt, Alert::Style::informational},
      {{ActionResult::blocked("aborted (cancelled)")}, "Agent aborted", std::nullopt, Alert::Style::informational},
  };
  for (const Case& c : cases) {
    // An empty run has no last note to read, and the message puts "no actions" in its place.
    const std::string last = c.results.empty() ? "no actions" : c.results.back().note;
    SCOPED_TRACE(last);
    const AgentResultMessage message = AppShell::agentResultMessage(c.results);
    EXPECT_EQ(message.title, c.title);
    EXPECT_EQ(message.settingsPane, c.pane);
    EXPECT_EQ(message.style, c.style);
    EXPECT_EQ(message.settingsButtonTitle.empty(), !c.pane);
    const std::string summary = "Steps: " + std::to_string(c.results.size()) + ". Last result: " + last;
    // Checked before the subtraction below. With unsigned sizes a detail shorter than the summary
    // would wrap to a huge position, and substr would throw.
    ASSERT_GE(message.detail.size(), summary.size());
    // Only the end is compared, because titles other than "Agent finished" may put an explanation
    // in front of the summary.
    EXPECT_EQ(message.detail.substr(message.detail.size() - summary.size()), summary);
    // The plain ending has nothing to explain, so its detail must be the summary and nothing else.
    if (!c.pane && c.title == "Agent finished") {
      EXPECT_EQ(message.detail, summary);
    }
  }
  EXPECT_EQ(AppShell::agentResultMessage({}).detail, "Steps: 0. Last result: no actions");
}

TEST(AgentResultMessage, ADryRunSaysNothingWasExecutedAndHowToLetTheAgentAct) {
  // Neither result was executed: the first was blocked as a preview, and the second succeeded with
  // its executed flag false. The second is not a preview, so it is missing from the list of
  // actions but still supplies the last note.
  const std::vector<ActionResult> previewed{ActionResult::blocked("dry-run: click at (10, 20)"),
                                            ActionResult{true, false, "done — typed the text"}};
  const AgentResultMessage message = AppShell::agentResultMessage(previewed);
  EXPECT_EQ(message.title, "Agent finished");
  EXPECT_TRUE(message.detail.starts_with("Nothing was executed: the agent is in dry run")) << message.detail;
  // The setting is named together with the value to give it, so the message tells the user how to
  // get from previews to real actions.
  EXPECT_NE(message.detail.find("\"agent.policy.mode\" to \"confirmEach\""), std::string::npos) << message.detail;
  EXPECT_TRUE(message.detail.ends_with("Steps: 2. Last result: done — typed the text")) << message.detail;
  // What it would have done is listed, in order.
  EXPECT_NE(message.detail.find("Previewed actions:\n1. click at (10, 20)\n\n"), std::string::npos) << message.detail;
  std::vector<ActionResult> many;
  // With 23 previews the list stops after 20 and the rest are only counted: 23 - 20 = 3 more.
  for (int n = 1; n <= 23; ++n) many.push_back(ActionResult::blocked("dry-run: wait " + std::to_string(n) + "ms"));
  const std::string long_ = AppShell::agentResultMessage(many).detail;
  // The leading line break ties the number to the start of a line, and the text after it shows
  // that the "dry-run: " prefix was removed.
  EXPECT_NE(long_.find("\n1. wait 1ms\n2. wait 2ms\n"), std::string::npos) << long_;
  EXPECT_NE(long_.find("\n20. wait 20ms\n… and 3 more\n"), std::string::npos) << long_;
  // Item 21 is the first one past the limit. It could not come from the summary either, since the
  // last note there is the one for 23ms.
  EXPECT_EQ(long_.find("wait 21ms\n"), std::string::npos) << long_;

  // Once anything ran, the run was not a dry run.
  const std::vector<ActionResult> mixed{ActionResult{true, true, "clicked"}, ActionResult::blocked("dry-run: wait")};
  // One executed action is enough to drop the notice and the list. The last note then appears as
  // it was, with its "dry-run:" prefix.
  EXPECT_EQ(AppShell::agentResultMessage(mixed).detail, "Steps: 2. Last result: dry-run: wait");
}

TEST(AgentResultMessage, TheLastNoteNamesNoInternalCase) {
  struct Case {
    std::string note;
    std::string shown;
  };
  // Details inside the note have to survive the translation: the 500 of http(500), the quoted
  // reason, and a retry suffix after the closing bracket. The nested capabilityUnsatisfied form
  // must be replaced as a whole, with no bracket left over. A note that is not a planner error,
  // such as "clicked", passes unchanged.
  const std::vector<Case> cases = {
      {"planner error: skipped(unavailable)", "planner error: no planner model is available"},
      {"planner error: skipped(capabilityUnsatisfied(required: 6, have: 1))",
       "planner error: the planner model cannot take this kind of input"},
      {"planner error: http(500) (persistent after 2 retries)",
       "planner error: the endpoint answered HTTP 500 (persistent after 2 retries)"},
      {"planner error: transport(\"curl 7\")", "planner error: the endpoint could not be reached (curl 7)"},
      {"planner error: malformedResponse", "planner error: the model's answer could not be read"},
      {"planner error: modelUnavailable", "planner error: no planner model is ready"},
      {"planner error: malformedToolOutput(\"drag args unspecified\") (persistent after 2 retries)",
       "planner error: the model's answer was not an action Orvane can take (drag args unspecified) "
       "(persistent after 2 retries)"},
      {"planner error: malformedResponse(\"the reply had no events\")",
       "planner error: the model's answer could not be read (the reply had no events)"},
      {"planner error: refused(\"unsafe\")", "planner error: the model declined the goal (unsafe)"},
      {"planner error: coordinatesOutOfBounds", "planner error: the model pointed outside the screen"},
      {"clicked", "clicked"},
  };
  for (const Case& c : cases) {
    const std::string detail = AppShell::agentResultMessage({ActionResult::blocked(c.note)}).detail;
    // The comparison reaches to the very end of the detail, so leftovers of the internal form
    // after the readable text would fail it.
    const std::string tail = "Last result: " + c.shown;
    ASSERT_GE(detail.size(), tail.size()) << c.note;
    EXPECT_EQ(detail.substr(detail.size() - tail.size()), tail) << c.note;
  }
}

TEST_F(ShellSearchTest, GoalPromptRunsTheTrimmedGoalAndTheResultButtonsOpenTheirPane) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  // The fake appears here only because the launch made the agent's runtime.
  ASSERT_TRUE(agent_);

  // Cancelled, blank: nothing runs and nothing shows.
  goalAnswer_ = std::nullopt;
  shell.promptAgentGoal();
  goalAnswer_ = "   \n";
  shell.promptAgentGoal();
  // The prompt was shown both times, so it was the answer that stopped the goal and not an earlier
  // refusal.
  EXPECT_EQ(goalPrompts_, 2);
  EXPECT_EQ(log_.count("goal "), 0);
  EXPECT_TRUE(alerts_->shown.empty());

  // While the goal runs the panel shows it with its last action, and its
  // Abort button reaches the agent; it goes before the result is shown.
  agent_->stepsToReport = {AgentStep{AgentStep::Observed{{720, 450}, 0}},
                           AgentStep{AgentStep::Planned{{"left click @ (300, 400)"}}},
                           AgentStep{AgentStep::Gated{"left click @ (300, 400)", "needs-confirmation"}}};
  goalAnswer_ = "  open the mail window ";
  shell.promptAgentGoal();
  // The fake holds the goal at a gate, which keeps it running while the panel is examined.
  ASSERT_TRUE(waitForQt([&] { return agent_->goals.waiting() == 1; }));
  EXPECT_EQ(log_.count("goal open the mail window"), 1);
  // Each of the three reported steps leads to one update of the panel, and they may arrive after
  // the goal has started, hence the wait.
  ASSERT_TRUE(waitForQt([&] { return progress_->shown.size() == 3; }));
  EXPECT_TRUE(progress_->visible);
  EXPECT_EQ(progress_->shown.back().goal, "open the mail window");
  // The planned step supplies the action and the gated step the status. The last update has to
  // carry both, so progress is gathered over the steps and not replaced by each one.
  EXPECT_EQ(progress_->shown.back().stepLine(), "Step 1 · left click @ (300, 400)");
  EXPECT_EQ(progress_->shown.back().status, "Waiting for your confirmation…");
  ASSERT_TRUE(progress_->onAbort);
  // The panel only offers the callback, and the shell has connected it to the agent. The gate is
  // never opened here: the abort is what lets the goal end.
  progress_->onAbort();
  EXPECT_EQ(log_.count("abort"), 1);
  ASSERT_TRUE(waitForQt([&] { return !alerts_->shown.empty(); }));
  // The alert is already there at this point, so a panel still showing would be lying beside the
  // result.
  EXPECT_FALSE(progress_->visible);
  EXPECT_EQ(alerts_->shown[0].messageText, "Agent finished");
  EXPECT_EQ(alerts_->shown[0].buttons, std::vector<std::string>{"OK"});
  agent_->stepsToReport.clear();

  // A result with a pane: "OK" opens nothing, the first button opens it.
  alerts_->shown.clear();
  // The answers are button positions, used up in order. The first alert gets 1, which is "OK", and
  // the second gets 0, which is "Open Agent Settings".
  alerts_->answers = {1, 0};
  shell.presentAgentResult({ActionResult::blocked("model unavailable")});
  EXPECT_TRUE(panesShown_.empty());
  shell.presentAgentResult({ActionResult::blocked("model unavailable")});
  EXPECT_EQ(panesShown_, std::vector<SettingsPane>{SettingsPane::agent});
  EXPECT_EQ(alerts_->shown[0].buttons, (std::vector<std::string>{"Open Agent Settings", "OK"}));
  // Position 1 is "OK", so pressing Return only dismisses the message.
  EXPECT_EQ(alerts_->shown[0].defaultButton, 1u) << "Return would open the pane";
}

// --- Voice commands ---

TEST_F(ShellSearchTest, VoiceCommandsBeforeTheCoordinatorExistsReportItIsNotReady) {
  // The shell is built but applicationDidFinishLaunching is not called, so there is no coordinator
  // yet. That is also why an empty transcriber factory and an empty feature list are enough.
  shell_ = std::make_unique<AppShell>(
      noInferenceTransport(), TranscriberFactory{}, [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; },
      services());
  for (const VoiceCommand& command :
       {VoiceCommand::showScreenInventory(), VoiceCommand::screenInventory({3, ScreenInventoryActionKind::click}),
        VoiceCommand::agentRequest("open mail"), VoiceCommand::searchWindows("mail"),
        VoiceCommand::snapWindow(SnapZone::leftHalf), VoiceCommand::minimizeWindow()}) {
    SCOPED_TRACE(command.previewDescription());
    // True means the command was taken care of, and that includes a refusal. The reason for the
    // refusal goes to the user in the alert.
    EXPECT_TRUE(shell_->handleVoiceCommand(command));
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"The app coordinator is not ready."});
  }
}

TEST_F(ShellSearchTest, VoiceCommandsTakeTheirRoadOrSayWhyNot) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  ASSERT_TRUE(agent_ && search_);
  // Starts before the first command, so the lines written for the spoken goal are captured.
  test::LogCapture logs;

  // A spoken goal goes to the agent, trimmed.
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::agentRequest("  open the mail window ")));
  // The goal is now held at the fake's gate. Opening the gate once below lets this one goal
  // finish.
  ASSERT_TRUE(waitForQt([&] { return agent_->goals.waiting() == 1; }));
  EXPECT_EQ(log_.count("goal open the mail window"), 1);
  agent_->goals.openOnce();
  ASSERT_TRUE(waitForQt([&] { return !alerts_->shown.empty(); }));
  EXPECT_EQ(alerts_->shown.back().messageText, "Agent finished");
  alerts_->shown.clear();
  // The goals never reach the log in the clear.
  for (const std::string& line : logs.messages("voice.commands")) {
    EXPECT_EQ(line.find("mail window"), std::string::npos) << line;
  }

  // Refusals.
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::agentRequest(" \t ")));
  // No wait is needed: the refusal is shown before handleVoiceCommand returns.
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"Agent command did not include a goal."});
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::searchWindows("  ")));
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"Window search command did not include a query."});

  // A spoken search and a raise take the same road.
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::raiseWindow(" terminal ")));
  // The search counts as busy as soon as the command returns, before any event is processed. That
  // is what makes the next command meet a running search.
  EXPECT_TRUE(shell.windowSearchBusy());
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::searchWindows("mail")));
  // The second search is refused, not queued. The count of zero for "mail" below confirms that it
  // did not run later either.
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"Window search is already running."});
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  // The raise command is logged as an ordinary voice search, with the spaces around its words
  // removed.
  EXPECT_EQ(log_.count("search terminal (voice)"), 1);
  EXPECT_EQ(log_.count("search mail (voice)"), 0);
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::searchWindows("terminal")));
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  EXPECT_EQ(log_.count("search terminal (voice)"), 2);

  // Inventory: a failure shows its note, a success nothing.
  agent_->commandResult = ActionResult{false, false, "item 3 is not on screen"};
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::screenInventory({3, ScreenInventoryActionKind::click})));
  ASSERT_TRUE(waitForQt([&] { return !alerts_->shown.empty(); }));
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"item 3 is not on screen"});
  // The log names the item from the command and the policy it ran under.
  EXPECT_EQ(log_.count("command 3 configuredPolicy"), 1);
  agent_->commandResult = ActionResult{true, true, "clicked"};
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::screenInventory({4, ScreenInventoryActionKind::click})));
  // A success shows nothing to wait for, so the fake's log tells when the command has run. The
  // short pause after it gives an unwanted alert time to appear.
  ASSERT_TRUE(waitForQt([&] { return log_.count("command 4 configuredPolicy") == 1; }));
  QTest::qWait(50);
  EXPECT_TRUE(alerts_->shown.empty());

  // Window search switched off: the coordinator's reason.
  shell.coordinator()->send(
      AppStateMachine::ConfigChanged{shell.coordinator()->config([](Configuration& c) { c.windowSearch.enabled = false; })});
  // Read from the coordinator and not written out here, so the test checks that the shell passes
  // the reason on, whatever its wording.
  const auto reason = shell.coordinator()->windowSearchUnavailableReason();
  ASSERT_TRUE(reason);
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::searchWindows("mail")));
  EXPECT_EQ(alertTexts(), std::vector<std::string>{*reason});
  EXPECT_EQ(alerts_->shown.size(), 0u);
}

TEST_F(ShellSearchTest, SpokenWindowCommandsGoToTheWindowEngineWithTheAgentOff) {
  storeConfiguration([](Configuration& c) {
    c.agent.enabled = false;
    c.snap.gap = 12;
  });
  AppShell& shell = launch();
  // With the feature off its runtime is never made, so the window commands below cannot be going
  // through the agent.
  ASSERT_FALSE(agent_);
  // Copies the list under the lock, so the comparison works on a list that no recorder is
  // changing.
  const auto calls = [&] {
    std::lock_guard lock(windowCallsLock_);
    return windowCalls_;
  };

  // Each command reaches the focused window's operations with the snap
  // settings in force, and nothing is shown when it worked.
  struct Case {
    VoiceCommand command;
    std::string call;
  };
  // Grows by one with each command and is compared as a whole, so a repeated, missing or reordered
  // call fails as well as a wrong one.
  std::vector<std::string> expected;
  // Maximize is one of the snap zones and is recorded as a snap, while minimize is an operation of
  // its own. The gap follows both because the recorder adds it to each call.
  for (const Case& c : std::vector<Case>{{VoiceCommand::snapWindow(SnapZone::leftHalf), "snap left half gap 12"},
                                         {VoiceCommand::snapWindow(SnapZone::bottomRight), "snap bottom-right quarter gap 12"},
                                         {VoiceCommand::maximizeWindow(), "snap maximize gap 12"},
                                         {VoiceCommand::minimizeWindow(), "minimize gap 12"}}) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(shell.handleVoiceCommand(c.command));
    expected.push_back(c.call);
    // The next command is sent only after this one was recorded, which fixes the order in the
    // list.
    ASSERT_TRUE(waitForQt([&] { return calls() == expected; }));
  }
  QTest::qWait(50);
  EXPECT_TRUE(alerts_->shown.empty());
  EXPECT_EQ(log_.count("goal "), 0);

  // A window that cannot be moved says why, in the command's alert.
  windowAnswer_ = ActionResult::blocked("no frontmost window");
  // The changed answer takes effect because this command gets a new operations object.
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::snapWindow(SnapZone::rightHalf)));
  ASSERT_TRUE(waitForQt([&] { return !alerts_->shown.empty(); }));
  // Has to come before alertTexts, which empties the list of alerts.
  EXPECT_EQ(alerts_->shown[0].messageText, "Voice command not run");
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"The window could not be snapped (no frontmost window)."});
  EXPECT_TRUE(shell.handleVoiceCommand(VoiceCommand::minimizeWindow()));
  ASSERT_TRUE(waitForQt([&] { return !alerts_->shown.empty(); }));
  EXPECT_EQ(alertTexts(), std::vector<std::string>{"The window could not be minimized (no frontmost window)."});
}

// --- Typed search and the trace ---

TEST_F(ShellSearchTest, TypedSearchOpensOnePanelAndBlankOrCancelledQueriesSearchNothing) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();

  shell.promptWindowSearch();
  ASSERT_TRUE(waitForQt([&] { return queryPanelVisible(); }));
  // This pointer becomes null if the panel is destroyed, so a panel that was closed and replaced
  // cannot pass for the first one.
  QPointer<QWidget> first = queryPanel();
  shell.promptWindowSearch();  // the hot key again, while busy
  EXPECT_EQ(queryPanel(), first.data());
  EXPECT_TRUE(shell.windowSearchBusy());
  // The index was warmed for one search only, so the second press did not start another behind the
  // open panel.
  EXPECT_EQ(log_.count("warm"), 1);

  submitQuery(QStringLiteral("   "));
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));

  shell.promptWindowSearch();
  ASSERT_TRUE(waitForQt([&] { return queryPanelVisible(); }));
  // Rejecting the dialog is what closing it with Escape does in Qt.
  static_cast<QDialog*>(queryPanel())->reject();
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  // The search from position 0 with rfind gives 0 only when the text starts with "search ", so
  // other calls that merely contain the word do not count.
  for (const auto& call : log_.calls()) EXPECT_NE(call.rfind("search ", 0), 0u) << call;

  shell.promptWindowSearch();
  submitQuery(QStringLiteral("  github data  "));
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  // The outer spaces are removed and the inner one is kept. The "(text)" tells a typed search from
  // a spoken one, which is logged with "(voice)".
  EXPECT_EQ(log_.count("search github data (text)"), 1);
}

TEST_F(ShellSearchTest, TheTraceOverlayFollowsTheSearchEvents) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  const WindowSearchEvent started = event(WindowSearchEvent::Started{"mail", std::nullopt});
  const WindowSearchEvent finished = event(WindowSearchEvent::Finished{});
  // One default hit is enough, because the steps below differ only in whether the ranking is
  // empty.
  const WindowSearchEvent ranked = event(WindowSearchEvent::Ranked{{HitSummary{}}});
  const WindowSearchEvent none = event(WindowSearchEvent::Ranked{{}});

  // No hits: the finished trace stays.
  shell.applyWindowSearchEvent(started);
  // The events are handed to the shell directly and no search is running, so each effect can be
  // checked at once without waiting.
  EXPECT_TRUE(overlayVisible());
  shell.applyWindowSearchEvent(none);
  shell.applyWindowSearchEvent(finished);
  EXPECT_TRUE(overlayVisible());

  // Hits, none raised: hidden when it finishes (the picker takes over).
  shell.applyWindowSearchEvent(started);
  shell.applyWindowSearchEvent(ranked);
  shell.applyWindowSearchEvent(event(WindowSearchEvent::Acted{std::nullopt, false}));
  // Acting without raising a window does not hide the trace yet. The finish event does.
  EXPECT_TRUE(overlayVisible());
  shell.applyWindowSearchEvent(finished);
  EXPECT_FALSE(overlayVisible());

  // A raise hides it at once, and later events leave it hidden.
  shell.applyWindowSearchEvent(started);
  shell.applyWindowSearchEvent(ranked);
  EXPECT_TRUE(overlayVisible());
  shell.applyWindowSearchEvent(event(WindowSearchEvent::Acted{7u, true}));
  EXPECT_FALSE(overlayVisible());
  shell.applyWindowSearchEvent(event(WindowSearchEvent::DescribeComplete{}));
  EXPECT_FALSE(overlayVisible());
}

TEST_F(ShellSearchTest, TheOverlaysCancelEndsTheSearchAndTheUnavailableAlertOffersScreenRecordingWhenMissing) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  shell.promptWindowSearch();
  ASSERT_TRUE(waitForQt([&] { return queryPanelVisible(); }));
  // The real search is still waiting for its query and has reported nothing, so the start event is
  // supplied by hand to bring up the overlay with its cancel button.
  shell.applyWindowSearchEvent(event(WindowSearchEvent::Started{"mail", std::nullopt}));
  ASSERT_TRUE(overlayVisible());
  // A voice start waits meanwhile.
  shell.traceOverlay().cancelButton()->click();
  // The shell is free as soon as the click returns, even though the query panel is still open.
  EXPECT_FALSE(shell.windowSearchBusy());
  EXPECT_FALSE(overlayVisible());
  EXPECT_EQ(log_.count("cancelInFlight"), 1);
  // The panel's late answer searches nothing.
  submitQuery(QStringLiteral("mail"));
  QTest::qWait(50);
  EXPECT_EQ(log_.count("search mail (text)"), 0);

  // Screen Recording missing: the settings button, which asks again.
  permissions_->set(PermissionStatus{Permission::accessibility, Permission::microphone});
  // Becoming active gives the shell its occasion to notice that the permissions have changed since
  // the launch.
  shell.applicationDidBecomeActive();
  // Picks the settings button of the first alert. It has to be set before the search, because the
  // alert is answered while the prompt is still being handled.
  alerts_->answers = {0};
  shell.promptWindowSearch();
  ASSERT_EQ(alerts_->shown.size(), 1u);
  EXPECT_EQ(alerts_->shown[0].messageText, "Window search unavailable");
  EXPECT_EQ(alerts_->shown[0].buttons, (std::vector<std::string>{"Open Screen Capture Settings", "Cancel"}));
  ASSERT_TRUE(waitForQt([&] { return log_.count("request screenRecording") >= 1; }));
  // Still refused: the coordinator explains what the screen needs.
  ASSERT_TRUE(waitForQt([&] { return alerts_->shown.size() == 2; }));
  EXPECT_EQ(alerts_->shown[1].messageText, "Screen capture is not available");
  // Neither alert may leave the search marked as busy, or later searches would be refused.
  EXPECT_FALSE(shell.windowSearchBusy());

  // Merely disabled: the default button only.
  alerts_->shown.clear();
  shell.coordinator()->send(
      AppStateMachine::ConfigChanged{shell.coordinator()->config([](Configuration& c) { c.windowSearch.enabled = false; })});
  shell.promptWindowSearch();
  ASSERT_EQ(alerts_->shown.size(), 1u);
  // With the permission question out of the way there is nothing to open in the system settings,
  // so the button for it is gone.
  EXPECT_EQ(alerts_->shown[0].buttons, std::vector<std::string>{"OK"});
}

// --- Voice start and the spoken query ---

TEST_F(ShellSearchTest, TheVoiceStartWaitsTheAdaptiveDelay) {
  struct Case {
    double delay;
    bool output;
    bool bluetooth;
    std::optional<int> milliseconds;  // none: at once
    bool logged;
  };
  // The extra wait needs both a Bluetooth microphone and active output: 0.25 s becomes 0.25 + 0.5
  // = 0.75 s, or 750 ms. Either one alone leaves 250 ms. A delay of zero stays an immediate start
  // even with both. A delay of 0.0005 s is half a millisecond and comes out as 1, not as 0.
  for (const Case& c : std::vector<Case>{{0.25, true, true, 750, true},
                                         {0.25, false, true, 250, false},
                                         {0.25, true, false, 250, false},
                                         {0.0, true, true, std::nullopt, false},
                                         {0.0005, false, false, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.delay) + (c.output ? " output" : "") + (c.bluetooth ? " bluetooth" : ""));
    storeConfiguration([&](Configuration& conf) { conf.speechToText.hotkeyStartDelay = c.delay; });
    launch();
    // The fixture's lists live through all the cases, so jobs left from the case before must go
    // before this one is counted.
    delays_.clear();
    pendingStarts_.clear();
    outputActive_ = c.output;
    bluetoothInput_ = c.bluetooth;
    test::LogCapture logs;
    shell_->handleVoiceTrigger(Trigger::keyDown);
    if (c.milliseconds) {
      EXPECT_EQ(delays_, std::vector<int>{*c.milliseconds});
      // The key press alone opens nothing. The session starts when the kept job is run.
      EXPECT_FALSE(shell_->voiceSessionOpen());
      ASSERT_EQ(pendingStarts_.size(), 1u);
      pendingStarts_[0]();
    } else {
      EXPECT_TRUE(delays_.empty());
    }
    EXPECT_TRUE(shell_->voiceSessionOpen());
    EXPECT_TRUE(shell_->windowSearchBusy());
    const auto lines = logs.messages("app");
    const bool logged = std::find(lines.begin(), lines.end(),
                                  "bluetooth mic + output audio active; delaying voice-search mic start 0.750s") !=
                        lines.end();
    // The log line belongs to the extended delay only, so it must be absent from each of the
    // ordinary ones.
    EXPECT_EQ(logged, c.logged);
    // Discards the recording, so the case ends without a search and the next one finds the shell
    // idle.
    shell_->handleVoiceTrigger(Trigger::keyDiscard);
    ASSERT_TRUE(waitForQt([&] { return !shell_->windowSearchBusy(); }));
    // Destroys this shell before the next case stores its configuration and launches another.
    shell_.reset();
  }
}

TEST_F(ShellSearchTest, AReleaseDuringTheDelayCancelsInHoldToTalkOnly) {
  storeConfiguration([](Configuration& c) {
    c.speechToText.hotkeyStartDelay = 0.2;
    c.speechToText.activationMode = ActivationMode::holdToTalk;
  });
  AppShell& shell = launch();
  shell.handleVoiceTrigger(Trigger::keyDown);
  shell.handleVoiceTrigger(Trigger::keyUp);
  ASSERT_EQ(pendingStarts_.size(), 1u);
  // The job still runs after the release, since nothing takes it out of the timer. It has to find
  // out for itself that it was cancelled.
  pendingStarts_[0]();
  EXPECT_FALSE(shell.voiceSessionOpen());
  EXPECT_FALSE(shell.windowSearchBusy());

  // A new press makes the older start stale.
  shell.handleVoiceTrigger(Trigger::keyDown);
  shell.handleVoiceTrigger(Trigger::keyDown);
  // One job is left from the cancelled press and two come from the presses just made, so the
  // newest are at positions 1 and 2.
  ASSERT_EQ(pendingStarts_.size(), 3u);
  // The older of the two presses must do nothing, although no release came in between. Otherwise
  // one double press could open two sessions.
  pendingStarts_[1]();
  EXPECT_FALSE(shell.voiceSessionOpen());
  pendingStarts_[2]();
  EXPECT_TRUE(shell.voiceSessionOpen());
  shell.handleVoiceTrigger(Trigger::keyDiscard);
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));

  // Tap-to-toggle: the release leaves the start pending.
  shell.coordinator()->send(AppStateMachine::ConfigChanged{shell.coordinator()->config(
      [](Configuration& c) { c.speechToText.activationMode = ActivationMode::tapToToggle; })});
  // Emptied so that the next press has its job at position 0 again.
  pendingStarts_.clear();
  shell.handleVoiceTrigger(Trigger::keyDown);
  shell.handleVoiceTrigger(Trigger::keyUp);
  ASSERT_EQ(pendingStarts_.size(), 1u);
  pendingStarts_[0]();
  EXPECT_TRUE(shell.voiceSessionOpen());
  shell.handleVoiceTrigger(Trigger::keyDiscard);
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
}

TEST_F(ShellSearchTest, ASecondPressStopsAndSearchesAndADiscardSearchesNothing) {
  storeConfiguration([](Configuration& c) {
    c.speechToText.hotkeyStartDelay = 0;
    c.speechToText.activationMode = ActivationMode::tapToToggle;
  });
  AppShell& shell = launch();
  engine_->replies = {std::string("github data")};

  shell.handleVoiceTrigger(Trigger::keyDown);
  // The microphone may start after the key press has returned, so buffers are delivered only once
  // it is capturing.
  ASSERT_TRUE(capture_->waitUntilCapturing(true));
  capture_->deliver(0.2f);
  // The first buffer warms the index a second time (the start did first).
  ASSERT_TRUE(waitForQt([&] { return log_.count("warm") == 2; }));
  shell.handleVoiceTrigger(Trigger::keyUp);  // tap-to-toggle: nothing
  EXPECT_TRUE(capture_->isCapturing());
  // In this mode the second press ends the recording and sends it to the engine, whose scripted
  // reply becomes the query.
  shell.handleVoiceTrigger(Trigger::keyDown);
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  EXPECT_EQ(log_.count("search github data (voice)"), 1);
  EXPECT_FALSE(shell.voiceSessionOpen());

  shell.handleVoiceTrigger(Trigger::keyDown);
  ASSERT_TRUE(capture_->waitUntilCapturing(true));
  shell.handleVoiceTrigger(Trigger::keyDiscard);
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  // Still the one search from before: the discarded recording added none, although the microphone
  // had been running.
  EXPECT_EQ(log_.count("search github data (voice)"), 1);
  EXPECT_FALSE(capture_->isCapturing());
}

TEST_F(ShellSearchTest, TheMenusVoiceSearchListensWithSilenceDetectionAndARefusedMicrophoneSearchesNothing) {
  // Hold-to-talk without detection in the settings.
  storeConfiguration([](Configuration& c) {
    // A menu choice has no key to release, so under these settings nothing would end the recording
    // unless this road turns on silence detection itself.
    c.speechToText.activationMode = ActivationMode::holdToTalk;
    c.speechToText.vad.enabled = false;
  });
  AppShell& shell = launch();
  engine_->replies = {std::string("mail")};
  shell.searchWindowsByVoice();
  EXPECT_TRUE(delays_.empty()) << "the menu starts at once";
  ASSERT_TRUE(capture_->waitUntilCapturing(true));
  // Speech, then silence: the detector ends the recording by itself.
  ASSERT_TRUE(waitForQt([&] {
    capture_->deliver(0.3f);
    return capture_->hasLevelHandler();
  }));
  // Ten loud buffers let the detector hear speech first, so that the quiet that follows can count
  // as its end.
  for (int i = 0; i < 10; ++i) capture_->deliver(0.3f);
  ASSERT_TRUE(waitForQt(
      [&] {
        // Each check of the condition delivers another silent buffer. The silence therefore goes
        // on until the recording has ended and the search is over, within the longer limit of 20
        // seconds.
        capture_->deliver(0.0f);
        return !shell.windowSearchBusy();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(log_.count("search mail (voice)"), 1);

  // Refused microphone.
  permissions_->set(PermissionStatus{Permission::accessibility, Permission::screenRecording});
  const int startsBefore = capture_->starts;
  shell.searchWindowsByVoice();
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  // The shell asks for the permission before it gives up, and the unchanged number of starts shows
  // that the microphone was never opened.
  EXPECT_GE(log_.count("request microphone"), 1);
  EXPECT_EQ(capture_->starts, startsBefore);
  EXPECT_EQ(log_.count("search mail (voice)"), 1);
  EXPECT_FALSE(shell.voiceSessionOpen());
}

TEST_F(ShellSearchTest, ACaptureAlreadyRunningGetsNoFirstBufferCallback) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  // Taken directly on the fake and not through the shell, so the shell's own start finds the
  // microphone in use.
  ASSERT_TRUE(capture_->start());  // dictation holds the microphone
  shell.searchWindowsByVoice();
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));  // the second start is refused
  // This buffer belongs to the other recording. If the refused search had left its callback
  // behind, the index would be warmed a second time.
  capture_->deliver(0.2f);
  QTest::qWait(50);
  EXPECT_EQ(log_.count("warm"), 1) << "only the start of the search warms the index";
  // The test started this recording itself, so it also has to end it.
  capture_->cancel();
}

// --- The transcript choice ---

TEST_F(ShellSearchTest, DivergingTranscriptsAreChosenInThePanelAndTheTypingWindowGetsTheFocusBack) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  // The launch must have handed the features a usable choice callback, since the rest of the test
  // calls it directly.
  ASSERT_TRUE(context_ && context_->chooseTranscript);

  // No readings: none at once, and no panel.
  EXPECT_EQ(context_->chooseTranscript({}, {}, {}), std::nullopt);
  EXPECT_EQ(shell.transcriptChooserPanel(), nullptr);

  // The window the user was typing in.
  QLineEdit editor;
  editor.setWindowTitle("editor");
  editor.show();
  editor.activateWindow();
  // The editor must really be the active window by the window manager's account, or there would be
  // no focus to give back.
  ASSERT_TRUE(waitForQt([&] { return EwmhActiveWindow::current() == std::uint32_t(editor.winId()); }));

  // The order of the groups is the order of the rows: "open the door" is row 0 and "open the
  // drawer" is row 1.
  const std::vector<TranscriptGroup> groups = {
      {{SpeechBackend::fluidAudio, SpeechBackend::whisperKit}, "open the door", 0.8},
      {{SpeechBackend::appleSpeechAnalyzer}, "open the drawer", 1.1}};
  // The runtime asks from its own thread and waits there.
  auto answer = std::async(std::launch::async, [&] {
    // The call blocks until the user has chosen. On this thread it would stop the events that the
    // panel needs in order to appear and to be clicked.
    return context_->chooseTranscript(groups, {SpeechBackend::nemotron}, {});
  });
  ASSERT_TRUE(waitForQt([&] {
    TranscriptChooserPanel* panel = shell.transcriptChooserPanel();
    // The panel and its window are checked one after the other, because the condition is also
    // tried before either of them exists.
    return panel && panel->window() && panel->window()->isActiveWindow();
  })) << "the panel did not show or take the focus";
  TranscriptChooserPanel* panel = shell.transcriptChooserPanel();
  EXPECT_EQ(panel->explanationLabel()->text(), TranscriptChooserPanel::explanation(groups, {SpeechBackend::nemotron}));
  // Chooses the second reading, so that an answer taken from the first row without looking at the
  // choice would fail.
  QTest::mouseClick(panel->chooser()->rowView(1).radio, Qt::LeftButton);
  panel->insertButton()->click();

  // Polls without blocking, so events go on being processed. Waiting on the future directly would
  // hold up the thread that has to finish the answer.
  ASSERT_TRUE(waitForQt([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), std::optional<std::string>("open the drawer"));
  // Deliberately not a wait: a runtime that inserts the text as soon as it has the answer needs
  // the typing window to be active already.
  EXPECT_EQ(EwmhActiveWindow::current(), std::uint32_t(editor.winId()))
      << "the answer came before the typing window was active again";
  // The panel is let go after the answer, so this one does need a wait. The next choice then
  // starts without an old panel.
  ASSERT_TRUE(waitForQt([&] { return shell.transcriptChooserPanel() == nullptr; }));

  // Cancelled: none, and the focus goes back all the same.
  auto cancelled = std::async(std::launch::async, [&] { return context_->chooseTranscript(groups, {}, {}); });
  ASSERT_TRUE(waitForQt([&] {
    TranscriptChooserPanel* open = shell.transcriptChooserPanel();
    return open && open->window() && open->window()->isActiveWindow();
  }));
  shell.transcriptChooserPanel()->cancelButton()->click();
  ASSERT_TRUE(waitForQt([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(cancelled.get(), std::nullopt);
  EXPECT_EQ(EwmhActiveWindow::current(), std::uint32_t(editor.winId()));
}

TEST_F(ShellSearchTest, TheSpokenQueryShowsTheIndicatorUntilItEnds) {
  storeConfiguration([](Configuration& c) {
    c.speechToText.hotkeyStartDelay = 0;
    c.speechToText.activationMode = ActivationMode::tapToToggle;
    // Chosen so that the subtitle below can be compared with the name of a known backend.
    c.speechToText.backend = SpeechBackend::whisperKit;
  });
  AppShell& shell = launch();
  SttIndicator* indicator = shell.dictationIndicator();
  ASSERT_NE(indicator, nullptr);
  engine_->replies = {std::string("terminal")};

  shell.handleVoiceTrigger(Trigger::keyDown);
  ASSERT_TRUE(capture_->waitUntilCapturing(true));
  ASSERT_TRUE(waitForQt([&] { return indicator->isVisible(); }));
  // Only the beginning is compared, here and for "Listening", so text that follows it does not
  // matter.
  EXPECT_TRUE(indicator->title().startsWith("Starting microphone…")) << indicator->title().toStdString();
  EXPECT_EQ(indicator->subtitle(), QString::fromUtf8(displayName(SpeechBackend::whisperKit).data()));
  // No buffer has arrived yet, so the indicator names the default input. The device's own name
  // replaces it after the first buffer.
  EXPECT_EQ(indicator->device(), "🎙 default input");

  // The first buffer: live, with the capture's format.
  capture_->deliver(0.2f);
  ASSERT_TRUE(waitForQt([&] { return indicator->title().startsWith("Listening"); }));
  EXPECT_EQ(indicator->device(), "🎙 Fake mic");
  EXPECT_EQ(indicator->detail(), QString::fromStdString(capture_->format->summary()));

  shell.handleVoiceTrigger(Trigger::keyDown);  // the second press stops and searches
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  EXPECT_EQ(log_.count("search terminal (voice)"), 1);
  // Checked without a wait: by the time the search is no longer busy the indicator must already be
  // hidden.
  EXPECT_FALSE(indicator->isVisible());

  // A refused microphone never shows it.
  permissions_->set(PermissionStatus{Permission::accessibility, Permission::screenRecording});
  shell.searchWindowsByVoice();
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));
  EXPECT_FALSE(indicator->isVisible());
}

// --- The three menu rows ---

TEST_F(ShellSearchTest, TheThreeMenuRowsStartTheirOperationsWhileEnabledAndLeaveTheConfigurationAlone) {
  storeConfiguration([](Configuration&) {});
  AppShell& shell = launch();
  // Taken after the launch, so anything the shell writes while starting is not counted as a change
  // made by the menu rows.
  const std::string before = fileText(configFile());
  QMenu* menu = shell.menuBar()->menu();
  shell.coordinator()->send(AppStateMachine::MenuOpened{});

  // The menu is built afresh for each rendering: rows are looked up when used.
  auto row = [menu](const char* title) {
    // Failures are only noted here, because a fatal assertion cannot be used in a function that
    // returns a value. Callers therefore check the pointer again before using it.
    QAction* action = test::findMenuRow(menu, QString::fromUtf8(title));
    EXPECT_TRUE(action) << title;
    EXPECT_TRUE(action && action->isEnabled()) << title;
    return action;
  };
  QAction* search = row("Search Windows…");
  ASSERT_TRUE(search);
  search->trigger();
  ASSERT_TRUE(waitForQt([&] { return queryPanelVisible(); }));
  // Closes the query panel so that the shell is idle again. The voice row would otherwise meet a
  // busy search.
  static_cast<QDialog*>(queryPanel())->reject();
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));

  QAction* voice = row("Search Windows by Voice…");
  ASSERT_TRUE(voice);
  voice->trigger();
  EXPECT_TRUE(delays_.empty());
  ASSERT_TRUE(capture_->waitUntilCapturing(true));
  shell.handleVoiceTrigger(Trigger::keyDiscard);
  ASSERT_TRUE(waitForQt([&] { return !shell.windowSearchBusy(); }));

  goalAnswer_ = std::nullopt;
  QAction* goal = row("Run Agent Goal…");
  ASSERT_TRUE(goal);
  goal->trigger();
  // The row reached the prompt, and the cancelled answer keeps a goal from running.
  EXPECT_EQ(goalPrompts_, 1);
  EXPECT_EQ(fileText(configFile()), before);

  // Features off: the rows are disabled.
  shell_.reset();
  storeConfiguration([](Configuration& c) {
    c.windowSearch.enabled = false;
    c.agent.enabled = false;
  });
  launch().coordinator()->send(AppStateMachine::MenuOpened{});
  // The earlier menu went with its shell. The row helper still holds that old pointer, so the rows
  // are looked up in the new menu directly.
  menu = shell_->menuBar()->menu();
  for (const QString& title :
       {QStringLiteral("Search Windows…"), QStringLiteral("Search Windows by Voice…"), QStringLiteral("Run Agent Goal…")}) {
    QAction* row = test::findMenuRow(menu, title);
    // A switched-off feature keeps its row in the menu. The row is disabled, not removed.
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isEnabled()) << title.toStdString();
  }
}

}  // namespace
}  // namespace orvane
