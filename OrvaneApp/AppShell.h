#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneApp/AppCoordinator.h"
#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneApp/FeatureCallbackLink.h"
#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/ModelStatusSink.h"
#include "OrvaneApp/Settings/SettingsWindowController.h"
#include "OrvaneKit/Config/APIEndpointConfig.h"
#include "OrvaneKit/Config/FileConfigurationStore.h"

class QSettings;
class QWidget;

namespace orvane {

class MenuBarController;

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
  // Shows the welcome alert and returns once it is dismissed (Welcome::present).
  std::function<void(const std::string& informativeText)> presentWelcome;
  // Shows a file selected in the desktop's file manager.
  std::function<void(const std::filesystem::path& file)> revealFile;
  AppCoordinatorServices::EngineFactory makeEngine;  // the X11 window engine
  // The model registry of the model manager (RegistryAssembly over the models folder).
  ModelManagerController::RegistryFactory modelRegistry;
  std::shared_ptr<AlertPresenting> alerts;           // message boxes
  EnvironmentLookup environment = processEnvironment;
};

// The application delegate: builds the running application when launching
// finishes (shortcuts, optional reset, configuration, tray menu, feature
// context, coordinator, status forwarding, menu wiring, the one-time welcome,
// the launch event) and forwards activation, termination and URLs. Main thread.
class AppShell : public QObject, private FeatureCallbackHost {
 public:
  // The key of the welcome flag in the user defaults.
  static constexpr std::string_view onboardedKey = "com.brevik.orvane.hasOnboarded";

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
  // URLs of the application's scheme, from the command line or a later launch.
  void open(const std::vector<std::string>& urls);

  void showAboutPanel();
  // Creates the configuration file with the defaults when there is none, then
  // shows it in the file manager.
  void openConfigFile();
  // Fills the tray menu's callbacks: configuration edits go by the one road
  // (copy, change, validate, configChanged), commands to the coordinator or
  // the shell. The window-search, voice and agent rows stay empty here.
  void wireMenu(MenuBarController& menu, AppCoordinator& coordinator);

  AppCoordinator* coordinator() const { return coordinator_.get(); }
  MenuBarController* menuBar() const { return menuBar_.get(); }
  SettingsWindowController* settings() const { return settings_.get(); }
  FileConfigurationStore& store() const { return *services_.store; }
  const std::vector<FeatureDescriptor>& featureDescriptors() const { return descriptors_; }

  // The live services; what `services` leaves empty is filled in.
  static AppShellServices liveServices(AppShellServices services);

 private:
  void installMainShortcuts();
  void presentWelcomeIfNeeded();

  // The feature callbacks of the window-search, voice and agent paths: until
  // those paths exist they answer their neutral values at once.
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
  std::shared_ptr<PulseAudioCapture> capture_;
  std::shared_ptr<ModelStatusSink> modelStatusSink_;
  std::unique_ptr<FeatureCallbackLink> callbackLink_;
  std::unique_ptr<MainKeys> mainKeys_;
  std::unique_ptr<MenuBarController> menuBar_;
  std::vector<FeatureDescriptor> descriptors_;
  std::unique_ptr<AppCoordinator> coordinator_;
  std::unique_ptr<SettingsWindowController> settings_;
  bool launched_ = false;
  bool shutDown_ = false;
};

}  // namespace orvane
