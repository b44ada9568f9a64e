#include "OrvaneApp/ModelManager/ModelManagerController.h"

#include <system_error>

#include "OrvaneApp/Launch/URLControl.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelSelection.h"
#include "OrvaneKit/Features/ModelSelectionPolicy.h"
#include "OrvaneKit/Features/ModelStorage.h"
#include "OrvaneKit/Features/RegistryAssembly.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

struct RefreshResult {
  std::vector<ModelInfo> infos;
  std::int64_t cacheBytes = 0;
  std::optional<ModelManagerViewState::FolderProblem> folderProblem;
};

std::optional<ModelModality> modalityNamed(const std::string& text) {
  return fromString<ModelModality>(text);
}

}  // namespace

ModelManagerController::ModelManagerController(AppCoordinator& coordinator, Executor& mainThread,
                                               RegistryFactory registry, DirectoryMeasure measure,
                                               std::filesystem::path modelsFolder)
    : coordinator_(coordinator),
      makeRegistry_(std::move(registry)),
      measure_(std::move(measure)),
      modelsFolder_(std::move(modelsFolder)),
      tasks_(mainThread),
      self_(std::make_shared<ModelManagerController*>(this)) {
  if (!makeRegistry_) {
    makeRegistry_ = [](const Configuration& config, const std::set<FeatureID>& registered) {
      return RegistryAssembly::make(config, registered);
    };
  }
  if (!measure_) measure_ = [] { return ModelStorage::directorySizeBytes(); };
  if (modelsFolder_.empty()) modelsFolder_ = ModelStorage::directory();

  model_.onRefresh = [this] { refresh(); };
  model_.onUse = [this](const std::string& id) {
    coordinator_.selectModel(id);
    rerender();
  };
  model_.onSetCategory = [this](ModelModality modality, BackendCategory category) {
    Log::timed("ModelManager.setCategory", [&] { coordinator_.setBackendCategory(modality, category); });
    rerender();
  };
  model_.onReveal = [this] { coordinator_.revealModelsDirectory(); };
  model_.onSaveEndpoint = [this](ModelModality modality, const APIEndpointConfig& endpoint) {
    saveEndpoint(modality, endpoint);
  };
  model_.onDownload = [this](const std::string& id) { startDownload(id); };
  model_.onDelete = [this](const std::string& id) { startDelete(id); };
  model_.onCancelDownload = [this](const std::string& id) { cancelDownload(id); };
  rerender();
}

ModelManagerController::~ModelManagerController() {
  self_.reset();
  tasks_.stopAll();
  for (const auto& [id, download] : downloadTasks_) coordinator_.cancelDownload(download);
}

void ModelManagerController::appear() { refresh(); }

void ModelManagerController::refresh() {
  // One refresh runs at a time. Asks that arrive meanwhile make one more
  // refresh once it ends, which sees every change they were made for; a burst
  // of asks (a script opening the pane many times) so costs two refreshes,
  // not a thread each.
  if (refreshRunning_) {
    refreshPending_ = true;
    return;
  }
  startRefresh();
}

void ModelManagerController::startRefresh() {
  const Configuration config = coordinator_.currentConfiguration();
  const std::set<FeatureID> registered = coordinator_.registeredFeatures();
  refreshRunning_ = true;
  refreshPending_ = false;
  try {
    tasks_.start<RefreshResult>(
        [registry = std::shared_ptr<ModelRegistry>(makeRegistry_(config, registered)), measure = measure_,
         folder = modelsFolder_](std::stop_token stop) {
          RefreshResult result;
          if (auto problem = ModelStorage::directoryProblem(folder)) {
            result.folderProblem = ModelManagerViewState::FolderProblem{folder.string(), std::move(*problem)};
          }
          result.infos = registry->probeAll(stop);
          if (!stop.stop_requested()) result.cacheBytes = measure();
          return result;
        },
        [this](RefreshResult result) {
          lastInfos_ = std::move(result.infos);
          lastCacheBytes_ = result.cacheBytes;
          lastFolderProblem_ = std::move(result.folderProblem);
          reconcileModelSelection();
          rerender();
          ++finishedRefreshes_;
          refreshRunning_ = false;
          if (refreshPending_) startRefresh();
        });
  } catch (const std::system_error& error) {
    // No thread to be had (the process is at its limit): this refresh fails
    // and the pane keeps what it showed; the next ask tries again.
    refreshRunning_ = false;
    refreshPending_ = false;
    Log::app().error("model refresh: could not start a thread: {}", error.what());
    model_.setStatusMessage(std::string("Refresh failed: ") + error.what() + ".");
  }
}

void ModelManagerController::reconcileModelSelection() {
  const Configuration current = coordinator_.currentConfiguration();
  const Configuration reconciled = ModelSelectionPolicy::reconcile(current, mergedInfos(current));
  if (reconciled != current) coordinator_.send(AppStateMachine::ConfigChanged{reconciled});
}

void ModelManagerController::rerender() {
  const Configuration config = coordinator_.currentConfiguration();
  ModelManagerViewState state = ModelManagerRenderer::render(mergedInfos(config), config, lastCacheBytes_);
  state.modelsFolderProblem = lastFolderProblem_;
  model_.apply(state, config);
}

std::vector<ModelInfo> ModelManagerController::mergedInfos(const Configuration& config) const {
  std::vector<ModelInfo> merged = lastInfos_;
  std::set<std::string> known;
  for (const auto& info : lastInfos_) known.insert(info.descriptor.id);
  for (const auto& descriptor : ModelCatalog::descriptors(config, coordinator_.registeredFeatures())) {
    if (known.contains(descriptor.id)) continue;
    merged.push_back(ModelInfo{descriptor, ModelStatus::unknown(), 0});
  }
  return merged;
}

void ModelManagerController::startDownload(const std::string& id) {
  if (model_.isDownloading(id)) return;
  model_.setStatusMessage(std::nullopt);
  model_.setDownloading(id, true);
  const std::int64_t generation = ++downloadGen_[id];
  std::weak_ptr<ModelManagerController*> weak = self_;
  const AppCoordinator::DownloadID download = coordinator_.downloadModel(
      id,
      [weak, id, generation](std::optional<double> fraction) {
        auto self = weak.lock();
        if (!self || !fraction) return;
        ModelManagerController& controller = **self;
        if (controller.downloadGen_[id] != generation) return;
        controller.model_.setProgress(id, fraction);
      },
      [weak, id, generation](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        ModelManagerController& controller = **self;
        if (controller.downloadGen_[id] != generation) return;
        controller.downloadTasks_.erase(id);
        controller.model_.setDownloading(id, false);
        controller.model_.setProgress(id, std::nullopt);
        controller.model_.setStatusMessage(ok ? "Downloaded." : "Download failed or stalled.");
        controller.refresh();
      });
  // A download that could not start has already reported its end.
  if (model_.isDownloading(id) && downloadGen_[id] == generation) downloadTasks_[id] = download;
}

void ModelManagerController::cancelDownload(const std::string& id) {
  if (!model_.isDownloading(id)) return;
  ++downloadGen_[id];
  if (auto task = downloadTasks_.find(id); task != downloadTasks_.end()) {
    coordinator_.cancelDownload(task->second);
    downloadTasks_.erase(task);
  }
  model_.setDownloading(id, false);
  model_.setProgress(id, std::nullopt);
  model_.setStatusMessage("Download cancelled.");
}

void ModelManagerController::startDelete(const std::string& id) {
  std::weak_ptr<ModelManagerController*> weak = self_;
  coordinator_.deleteModel(id, [weak](ModelDeletion::Result result) {
    auto self = weak.lock();
    if (!self) return;
    ModelManagerController& controller = **self;
    controller.model_.setStatusMessage(result.removedDirectories < 1
                                           ? std::string("Nothing to delete.")
                                           : "Freed " + ModelStorage::humanSize(result.freedBytes) + ".");
    controller.refresh();
  });
}

void ModelManagerController::saveEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
  // A refused endpoint changes nothing stored; the pane says why, and the
  // editor keeps what was typed.
  if (!coordinator_.setEndpoint(modality, endpoint)) {
    model_.setStatusMessage("Not saved: plain http is allowed only to localhost, 127.0.0.1 or ::1.");
  }
  rerender();
  refresh();
}

void ModelManagerController::control(const std::string& action,
                                     const std::map<std::string, std::string>& parameters) {
  if (action == "open" || action == "refresh") {
    refresh();
    return;
  }
  if (action == "category") {
    auto modality = parameters.contains("modality") ? modalityNamed(parameters.at("modality")) : std::nullopt;
    auto category =
        parameters.contains("category") ? fromString<BackendCategory>(parameters.at("category")) : std::nullopt;
    if (!modality || !category) {
      Log::app().error("drive category: bad modality/category params");
      return;
    }
    model_.onSetCategory(*modality, *category);
    return;
  }
  if (action == "use") {
    auto id = parameters.find("id");
    if (id == parameters.end()) return;
    // Only a model the catalogue knows: an outside id would otherwise name a
    // download and a folder.
    bool known = false;
    for (const auto& descriptor : ModelCatalog::descriptors(coordinator_.currentConfiguration())) {
      known = known || descriptor.id == id->second;
    }
    if (!known) {
      Log::app().error("drive use: ignoring a model id outside the catalogue");
      return;
    }
    model_.onUse(id->second);
    return;
  }
  Log::app().error("drive: unknown action {}", URLControl::escapedForLog(action));
}

}  // namespace orvane
