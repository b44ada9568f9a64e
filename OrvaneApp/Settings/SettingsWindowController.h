#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneApp/ModelManager/ModelManagerController.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SettingsNavigationModel.h"
#include "OrvaneApp/Settings/SettingsPane.h"
#include "OrvaneKit/WindowSearch/RunningApplicationListing.h"

class QWidget;

namespace orvane {

class SettingsView;

// The Settings window and what joins it to the rest of the application: the
// settings model (every edit goes to the coordinator by the one road for
// configuration changes, then the model is synced from the coordinator), the
// model manager and the selected pane. The window is built on the first show
// and only hidden when closed; while it is open the coordinator reports every
// configuration change to it, so changes made elsewhere show at once.
//
// The controller holds the coordinator weakly: once the coordinator is gone,
// edits are dropped, syncing changes nothing and control() ignores every
// action but "open". Everything it hands out holds the controller weakly.
// Main thread only.
class SettingsWindowController {
 public:
  // The window opens at the initial size, or smaller to fit the screen's
  // free area; the user may make it any size above the minimum, which still
  // fits a 1024 × 768 screen beside a panel.
  static constexpr int initialWidth = 820;
  static constexpr int initialHeight = 640;
  static constexpr int minimumWidth = 640;
  static constexpr int minimumHeight = 480;
  // The sync after a permission request, whether or not it was answered.
  static constexpr std::chrono::milliseconds permissionSyncDelay{400};

  // `apps` lists the running applications for the denylist editor (none: no
  // running application is offered).
  SettingsWindowController(AppCoordinator& coordinator, Executor& mainThread,
                           std::shared_ptr<AlertPresenting> alerts,
                           ModelManagerController::RegistryFactory registry = {},
                           std::shared_ptr<RunningApplicationListing> apps = {});
  ~SettingsWindowController();
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  // Selects `pane` when given (else keeps the selection), builds the window
  // on first use, centres it on the screen under the pointer and brings it to
  // the front; then syncs, asks the coordinator for its changes and starts the
  // model manager's refresh while a model-bearing feature is registered.
  void show(std::optional<SettingsPane> pane = std::nullopt);
  // "open" shows the window; other actions go to the model manager while a
  // model-bearing feature is registered, else they are logged and dropped.
  void control(const std::string& action, const std::map<std::string, std::string>& parameters);

  // The window closed (hidden): the coordinator stops reporting to it.
  void windowWillClose();

  // The selected pane (general until something else is chosen).
  SettingsPane pane() const { return navigation_->selection().value_or(SettingsPane::general); }
  QWidget* window() const { return window_.get(); }
  SettingsView* view() const { return view_; }
  SettingsModel& settings() { return *settings_; }
  SettingsNavigationModel& navigation() { return *navigation_; }
  ModelManagerController& modelManager() { return *modelManager_; }

 private:
  AppCoordinator* coordinator() const;
  bool hasModelManagingFeatures() const;
  void wireSettings();
  void syncFromCoordinator();
  void buildWindow();

  std::unique_ptr<SettingsModel> settings_;
  std::unique_ptr<ModelManagerController> modelManager_;
  std::unique_ptr<SettingsNavigationModel> navigation_;
  std::weak_ptr<AppCoordinator*> coordinator_;
  Executor& mainThread_;
  std::shared_ptr<AlertPresenting> alerts_;
  std::shared_ptr<RunningApplicationListing> apps_;
  std::unique_ptr<QWidget> window_;
  SettingsView* view_ = nullptr;
  // Callbacks and timers hold this weakly.
  std::shared_ptr<SettingsWindowController*> self_;
};

}  // namespace orvane
