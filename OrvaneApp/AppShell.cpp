#include "OrvaneApp/AppShell.h"

#include "OrvaneApp/Agent/AgentProgressPanel.h"

#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QSettings>
#include <QKeyEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <set>

#include "OrvaneApp/About/AppAboutPanel.h"
#include "OrvaneApp/ConfigurationFileWatcher.h"
#include "OrvaneApp/Launch/URLControl.h"
#include "OrvaneApp/Launch/Welcome.h"
#include "OrvaneApp/LiveWindowEngine.h"
#include "OrvaneApp/Menu/LoginItem.h"
#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneApp/Overlays/ScreenInventoryOverlay.h"
#include "OrvaneApp/Backend/QtOwnWindowsHider.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanel.h"
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>

#include "OrvaneApp/WindowSearch/WindowPickerPanel.h"
#include "OrvaneApp/WindowSearch/WindowPickerViews.h"
#include "OrvaneApp/WindowSearch/WindowSearchInputPanel.h"
#include "OrvaneApp/WindowSearch/WindowSearchTraceOverlay.h"
#include "OrvanePlatform/PulseAudio/AudioInputDeviceMonitor.h"
#include "OrvanePlatform/PulseAudio/PulseSourceWatch.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvanePlatform/PulseAudio/SystemAudioOutputMonitor.h"
#include "OrvaneKit/Accessibility/PermissionChecking.h"
#include "OrvaneKit/Support/AppIdentity.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneApp/Backend/NativeWindows.h"
#include "OrvaneKit/Support/SerialQueue.h"
#include "OrvanePlatform/SecretService/SecretServiceKeyStore.h"

namespace orvane {
namespace {

// The desktop's file manager shows the file selected
// (org.freedesktop.FileManager1); without one, the folder opens. False when
// neither was taken.
bool revealInFileManager(const std::filesystem::path& file) {
  const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  call << QStringList{uri} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    const QDBusMessage answer = bus.call(call, QDBus::Block, 3000);
    if (answer.type() == QDBusMessage::ReplyMessage) return true;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

// The Secret Service when the session has one; none otherwise, so the keys
// stay in memory for the session.
std::shared_ptr<CredentialStoring> liveCredentialStore() {
  auto keys = std::make_shared<SecretServiceKeyStore>();
  auto probe = keys->read(FileConfigurationStore::keySections.front());
  if (!probe && probe.error().code == CredentialError::Code::unavailable) return nullptr;
  return keys;
}

std::string featureWords(FeatureID id) {
  switch (id) {
    case FeatureID::windowSearch: return "window search";
    case FeatureID::agent: return "the agent";
    case FeatureID::speechToText: return "dictation";
    case FeatureID::windowManager: return "the window chords";
  }
  return {};
}

// The system's permissions, with input access as the session's backend has it.
class SessionPermissionChecker final : public PermissionChecking {
 public:
  SessionPermissionChecker(std::shared_ptr<PermissionChecking> system, std::function<bool()> inputAccess)
      : system_(std::move(system)), inputAccess_(std::move(inputAccess)) {}
  PermissionStatus current() const override {
    std::set<Permission> granted;
    const PermissionStatus system = system_->current();
    for (Permission p : {Permission::microphone, Permission::screenRecording}) {
      if (system.isGranted(p)) granted.insert(p);
    }
    if (inputAccess_()) granted.insert(Permission::accessibility);
    return PermissionStatus(granted);
  }
  bool requestAccessibility() override { return inputAccess_(); }
  bool request(Permission permission, std::stop_token stop) override {
    if (permission == Permission::accessibility) return inputAccess_();
    return system_->request(permission, std::move(stop));
  }

 private:
  std::shared_ptr<PermissionChecking> system_;
  std::function<bool()> inputAccess_;
};

// Whether the session's backend has what a feature needs; an empty desktop
// (a shell under test with its own fakes) offers everything.
bool desktopOffers(const DesktopServices& desktop, FeatureID id) {
  if (!desktop.session.isWayland()) return true;
  switch (id) {
    case FeatureID::windowSearch: return desktop.offersWindowSearch();
    case FeatureID::agent: return desktop.offersAgent();
    case FeatureID::speechToText: return desktop.offersDictation();
    default: return true;
  }
}

}  // namespace

AppShellServices AppShell::liveServices(AppShellServices services) {
  if (!services.permissions && DesktopBackend::current().makePermissionChecker) {
    // A backend that knows its session's grants (sway) answers for all three.
    services.permissions = DesktopBackend::current().makePermissionChecker();
  }
  if (!services.permissions) {
    services.permissions = DesktopBackend::systemPermissions();
    if (const auto& inputAccess = DesktopBackend::current().inputAccessGranted) {
      services.permissions = std::make_shared<SessionPermissionChecker>(services.permissions, inputAccess);
    }
  }
  if (!services.store) services.store = std::make_shared<FileConfigurationStore>(liveCredentialStore());
  if (!services.userDefaults) {
    services.userDefaults = [] { return std::make_unique<QSettings>(QStringLiteral("brevik"), QStringLiteral("orvane")); };
  }
  if (!services.presentWelcome) {
    services.presentWelcome = [](const std::string& text, std::function<void()> dismissed) {
      return Welcome::present(text, std::move(dismissed));
    };
  }
  if (!services.keymapModifiers) {
    services.keymapModifiers = [] {
      const auto& desktop = DesktopBackend::current();
      return desktop.keymapModifiers ? desktop.keymapModifiers() : std::nullopt;
    };
  }
  if (!services.revealFile) services.revealFile = revealInFileManager;
  if (!services.makeEngine) services.makeEngine = makeLiveWindowEngine;
  if (!services.alerts) services.alerts = std::make_shared<MessageBoxAlertPresenter>();
  if (!services.environment) services.environment = processEnvironment;
  if (!services.promptGoal) services.promptGoal = &AppShell::runGoalPrompt;
  if (!services.startLater) {
    services.startLater = [](int milliseconds, std::function<void()> job) {
      QTimer::singleShot(milliseconds, qApp, std::move(job));
    };
  }
  if (!services.runningApplications && DesktopBackend::current().makeRunningApplications) {
    services.runningApplications = DesktopBackend::current().makeRunningApplications();
  }
  if (!services.windowOps) {
    services.windowOps = [](const SnapConfiguration& snap) -> std::shared_ptr<FrontmostWindowOperating> {
      return DesktopBackend::windowOperations(DesktopBackend::current().session, snap);
    };
  }
  if (!services.isOutputActive) services.isOutputActive = [] { return SystemAudioOutputMonitor::isOutputActive(); };
  if (!services.isDefaultInputBluetooth) {
    services.isDefaultInputBluetooth = [] { return AudioInputDeviceMonitor::isDefaultInputBluetooth(); };
  }
  if (!services.soundSources) services.soundSources = std::make_shared<PulseSourceWatch>();
  return services;
}

AppShell::AppShell(InferenceTransportFactory transportFactory, TranscriberFactory transcriberFactory,
                   std::function<std::vector<FeatureDescriptor>(const AppFeatureContext&)> featureProvider,
                   AppShellServices services)
    : transportFactory_(std::move(transportFactory)),
      transcriberFactory_(std::move(transcriberFactory)),
      featureProvider_(std::move(featureProvider)),
      services_(liveServices(std::move(services))),
      modelStatusSink_(std::make_shared<ModelStatusSink>()),
      callbackLink_(std::make_unique<FeatureCallbackLink>(static_cast<FeatureCallbackHost&>(*this), mainThread_)),
      windowSearchTraceOverlay_(std::make_unique<WindowSearchTraceOverlay>()),
      windowSearchInput_(std::make_unique<WindowSearchInputPanel>()),
      windowPicker_(std::make_unique<WindowPickerPanel>()) {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) applicationDidBecomeActive();
  });
  connect(qApp, &QCoreApplication::aboutToQuit, this, &AppShell::applicationWillTerminate);
}

AppShell::~AppShell() {
  applicationWillTerminate();
  // The features' callbacks go neutral before anything they could reach goes.
  callbackLink_.reset();
  *alive_ = false;
  alive_.reset();
  // A window command under way finishes first; what it posts is dropped.
  windowCommands_.reset();
  if (voiceStopSignal_) voiceStopSignal_->fire(VoiceStopSignal::Outcome::cancel);
  voiceQuery_.stop();
  modelStatusSink_->forward = nullptr;
  modelStatusSink_->forwardSttEngine = nullptr;
  modelStatusSink_->forwardNotice = nullptr;
  configurationWatcher_.reset();
  settings_.reset();
  coordinator_.reset();
  // A welcome still open goes with the shell, without counting as seen.
  delete welcome_.data();
}

void AppShell::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;

  // 1. The keys of a main menu, as application-wide shortcuts.
  installMainShortcuts();
  if (DesktopBackend::current().session.kind == DesktopSession::Kind::sway) NativeWindows::followPlacementUnderSway();
  if (DesktopBackend::current().session.kind == DesktopSession::Kind::kwin) NativeWindows::followPlacementUnderKWin();

  // Saves that a crash interrupted leave hidden temporary files; only the one
  // running instance gets here, before the first load.
  services_.store->removeStrayTemporaryFiles();

  // 2. The reset, for the exact value "1" only.
  if (FileConfigurationStore::resetIfRequested(*services_.store, services_.environment)) {
    services_.userDefaults()->remove(QString::fromUtf8(onboardedKey.data(), onboardedKey.size()));
    Log::app().info("ORVANE_RESET=1 — wiped persisted config and onboarding flag");
  }

  // 3. The configuration (never fails: defaults, clamped), its default
  //    resize chord made one the keyboard has.
  const std::optional<Modifier> keymap = services_.keymapModifiers();
  Configuration configuration = services_.store->load();
  if (keymap) configuration = configuration.adaptedToKeymap(*keymap);

  // 4. The tray menu, told which modifiers the keymap can give.
  menuBar_ = std::make_unique<MenuBarController>();
  menuBar_->setKeymapModifiers(keymap);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    Log::app().warn("no system tray is running; the tray icon appears once one starts");
  }

  // 5. The feature context, with the one dictation indicator and the one
  //    microphone capture, made here on the main thread.
  if (!indicator_) indicator_ = std::make_shared<SttIndicator>();
  if (!capture_) capture_ = std::make_shared<PulseAudioCapture>();
  if (!services_.capture) services_.capture = capture_;
  AppFeatureContext context = AppFeatureContext::make(indicator_, modelStatusSink_, capture_, transportFactory_,
                                                      transcriberFactory_, *callbackLink_);
  // Hiding our windows for a capture is X11 work; other backends capture without it.
  if (!ownWindows_ && DesktopBackend::current().session.kind == DesktopSession::Kind::x11) {
    ownWindows_ = std::make_shared<QtOwnWindowsHider>();
  }
  context.ownWindows = ownWindows_;

  // 6. The descriptors.
  descriptors_ = featureProvider_ ? featureProvider_(context) : std::vector<FeatureDescriptor>{};
  // A feature the session's backend cannot serve is not offered at all.
  std::erase_if(descriptors_, [&](const FeatureDescriptor& descriptor) {
    if (desktopOffers(context.desktop, descriptor.id)) return false;
    unavailableFeatures_.push_back(featureWords(descriptor.id));
    return true;
  });
  menuBar_->setDesktopSession(context.desktop.session);

  // 7. The coordinator.
  AppCoordinatorServices coordinatorServices;
  coordinatorServices.permissions = services_.permissions;
  coordinatorServices.store = services_.store;
  coordinatorServices.makeEngine = services_.makeEngine;
  coordinatorServices.featureDescriptors = descriptors_;
  coordinatorServices.transportFactory = transportFactory_;
  coordinatorServices.transcriberFactory = transcriberFactory_;
  coordinatorServices.menu = menuBar_.get();
  coordinatorServices.mainThread = &mainThread_;
  coordinatorServices.alerts = services_.alerts;
  coordinatorServices.configurationFile = services_.store->fileURL();
  if (!services_.screenInventoryPanel) services_.screenInventoryPanel = std::make_shared<ScreenInventoryPanel>();
  if (!services_.screenInventoryOverlay) services_.screenInventoryOverlay = std::make_shared<ScreenInventoryOverlay>();
  // The marks never cover the panel's rows and buttons.
  if (auto* overlay = dynamic_cast<ScreenInventoryOverlay*>(services_.screenInventoryOverlay.get())) {
    std::weak_ptr<ScreenInventoryPanelPresenting> weakPanel = services_.screenInventoryPanel;
    overlay->keepClearOf([weakPanel]() -> QWidget* {
      auto* panel = dynamic_cast<ScreenInventoryPanel*>(weakPanel.lock().get());
      return panel && panel->isWindowBuilt() ? panel->window() : nullptr;
    });
  }
  if (!services_.agentProgress) services_.agentProgress = std::make_shared<AgentProgressPanel>();
  coordinatorServices.screenInventoryPanel = services_.screenInventoryPanel;
  coordinatorServices.screenInventoryOverlay = services_.screenInventoryOverlay;
  coordinator_ = std::make_unique<AppCoordinator>(configuration, std::move(coordinatorServices));

  // 8. The Settings window's controller (nothing shown yet).
  settings_ = std::make_unique<SettingsWindowController>(*coordinator_, mainThread_, services_.alerts,
                                                         services_.modelRegistry, services_.runningApplications);
  settings_->settings().setKeymapModifiers(keymap);

  // 9. Status reports reach the coordinator's tables while it exists.
  modelStatusSink_->forward = [this](FeatureID feature, const ModelStatus& status) {
    if (coordinator_) coordinator_->modelStatusChanged(feature, status);
  };
  modelStatusSink_->forwardSttEngine = [this](SpeechBackend backend, const ModelStatus& status) {
    if (coordinator_) coordinator_->sttEngineStatusChanged(backend, status);
  };
  modelStatusSink_->forwardNotice = [this](const std::string& notice) {
    if (coordinator_) coordinator_->setModelNotice(notice);
  };

  // 10. The menu's rows.
  wireMenu(*menuBar_, *coordinator_);

  // What the load found in the file, told in the tray and in a notice.
  coordinator_->configurationFileRead(services_.store->lastReadReport(), ConfigurationReadMoment::launch);

  // The file edited on disk takes the same road as a change in the tray,
  // except that it is not saved back.
  ConfigurationFileWatcher::Callbacks watching;
  watching.reload = [store = services_.store, keymap](const Configuration& running) {
    auto read = store->reload(running);
    if (read && keymap) *read = read->adaptedToKeymap(*keymap);
    return read;
  };
  watching.running = [this] { return coordinator_ ? coordinator_->currentConfiguration() : Configuration::defaultValue(); };
  watching.ownWrite = [store = services_.store](const std::string& text) { return store->takeOwnWrite(text); };
  watching.apply = [this](const Configuration& configuration) {
    if (!coordinator_) return;
    if (configuration != coordinator_->currentConfiguration()) {
      Log::app().info("config.json changed on disk; its settings apply now");
      coordinator_->applyConfigurationFromDisk(configuration);
    }
    coordinator_->configurationFileRead(services_.store->lastReadReport(), ConfigurationReadMoment::reload);
  };
  watching.refused = [this](const std::string&) {
    if (coordinator_) {
      coordinator_->configurationFileRead(services_.store->lastReadReport(), ConfigurationReadMoment::reload);
    }
  };
  configurationWatcher_ =
      std::make_unique<ConfigurationFileWatcher>(services_.store->fileURL(), std::move(watching));

  // 11. The launch event, with the Accessibility state read now: the window
  //     engine, the tray menu and the features start before the welcome
  //     shows, so the chords it describes work while it is open.
  coordinator_->send(AppStateMachine::Launched{services_.permissions->current().isGranted(Permission::accessibility)});

  // The microphone comes and goes with the sound server's sources; the
  // watch's first word is the state at launch, already read above.
  services_.soundSources->start([this, alive = std::weak_ptr<bool>(alive_)](const SoundSources& sources) {
    mainThread_.post([this, alive, sources] {
      if (alive.lock()) soundSourcesChanged(sources);
    });
  });

  // 12. The one-time welcome, left open while everything runs.
  presentWelcomeIfNeeded();

  // 13 and 14. The first model work; launching does not wait for it.
  coordinator_->reconcileModelSelection("launch");
  mainThread_.post([this] {
    if (coordinator_) coordinator_->refreshSttDownloadedState();
  });
  mainThread_.post([this] {
    if (coordinator_) coordinator_->refreshModelStatuses();
  });

  // 15.
  Log::app().info("launched (version {})", AppIdentity::version());
}

void AppShell::applicationDidBecomeActive() {
  if (coordinator_) coordinator_->refreshPermissions();
}

void AppShell::soundSourcesChanged(const SoundSources& sources) {
  const std::optional<SoundSources> before = std::exchange(soundSourcesSeen_, sources);
  if (!coordinator_ || shutDown_) return;
  if (before) coordinator_->refreshPermissions();
  // Only a user who dictates needs to hear of it.
  if (!before || !coordinator_->config([](Configuration&) {}).speechToText.enabled) return;
  std::string notice;
  if (before->serverReachable && !sources.serverReachable) {
    notice = "The sound server went away \u2014 dictation goes on when it is back";
  } else if (before->sourceCount > 0 && sources.serverReachable && sources.sourceCount == 0) {
    notice = std::string(startFailureNotice(CaptureStartFailure::noInput)) +
             " \u2014 dictation goes on when one is back";
  }
  if (notice.empty()) return;
  if (modelStatusSink_->forwardNotice) modelStatusSink_->forwardNotice(notice);
  // The dictation that stopped above still closes its indicator (a recording
  // under way ends with it); the notice comes once that has happened.
  services_.startLater(noticeAfterStopMilliseconds, [this, alive = std::weak_ptr<bool>(alive_), notice] {
    if (alive.lock() && indicator_) indicator_->flashNotice(notice, 6);
  });
}

void AppShell::applicationWillTerminate() {
  if (services_.soundSources) services_.soundSources->stop();
  if (!coordinator_ || shutDown_) return;
  shutDown_ = true;
  coordinator_->shutdown();
}

void AppShell::open(const std::vector<std::string>& urls) {
  URLControl::handle(
      urls,
      [this](const std::string& action, const std::map<std::string, std::string>& parameters) {
        // Before the launch sequence made the Settings controller, an accepted
        // action is logged and dropped.
        if (settings_) settings_->control(action, parameters);
      },
      services_.environment);
}

void AppShell::showAboutPanel() { AppAboutPanel::show(); }

void AppShell::openConfigFile() {
  const std::filesystem::path file = services_.store->fileURL();
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    // A failed save is not fatal here: the file manager is asked anyway.
    (void)services_.store->save(services_.store->load());
  }
  if (services_.revealFile(file)) return;
  Alert alert;
  alert.style = Alert::Style::warning;
  alert.messageText = "Couldn’t show the config file";
  alert.informativeText = "No file manager opened it. The file is at " + file.string();
  services_.alerts->present(alert);
}

void AppShell::installMainShortcuts() {
  // Linux has no global menu bar: the keys of the main menu work in every
  // window of the application, with Control for Command. Editing keys come
  // from the text fields themselves.
  mainKeys_ = std::make_unique<MainKeys>();
  qApp->installEventFilter(mainKeys_.get());
}

bool MainKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() != Qt::ControlModifier) return false;
  switch (key->key()) {
    case Qt::Key_Q: QCoreApplication::quit(); return true;
    case Qt::Key_W:
      if (QWidget* window = QApplication::activeWindow()) window->close();
      return true;
    case Qt::Key_M:
      if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
      return true;
    default: return false;
  }
}

void AppShell::presentWelcomeIfNeeded() {
  const QString key = QString::fromUtf8(onboardedKey.data(), onboardedKey.size());
  if (services_.userDefaults()->value(key, false).toBool()) return;
  const auto grants = coordinator_->permissionGrants();
  const auto input = grants.find(Permission::accessibility);
  const std::string text =
      Welcome::informativeText(coordinator_->currentConfiguration(), coordinator_->registeredFeatures(),
                               services_.keymapModifiers(), input != grants.end() && input->second,
                               DesktopBackend::current().session, unavailableFeatures_);
  // Seen once the user closed it; a welcome still open at quit shows again.
  welcome_ = services_.presentWelcome(text, [userDefaults = services_.userDefaults, key] {
    auto defaults = userDefaults();
    defaults->setValue(key, true);
    defaults->sync();
  });
}

void AppShell::wireMenu(MenuBarController& menu, AppCoordinator& coordinator) {
  // One configuration edit: a validated copy with one change, sent as configChanged.
  auto edit = [&coordinator](std::function<void(Configuration&)> change) {
    coordinator.send(AppStateMachine::ConfigChanged{coordinator.config(change)});
  };
  menu.onToggleMove = [edit](bool on) { edit([on](Configuration& c) { c.moveEnabled = on; }); };
  menu.onToggleResize = [edit](bool on) { edit([on](Configuration& c) { c.resizeEnabled = on; }); };
  menu.onSetMoveChord = [edit](Modifier m) {
    if (!m.isEmpty()) edit([m](Configuration& c) { c.moveChord = Chord(m); });
  };
  menu.onSetResizeChord = [edit](Modifier m) {
    if (!m.isEmpty()) edit([m](Configuration& c) { c.resizeChord = Chord(m); });
  };
  menu.onSetAnchor = [edit](Anchor a) { edit([a](Configuration& c) { c.resizeAnchor = a; }); };
  menu.onToggleSnapEnabled = [edit](bool on) { edit([on](Configuration& c) { c.snap.enabled = on; }); };
  menu.onToggleZoneKind = [edit](ZoneKind kind, bool on) {
    edit([kind, on](Configuration& c) {
      if (on) {
        c.snap.zones.insert(kind);
      } else {
        c.snap.zones.remove(kind);
      }
    });
  };
  menu.onSetSideFraction = [edit](SideFraction f) { edit([f](Configuration& c) { c.snap.sideFraction = f; }); };
  menu.onToggleSTTEnabled = [edit](bool on) { edit([on](Configuration& c) { c.speechToText.enabled = on; }); };
  menu.onSetSTTBackend = [edit](SpeechBackend b) { edit([b](Configuration& c) { c.speechToText.backend = b; }); };
  menu.onToggleHyperMode = [edit](bool on) { edit([on](Configuration& c) { c.speechToText.hyperMode = on; }); };
  menu.onSetSTTHotkey = [edit](Modifier m) {
    // The dictation hot key becomes modifiers only, dropping any key it had.
    if (!m.isEmpty()) edit([m](Configuration& c) { c.speechToText.hotkey = HotKey{std::nullopt, m}; });
  };
  menu.onToggleWindowSearchEnabled = [edit](bool on) {
    edit([on](Configuration& c) { c.windowSearch.enabled = on; });
  };
  menu.onSetDescribeBackend = [edit](DescribeBackend b) {
    edit([b](Configuration& c) { c.windowSearch.describeBackend = b; });
  };
  menu.onSetVlmModel = [edit](std::string id) {
    edit([id = std::move(id)](Configuration& c) { c.windowSearch.vlmModel = id; });
  };
  menu.onToggleAgentEnabled = [edit](bool on) { edit([on](Configuration& c) { c.agent.enabled = on; }); };
  std::weak_ptr<bool> alive = alive_;
  menu.onRunAgentGoal = [this, alive] {
    if (alive.lock()) promptAgentGoal();
  };
  menu.onSearchWindows = [this, alive] {
    if (alive.lock()) promptWindowSearch();
  };
  menu.onSearchWindowsByVoice = [this, alive] {
    if (alive.lock()) searchWindowsByVoice();
  };
  menu.onShowScreenInventory = [&coordinator] { coordinator.showScreenInventory(); };
  menu.onAbortAgent = [&coordinator] { coordinator.abortAgent(); };
  menu.onShowModels = [this] {
    if (settings_) settings_->show(std::nullopt);
  };
  menu.onGrantPermission = [&coordinator](Permission p) { coordinator.grantPermission(p); };
  menu.onToggleStartAtLogin = [&coordinator](bool on) {
    LoginItem::setEnabled(on);
    coordinator.send(AppStateMachine::MenuOpened{});
  };
  menu.onRequestAccessibility = [&coordinator] { coordinator.send(AppStateMachine::UserRequestedPermission{}); };
  menu.onOpenConfig = [this] { openConfigFile(); };
  // The keymap is read again each time, so a key mapped since shows.
  menu.onMenuWillOpen = [this, &menu, &coordinator] {
    menu.setKeymapModifiers(services_.keymapModifiers());
    coordinator.send(AppStateMachine::MenuOpened{});
  };
  menu.onShowAbout = [this] { showAboutPanel(); };
  menu.onQuit = [] { QCoreApplication::quit(); };
}

}  // namespace orvane
