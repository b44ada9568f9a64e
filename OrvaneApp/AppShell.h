#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneApp/Agent/AgentProgressPresenting.h"
#include "OrvaneApp/AppCoordinator.h"
#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneApp/FeatureCallbackLink.h"
#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/ModelStatusSink.h"
#include "OrvaneApp/Settings/SettingsWindowController.h"
#include "OrvaneKit/Actions/ActionResult.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"
#include "OrvaneKit/Geometry/SnapZone.h"
#include "OrvaneKit/STT/AudioCapturing.h"
#include "OrvaneKit/STT/SoundSourceWatching.h"
#include "OrvaneKit/STT/VoiceStopSignal.h"
#include "OrvaneKit/Support/BackgroundTask.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"
#include "OrvaneKit/WindowSearch/WindowSearchTrace.h"

class QSettings;
class QWidget;

namespace orvane {

class ConfigurationFileWatcher;
class FrontmostWindowOperating;
class SerialQueue;
struct SnapConfiguration;
class MenuBarController;
class WindowSearchTraceOverlay;
class WindowSearchInputPanel;
class WindowPickerPanel;
class TranscriptChooserPanel;

// The keys of a main menu, for every window of the application: Ctrl+Q quits
// by the normal path, Ctrl+W closes and Ctrl+M minimises the active window.
class MainKeys : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// What the shell uses of the desktop. Empty members take the live service;
// tests put recording fakes in their place.
struct AppShellServices {
  std::shared_ptr<PermissionChecking> permissions;  // SystemPermissionChecker
  // The file store at the default file, with the Secret Service for the keys
  // (none when no Secret Service answers).
  std::shared_ptr<FileConfigurationStore> store;
  // The user defaults: QSettings("brevik", "orvane").
  std::function<std::unique_ptr<QSettings>()> userDefaults;
  // Shows the welcome alert without waiting for it and calls `dismissed` once
  // the user closed it (Welcome::present). Gives the alert, which the shell
  // closes when it goes first; fakes give none.
  std::function<QWidget*(const std::string& informativeText, std::function<void()> dismissed)> presentWelcome;
  // The modifiers the current keymap can give; nothing when unknown
  // (currentKeymapModifiers).
  std::function<std::optional<Modifier>()> keymapModifiers;
  // Shows a file selected in the desktop's file manager; false when nothing
  // took the request.
  std::function<bool(const std::filesystem::path& file)> revealFile;
  AppCoordinatorServices::EngineFactory makeEngine;  // the X11 window engine
  // The model registry of the model manager (RegistryAssembly over the models folder).
  ModelManagerController::RegistryFactory modelRegistry;
  std::shared_ptr<AlertPresenting> alerts;           // message boxes
  EnvironmentLookup environment = processEnvironment;
  // The goal prompt: the typed goal, or nothing when the user cancelled.
  std::function<std::optional<std::string>()> promptGoal;
  // Runs `job` once on the main thread after `milliseconds` (a single-shot timer).
  std::function<void(int milliseconds, std::function<void()> job)> startLater;
  // Whether the default sound output plays now, and whether the default input
  // is a Bluetooth device (the sound server's probes).
  std::function<bool()> isOutputActive;
  std::function<bool()> isDefaultInputBluetooth;
  // The microphone of voice queries; empty: the shell's one capture, shared
  // with dictation.
  std::shared_ptr<AudioCapturing> capture;
  // Tells of sound sources coming and going and of the sound server going
  // away, so dictation follows at once; empty: the libpulse subscription.
  std::shared_ptr<SoundSourceWatching> soundSources;
  // Shows the Settings window at a pane; empty: the shell's Settings window.
  std::function<void(SettingsPane pane)> showSettings;
  // The screen inventory panel and overlay the coordinator drives; empty: the
  // Qt ones, made at launch (ScreenInventoryPanel, ScreenInventoryOverlay).
  std::shared_ptr<ScreenInventoryPanelPresenting> screenInventoryPanel;
  std::shared_ptr<ScreenInventoryOverlayPresenting> screenInventoryOverlay;
  // The panel of the running goal; empty: the Qt one (AgentProgressPanel).
  std::shared_ptr<AgentProgressPresenting> agentProgress;
  // The running applications the Settings window's denylist editor offers
  // (X11RunningApplications).
  std::shared_ptr<RunningApplicationListing> runningApplications;
  // The operations on the focused window that spoken window commands run,
  // made with the snap settings of that moment (the desktop backend's).
  std::function<std::shared_ptr<FrontmostWindowOperating>(const SnapConfiguration& snap)> windowOps;
};

// What the result alert of an agent goal says.
struct AgentResultMessage {
  std::string title;
  std::string detail;
  Alert::Style style = Alert::Style::informational;
  std::optional<SettingsPane> settingsPane;  // models or agent
  std::string settingsButtonTitle;          // empty without a pane

  bool operator==(const AgentResultMessage&) const = default;
};

// The application delegate: builds the running application when launching
// finishes (shortcuts, optional reset, configuration, tray menu, feature
// context, coordinator, status forwarding, menu wiring, the one-time welcome,
// the launch event) and forwards activation, termination and URLs. Main thread.
class AppShell : public QObject, private FeatureCallbackHost {
 public:
  // The key of the welcome flag in the user defaults.
  static constexpr std::string_view onboardedKey = "com.brevik.orvane.hasOnboarded";
  // How long a notice about the microphone waits for a stopped dictation to close its indicator.
  static constexpr int noticeAfterStopMilliseconds = 300;

  AppShell(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
           std::function<std::vector<FeatureDescriptor>(const AppFeatureContext&)> featureProvider,
           AppShellServices services = {});
  ~AppShell() override;

  // The launch sequence, once.
  void applicationDidFinishLaunching();
  // The application became active: the coordinator re-reads the permissions.
  void applicationDidBecomeActive();
  // The event loop is about to end: the coordinator shuts down.
  void applicationWillTerminate();
  // The sound server's sources changed: the permissions are read again, so
  // dictation starts or stops with its microphone, and a server that went
  // away is told on screen. Main thread.
  void soundSourcesChanged(const SoundSources& sources);
  // URLs of the application's scheme, from the command line or a later launch.
  void open(const std::vector<std::string>& urls);

  void showAboutPanel();
  // Creates the configuration file with the defaults when there is none, then
  // shows it in the file manager; when that fails, an alert names the file.
  void openConfigFile();
  // Fills the tray menu's callbacks: configuration edits go by the one road
  // (copy, change, validate, configChanged), commands to the coordinator or
  // the shell; the window-search, voice and agent rows start the shell's own
  // operations.
  void wireMenu(MenuBarController& menu, AppCoordinator& coordinator);

  AppCoordinator* coordinator() const { return coordinator_.get(); }
  MenuBarController* menuBar() const { return menuBar_.get(); }
  SettingsWindowController* settings() const { return settings_.get(); }
  // The screen inventory panel and overlay handed to the coordinator (none before launch).
  ScreenInventoryPanelPresenting* screenInventoryPanel() const { return services_.screenInventoryPanel.get(); }
  ScreenInventoryOverlayPresenting* screenInventoryOverlay() const { return services_.screenInventoryOverlay.get(); }
  FileConfigurationStore& store() const { return *services_.store; }
  const std::vector<FeatureDescriptor>& featureDescriptors() const { return descriptors_; }

  // Window search from the shell: typed, spoken and from a voice command.
  void promptWindowSearch();
  void startWindowSearch(WindowSearchInput input);
  void cancelWindowSearch();
  void applyWindowSearchEvent(const WindowSearchEvent& event);
  void searchWindowsByVoice();
  void handleVoiceTrigger(MicActivationPolicy::Trigger trigger);
  // Always true.
  bool handleVoiceCommand(const VoiceCommand& command);
  void promptAgentGoal();
  // Runs a typed or spoken goal with the progress panel shown while it runs,
  // then the result alert.
  void runAgentGoalWithProgress(const std::string& goal,
                                std::function<void(const std::vector<ActionResult>&)> beforeResult = {});
  void presentAgentResult(const std::vector<ActionResult>& results);
  static AgentResultMessage agentResultMessage(const std::vector<ActionResult>& results);
  // The live goal prompt: a dialog with one field, "Run" and "Cancel".
  static std::optional<std::string> runGoalPrompt();

  bool windowSearchBusy() const { return windowSearchBusy_; }
  bool voiceSessionOpen() const { return voicePolicy_.has_value(); }
  bool voiceStartPending() const { return pendingVoiceStart_; }
  WindowSearchTraceOverlay& traceOverlay() const { return *windowSearchTraceOverlay_; }
  WindowSearchInputPanel& searchInputPanel() const { return *windowSearchInput_; }
  WindowPickerPanel& windowPicker() const { return *windowPicker_; }
  // The one dictation indicator, made at launch; null before.
  SttIndicator* dictationIndicator() const { return indicator_.get(); }
  // The transcript choice shown last and not yet answered; null when none is.
  TranscriptChooserPanel* transcriptChooserPanel() const;

  // The live services; what `services` leaves empty is filled in.
  static AppShellServices liveServices(AppShellServices services);

 private:
  void installMainShortcuts();
  void presentWelcomeIfNeeded();

  using QueryDone = std::function<void(std::optional<std::string>)>;
  SpeechToTextConfiguration currentSpeechConfiguration() const;
  void acquireTextQuery(const std::string& initial, QueryDone done);
  void acquireVoiceQuery(bool held, QueryDone done);
  void presentWindowSearchUnavailable(const std::string& reason);
  void scheduleVoiceSearchStart();
  void beginVoiceSearchHotkeySession(std::optional<std::uint64_t> generation,
                                     const SpeechToTextConfiguration& configuration);
  void cancelPendingVoiceStart();
  void fireVoiceStop(VoiceStopSignal::Outcome outcome);
  void runVoiceAgentGoal(const std::string& goal);
  // Snaps (`zone`) or minimises (none) the focused window, off the main
  // thread; a failure is told in the command's alert.
  void runVoiceWindowCommand(std::optional<SnapZone> zone);
  void startVoiceCommandWindowSearch(const std::string& query);
  void runVoiceScreenInventoryCommand(const ScreenInventoryCommand& command);
  void presentVoiceCommandIssue(const std::string& message);
  void endWindowSearchTask(std::uint64_t task);

  // The feature callbacks, on the main thread.
  void chooseTranscript(const std::vector<TranscriptGroup>& groups,
                        const std::vector<SpeechToTextConfiguration::Backend>& failed,
                        Reply<std::optional<std::string>> reply) override;
  void onSearchEvent(const WindowSearchEvent& event) override;
  void chooseHit(const WindowSearchPickerViewState& state, const AppFeatureContext::Thumbnails& thumbnails,
                 WindowSearchInput input, Reply<WindowPickerOutcome> reply) override;
  void reacquire(WindowSearchInput input, const std::string& previousQuery,
                 Reply<std::optional<std::string>> reply) override;
  void onTextHotkey() override;
  void onVoiceTrigger(MicActivationPolicy::Trigger trigger) override;
  void onVoiceCommand(const VoiceCommand& command, Reply<bool> reply) override;

  InferenceTransportFactory transportFactory_;
  TranscriberFactory transcriberFactory_;
  std::function<std::vector<FeatureDescriptor>(const AppFeatureContext&)> featureProvider_;
  AppShellServices services_;
  MainThreadExecutor mainThread_;
  std::shared_ptr<SttIndicator> indicator_;
  std::shared_ptr<OwnWindowsHiding> ownWindows_;
  std::shared_ptr<PulseAudioCapture> capture_;
  std::shared_ptr<ModelStatusSink> modelStatusSink_;
  std::unique_ptr<FeatureCallbackLink> callbackLink_;
  std::unique_ptr<MainKeys> mainKeys_;
  std::unique_ptr<MenuBarController> menuBar_;
  std::vector<FeatureDescriptor> descriptors_;
  // The features the build has that the session's backend cannot serve, in plain words.
  std::vector<std::string> unavailableFeatures_;
  std::unique_ptr<AppCoordinator> coordinator_;
  std::unique_ptr<SettingsWindowController> settings_;
  std::unique_ptr<ConfigurationFileWatcher> configurationWatcher_;
  bool launched_ = false;
  bool shutDown_ = false;
  QPointer<QWidget> welcome_;

  // Window search and voice search.
  std::unique_ptr<WindowSearchTraceOverlay> windowSearchTraceOverlay_;
  WindowSearchTrace windowSearchTrace_;
  std::unique_ptr<WindowSearchInputPanel> windowSearchInput_;
  std::unique_ptr<WindowPickerPanel> windowPicker_;
  // One panel per transcript choice, kept until it has answered.
  std::vector<std::shared_ptr<TranscriptChooserPanel>> transcriptPanels_;
  bool windowSearchTraceActive_ = false;
  bool windowSearchRaisedAWindow_ = false;
  std::optional<std::size_t> windowSearchLastRankCount_;
  bool windowSearchBusy_ = false;
  // The running search task by number (0: none); a task whose number is no
  // longer current was cancelled and drops what it gets.
  std::uint64_t windowSearchTask_ = 0;
  std::uint64_t nextWindowSearchTask_ = 0;
  std::optional<MicActivationPolicy> voicePolicy_;
  std::shared_ptr<VoiceStopSignal> voiceStopSignal_;
  bool pendingVoiceStart_ = false;
  std::uint64_t pendingVoiceStartGeneration_ = 0;
  bool pendingVoiceHeld_ = false;
  // The recording and transcription of the running voice query.
  BackgroundTask<std::optional<std::string>> voiceQuery_;
  QueryDone voiceQueryDone_;
  std::function<void()> voiceQueryCleanup_;
  // Spoken window commands, one at a time, in the order said.
  std::unique_ptr<SerialQueue> windowCommands_;
  // Alive while the shell is: callbacks posted elsewhere check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // What the sound source watch told last; none before its first word.
  std::optional<SoundSources> soundSourcesSeen_;
};

}  // namespace orvane
