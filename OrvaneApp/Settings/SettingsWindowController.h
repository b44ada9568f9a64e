#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvaneApp/ModelManager/ModelManagerController.h"
#include "OrvaneApp/Settings/SettingsPane.h"

class QWidget;

namespace orvane {


// The Settings window. For now its content is the model manager's four
// modality sections; the panes are remembered for the full window to come.
// Main thread; the coordinator outlives it.
class SettingsWindowController {
 public:
  SettingsWindowController(AppCoordinator& coordinator, Executor& mainThread,
                           std::shared_ptr<AlertPresenting> alerts,
                           ModelManagerController::RegistryFactory registry = {});
  ~SettingsWindowController();

  // Selects `pane` when given (else keeps the last, starting at general),
  // builds the window on first use and brings it to the front; starts the
  // model manager's refresh while a model-bearing feature is registered.
  void show(std::optional<SettingsPane> pane = std::nullopt);
  // "open" shows the window; other actions go to the model manager while a
  // model-bearing feature is registered.
  void control(const std::string& action, const std::map<std::string, std::string>& parameters);

  SettingsPane pane() const { return pane_; }
  QWidget* window() const { return window_.get(); }
  ModelManagerController& modelManager() { return *modelManager_; }

 private:
  bool hasModelBearingFeature() const;

  AppCoordinator& coordinator_;
  Executor& mainThread_;
  std::shared_ptr<AlertPresenting> alerts_;
  std::unique_ptr<ModelManagerController> modelManager_;
  std::unique_ptr<QWidget> window_;
  SettingsPane pane_ = SettingsPane::general;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane
