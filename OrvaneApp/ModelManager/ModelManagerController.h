#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneApp/AppCoordinator.h"
#include "OrvaneApp/ModelManager/ModelManagerModel.h"
#include "OrvaneKit/Features/ModelRegistry.h"
#include "OrvaneKit/Models/ModelInfo.h"
#include "OrvaneKit/Support/BackgroundTaskGroup.h"

namespace orvane {

// The model manager's logic: fills the view model from the model registry and
// the configuration, and turns every button of the Models pane into an
// operation of the coordinator; also carries out the model-manager URL actions.
// Main thread. The coordinator must outlive the controller (the shell destroys
// the Settings window controller first).
class ModelManagerController {
 public:
  // Builds the registry for a configuration and the registered features.
  using RegistryFactory =
      std::function<std::unique_ptr<ModelRegistry>(const Configuration&, const std::set<FeatureID>&)>;
  // Measures the whole models directory; runs off the main thread.
  using DirectoryMeasure = std::function<std::int64_t()>;
  // The bytes that can still be written into a folder (none: unknown, and
  // a download goes ahead). Main thread.
  using FreeSpaceProbe = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

  // `modelsFolder` is the folder whose use the Models pane reports on
  // (ModelStorage::directory() when empty), and the one whose free space a
  // download needs (ModelStorage::freeBytes when `freeSpace` is empty).
  ModelManagerController(AppCoordinator& coordinator, Executor& mainThread, RegistryFactory registry = {},
                         DirectoryMeasure measure = {}, std::filesystem::path modelsFolder = {},
                         FreeSpaceProbe freeSpace = {});
  ~ModelManagerController();
  ModelManagerController(const ModelManagerController&) = delete;
  ModelManagerController& operator=(const ModelManagerController&) = delete;

  ModelManagerModel& model() { return model_; }

  // Starts a refresh (probes, then the directory size, then the selection
  // policy and a render), or, while one runs, one more after it; the Settings
  // window calls it when it shows.
  void appear();
  // A model-manager URL action with its query parameters.
  void control(const std::string& action, const std::map<std::string, std::string>& parameters);

  // Refreshes that delivered their result so far (for tests and benchmarks).
  int finishedRefreshes() const { return finishedRefreshes_; }
  // Calls of appear() so far (for tests).
  int appearances() const { return appearances_; }

 private:
  void refresh();
  void startRefresh();
  void reconcileModelSelection();
  void rerender();
  std::vector<ModelInfo> mergedInfos(const Configuration& config) const;
  void startDownload(const std::string& id);
  // Why the models folder cannot take the download of `id`, or none.
  std::optional<std::string> lackOfSpace(const std::string& id) const;
  void cancelDownload(const std::string& id);
  void startDelete(const std::string& id);
  void saveEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
  // A choice made anywhere: each modality whose model changed downloads it
  // when it is an on-device model that is not on disk.
  void configurationChosen(const Configuration& previous);
  void downloadIfMissing(ModelModality modality, const std::string& id);
  static std::map<ModelModality, std::string> selectionKeys(const Configuration& config);

  AppCoordinator& coordinator_;
  ModelManagerModel model_;
  RegistryFactory makeRegistry_;
  DirectoryMeasure measure_;
  FreeSpaceProbe freeSpace_;
  std::filesystem::path modelsFolder_;
  std::vector<ModelInfo> lastInfos_;
  std::int64_t lastCacheBytes_ = 0;
  std::optional<ModelManagerViewState::FolderProblem> lastFolderProblem_;
  std::map<std::string, AppCoordinator::DownloadID> downloadTasks_;
  std::map<std::string, std::int64_t> downloadGen_;
  int finishedRefreshes_ = 0;
  // A refresh's thread runs; another was asked for while it ran.
  bool refreshRunning_ = false;
  bool refreshPending_ = false;
  int appearances_ = 0;
  // Why the last download of a model failed, by id; its row shows it failed
  // (and the policy gives it up) until it is chosen or downloaded again.
  std::map<std::string, std::string> downloadFailures_;
  bool reconciling_ = false;
  BackgroundTaskGroup tasks_;
  // Callbacks from the coordinator hold this weakly.
  std::shared_ptr<ModelManagerController*> self_;
};

}  // namespace orvane
