#include "OrvaneApp/AppCoordinator.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>

#include <utility>

#include "OrvaneApp/Menu/LoginItem.h"
#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneApp/Menu/MenuBarSnapshot.h"
#include "OrvaneApp/Overlays/SnapOverlay.h"
#include "OrvaneKit/Support/AppIdentity.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneApp/Backend/DesktopBackend.h"

namespace orvane {

AppCoordinator::AppCoordinator(const Configuration& configuration, AppCoordinatorServices services)
    : machine_(configuration),
      services_(std::move(services)),
      mainThread_(*services_.mainThread),
      menu_(services_.menu),
      overlay_(std::make_unique<SnapOverlay>()),
      screenInventoryOverlay_(services_.screenInventoryOverlay),
      screenInventoryPanel_(services_.screenInventoryPanel),
      tasks_(*services_.mainThread),
      self_(std::make_shared<AppCoordinator*>(this)) {
  if (!services_.currentScreens) {
    services_.currentScreens = [] {
      const auto& desktop = DesktopBackend::current();
      return desktop.currentScreens ? desktop.currentScreens() : ScreenSnapshot::empty();
    };
  }
  if (!services_.showSnapPreview) services_.showSnapPreview = DesktopBackend::current().showSnapPreview;
  featureHost_ = std::make_unique<FeatureHost>(services_.featureDescriptors, configuration,
                                               services_.permissions->current());

  if (screenInventoryPanel_) {
    std::weak_ptr<AppCoordinator*> weak = self_;
    screenInventoryPanel_->onRefresh = [this] { schedule([this] { showScreenInventory(); }); };
    screenInventoryPanel_->onCommand = [this](const ScreenInventoryCommand& command,
                                              const ScreenInventorySnapshot& snapshot) {
      schedule([this, command, snapshot] { runScreenInventoryPanelCommand(command, snapshot); });
    };
    screenInventoryPanel_->onClose = [weak] {
      if (auto self = weak.lock()) (*self)->cancelScreenInventoryWork();
    };
  }
  observeScreens();
}

AppCoordinator::~AppCoordinator() {
  // Scheduled jobs and callbacks find the coordinator gone from here on.
  self_.reset();
  if (screenInventoryPanel_) {
    screenInventoryPanel_->onRefresh = nullptr;
    screenInventoryPanel_->onCommand = nullptr;
    screenInventoryPanel_->onClose = nullptr;
  }
}

void AppCoordinator::schedule(std::function<void()> job) {
  mainThread_.post([weak = std::weak_ptr<AppCoordinator*>(self_), job = std::move(job)] {
    if (!weak.expired()) job();
  });
}

Configuration AppCoordinator::config(const std::function<void(Configuration&)>& change) const {
  Configuration copy = machine_.configuration();
  change(copy);
  return copy.validated();
}

// --- The event road ---

void AppCoordinator::send(const Event& event) {
  const std::string label = "send(" + std::string(caseName(event)) + ")";
  const Configuration previous = machine_.configuration();
  Log::timed(label + " reduce+perform", [&] {
    // Each effect completes (nested sends included) before the next one.
    for (const auto& effect : machine_.reduce(event)) perform(effect);
  });
  Log::timed(label + " syncFeatureHost", [&] { syncFeatureHost(event); });
  if (std::holds_alternative<AppStateMachine::MenuOpened>(event)) {
    refreshLoginItemStatus();
    refreshModelStatuses();
    // A notice shows for one opening of the menu.
    if (modelNoticeShown_) modelNotice_.clear();
    modelNoticeShown_ = !modelNotice_.empty();
  }
  Log::timed(label + " render", [&] { render(); });
  if (std::holds_alternative<AppStateMachine::ConfigChanged>(event) && onConfigurationChosen &&
      machine_.configuration() != previous) {
    onConfigurationChosen(previous);
  }
}

void AppCoordinator::setModelNotice(std::string text) {
  modelNotice_ = std::move(text);
  modelNoticeShown_ = false;
  render();
}

void AppCoordinator::perform(const SideEffect& effect) {
  std::visit(
      [this](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, AppStateMachine::StartEngine>) {
          performStartEngine(value.configuration);
        } else if constexpr (std::is_same_v<T, AppStateMachine::ApplyConfig>) {
          if (engine_) engine_->apply(value.configuration);
        } else if constexpr (std::is_same_v<T, AppStateMachine::PersistConfig>) {
          performPersist(value.configuration);
        } else if constexpr (std::is_same_v<T, AppStateMachine::StopEngine>) {
          performStopEngine();
        } else if constexpr (std::is_same_v<T, AppStateMachine::PromptForPermission>) {
          services_.permissions->requestAccessibility();
        } else if constexpr (std::is_same_v<T, AppStateMachine::StartPolling>) {
          startPolling();
        } else if constexpr (std::is_same_v<T, AppStateMachine::StopPolling>) {
          stopPolling();
        } else if constexpr (std::is_same_v<T, AppStateMachine::ReadPermission>) {
          send(AppStateMachine::PermissionChanged{services_.permissions->current().accessibility()});
        }
      },
      effect);
}

void AppCoordinator::performStartEngine(const Configuration& configuration) {
  engine_ = services_.makeEngine ? services_.makeEngine(configuration) : nullptr;
  bool started = false;
  if (engine_) {
    if (services_.showSnapPreview) {
      // The backend paints the preview itself (sway's pointer overlay).
      engine_->setOnPendingZoneChanged([show = services_.showSnapPreview](const std::optional<ZonePreview>& preview) {
        show(preview ? std::optional<Rect>(preview->frame) : std::nullopt);
      });
    } else {
      engine_->setOnPendingZoneChanged(overlay_->pendingZoneHandler());
    }
    started = engine_->start();
    if (!started) {
      engine_->stop();
      engine_.reset();
    }
  }
  send(AppStateMachine::EngineStartResult{started});
}

void AppCoordinator::performPersist(const Configuration& configuration) {
  if (holdingPersist_) return;
  auto saved = services_.store->save(configuration);
  // The tray says so for as long as saves fail; the render after this effect shows it.
  savesFailing_ = !saved;
  if (saved) {
    // The file now holds the running settings in full.
    fileUnsavable_ = false;
    configurationNotice_ = {};
    lastConfigurationAlert_.clear();
    presentKeyStorageProblems();
    return;
  }
  const std::string reason = saved.error().message;
  Log::app().error("failed to save config: {}", reason);
  // The change stays in memory and the menu shows it, so the user is told once
  // a launch that it will not survive a restart; every later change saves the
  // whole configuration again.
  if (reportedSaveFailure_) return;
  reportedSaveFailure_ = true;
  const std::string file =
      services_.configurationFile.empty() ? std::string("the settings file") : services_.configurationFile.string();
  schedule([this, file, reason] {
    services_.alerts->present(Alert{
        .style = Alert::Style::warning,
        .messageText = "Settings could not be saved",
        .informativeText = "Orvane could not write " + file + ": " + reason +
                           ". Your changes apply until Orvane quits; each further change tries to save them again.",
        .buttons = {"OK"},
    });
  });
}

void AppCoordinator::presentKeyStorageProblems() {
  std::string text;
  for (const auto& problem : services_.store->keyStorageProblems()) text += (text.empty() ? "" : "; ") + problem;
  // Told once for each state of the keys; a key stored at last ends it.
  if (text == lastKeyStorageNotice_) return;
  lastKeyStorageNotice_ = text;
  if (text.empty()) return;
  Log::app().warn("settings saved, but {}", text);
  schedule([this, text] {
    services_.alerts->show(Alert{
        .style = Alert::Style::warning,
        .messageText = "The API key will not be remembered",
        .informativeText = "Your settings were saved, but " + text +
                           ". The key works until Orvane quits. To have it remembered, run a Secret Service "
                           "(such as GNOME Keyring or KWallet) with an unlocked default keyring.",
        .buttons = {"OK"},
    });
  });
}

void AppCoordinator::applyConfigurationFromDisk(const Configuration& configuration) {
  holdingPersist_ = true;
  send(AppStateMachine::ConfigChanged{configuration});
  holdingPersist_ = false;
}

void AppCoordinator::configurationFileRead(const ConfigurationReadReport& report, ConfigurationReadMoment moment) {
  const std::filesystem::path file =
      services_.configurationFile.empty() ? FileConfigurationStore::defaultFileURL() : services_.configurationFile;
  ConfigurationNotice notice = ConfigurationNotice::from(report, file, moment);
  fileUnsavable_ = notice.unsavable;
  // A file read in full while running is what runs now: nothing is unsaved.
  if (moment == ConfigurationReadMoment::reload && report.outcome == ConfigurationReadReport::Outcome::clean) {
    savesFailing_ = false;
  }
  // A file the user mended, or a save, ends the notice; the same finding
  // again later is told again.
  if (!notice.alert) lastConfigurationAlert_.clear();
  if (notice.alert && notice.alert->informativeText != lastConfigurationAlert_) {
    lastConfigurationAlert_ = notice.alert->informativeText;
    schedule([this, alert = *notice.alert] { services_.alerts->show(alert); });
  }
  configurationNotice_ = std::move(notice);
  render();
}

void AppCoordinator::performStopEngine() {
  if (engine_) engine_->stop();
  engine_.reset();
  overlay_->hide();
  if (screenInventoryOverlay_) screenInventoryOverlay_->hide();
  if (screenInventoryPanel_) screenInventoryPanel_->hide();
}

void AppCoordinator::startPolling() {
  if (pollTimer_) return;
  pollTimer_ = std::make_unique<QTimer>();
  pollTimer_->setInterval(1500);
  QObject::connect(pollTimer_.get(), &QTimer::timeout, [this] {
    schedule([this] { send(AppStateMachine::Tick{services_.permissions->current().accessibility()}); });
  });
  pollTimer_->start();
}

void AppCoordinator::stopPolling() { pollTimer_.reset(); }

void AppCoordinator::syncFeatureHost(const Event& event) {
  std::visit(
      [this](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, AppStateMachine::Launched> ||
                      std::is_same_v<T, AppStateMachine::PermissionChanged> ||
                      std::is_same_v<T, AppStateMachine::Tick>) {
          featureHost_->permissionsChanged(services_.permissions->current());
        } else if constexpr (std::is_same_v<T, AppStateMachine::ConfigChanged> ||
                             std::is_same_v<T, AppStateMachine::UserRequestedPermission>) {
          scheduleFeatureHostApply();
          requestMissingAIPermissionsIfNeeded();
        } else if constexpr (std::is_same_v<T, AppStateMachine::ConfigReconciled>) {
          scheduleFeatureHostApply();
        }
      },
      event);
}

void AppCoordinator::scheduleFeatureHostApply() {
  // Applied after the event, so a change made from the menu returns before
  // features restart; the render of this event still shows the old run states.
  schedule([this, configuration = machine_.configuration()] {
    Log::timed("featureHost.apply", [&] { featureHost_->apply(configuration); });
  });
}

void AppCoordinator::render() {
  if (!loadedLoginStatus_) refreshLoginItemStatus();
  Log::timed("render menu-build", [&] {
    if (!menu_) return;
    menu_->render(MenuBarSnapshot{
        .viewState = machine_.viewState(),
        .startsAtLogin = startsAtLoginCached_,
        .version = AppIdentity::version(),
        .displayName = AppIdentity::displayName(),
        .modelStatuses = modelStatuses_,
        .missingPermissions = missingPermissionsByFeature(),
        .sttEngineStatuses = sttEngineStatuses_,
        .sttDownloadedBackends = sttDownloadedBackends_,
        .featureRunStates = featureHost_->runStates(),
        .registeredFeatures = featureHost_->registeredFeatures(),
        .settingsNotSaved = savesFailing_ || fileUnsavable_,
        .configurationNotice = configurationNotice_.row,
        .configurationNoticeDetail = configurationNotice_.detail,
        .modelNotice = modelNotice_,
        .vlmDownloadedModels = vlmDownloadedModels_,
        .downloads = runningDownloads(),
    });
  });
  if (lastNotifiedConfig_ && *lastNotifiedConfig_ == machine_.configuration()) return;
  lastNotifiedConfig_ = machine_.configuration();
  if (onConfigDidChange) onConfigDidChange();
}

void AppCoordinator::refreshPermissions() {
  featureHost_->permissionsChanged(services_.permissions->current());
  render();
}

bool AppCoordinator::startsAtLogin() {
  if (!loadedLoginStatus_) refreshLoginItemStatus();
  return startsAtLoginCached_;
}

void AppCoordinator::setStartsAtLogin(bool enabled) {
  LoginItem::setEnabled(enabled);
  refreshLoginItemStatus();
  render();
}

void AppCoordinator::refreshLoginItemStatus() {
  startsAtLoginCached_ = LoginItem::isEnabled();
  loadedLoginStatus_ = true;
}

void AppCoordinator::observeScreens() {
  screenObserver_ = std::make_unique<QObject>();
  QObject* observer = screenObserver_.get();
  auto watch = [this, observer](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, observer, [this] { screensChanged(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, observer, [this] { screensChanged(); });
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  QObject::connect(application, &QGuiApplication::screenAdded, observer, [this, watch](QScreen* screen) {
    watch(screen);
    screensChanged();
  });
  QObject::connect(application, &QGuiApplication::screenRemoved, observer, [this] { screensChanged(); });
}

void AppCoordinator::screensChanged() {
  if (engine_) engine_->updateScreens(services_.currentScreens());
}

void AppCoordinator::shutdown() {
  cancelScreenInventoryWork();
  ++modelSelectionReconcileGeneration_;
  modelSelectionReconcileTask_.reset();
  retiredReconciles_.clear();
  featureHost_->shutdown();
  if (engine_) engine_->stop();
  engine_.reset();
  stopPolling();
  overlay_->hide();
  screenObserver_.reset();
  // Nothing the coordinator started may outlive it. The agent goal is not
  // cancelled: stopping the agent runtime above ends it, and it is joined here.
  tasks_.stopAll();
  // Downloads end with their preparations; each session joins its threads.
  downloads_.clear();
  for (auto& [generation, task] : goalTasks_) task.join();
}

}  // namespace orvane
