#include "OrvaneApp/ModelManager/ModelManagerController.h"

#include <algorithm>
#include <system_error>

#include "OrvaneApp/Launch/URLControl.h"
#include "OrvaneKit/Features/DownloadFailureNote.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelSelection.h"
#include "OrvaneKit/Features/ModelSelectionPolicy.h"
#include "OrvaneKit/Features/RegistryAssembly.h"
#include "OrvaneKit/Models/ModelStorage.h"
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

// The modality of a model id, by its prefix.
std::optional<ModelModality> modalityOf(const std::string& id) {
  if (id.starts_with("stt.")) return ModelModality::speechToText;
  if (id.starts_with("vlm.")) return ModelModality::vision;
  if (id.starts_with("planner.")) return ModelModality::planner;
  if (id.starts_with("grounding.")) return ModelModality::grounding;
  return std::nullopt;
}

// The line under a row whose download failed, from the reason whoever found
// the fault gave.
std::string rowFailureText(const std::string& failure) {
  if (failure.empty()) return "Download failed or stalled.";
  if (failure.starts_with("no data for")) return "Download stalled: " + failure;
  if (DownloadFailureNote::isDiskFull(failure)) {
    // Told before anything was fetched, or when the disk filled up meanwhile.
    if (failure.find(": needs ") != std::string::npos) return "Not downloaded: " + failure + ".";
    return "Download failed: " + failure + "; the files it had fetched were removed.";
  }
  // Files that are there but cannot be used: name the file and the way out,
  // since a new download keeps the files it finds.
  for (const std::string_view state : {"damaged", "incomplete"}) {
    const std::string marker = " is " + std::string(state) + ": ";
    if (const auto at = failure.find(marker); at != std::string::npos) {
      return "Download failed: the model set is " + std::string(state) + ": " + failure.substr(at + marker.size()) +
             ". Delete it, then download it again.";
    }
  }
  return "Download failed: " + failure;
}

}  // namespace

ModelManagerController::ModelManagerController(AppCoordinator& coordinator, Executor& mainThread,
                                               RegistryFactory registry, DirectoryMeasure measure,
                                               std::filesystem::path modelsFolder, FreeSpaceProbe freeSpace)
    : coordinator_(coordinator),
      makeRegistry_(std::move(registry)),
      measure_(std::move(measure)),
      freeSpace_(std::move(freeSpace)),
      modelsFolder_(std::move(modelsFolder)),
      tasks_(mainThread),
      self_(std::make_shared<ModelManagerController*>(this)) {
  if (!makeRegistry_) {
    makeRegistry_ = [](const Configuration& config, const std::set<FeatureID>& registered) {
      return RegistryAssembly::make(config, registered);
    };
  }
  if (!measure_) measure_ = [] { return ModelStorage::directorySizeBytes(); };
  if (!freeSpace_) freeSpace_ = [](const std::filesystem::path& folder) { return ModelStorage::freeBytes(folder); };
  if (modelsFolder_.empty()) modelsFolder_ = ModelStorage::directory();

  model_.onRefresh = [this] { refresh(); };
  model_.onUse = [this](const std::string& id) {
    model_.clearRowMessages();
    coordinator_.selectModel(id);
    rerender();
  };
  model_.onSetCategory = [this](ModelModality modality, BackendCategory category) {
    model_.clearRowMessages();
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
  coordinator_.onConfigurationChosen = [this](const Configuration& previous) { configurationChosen(previous); };
  rerender();
}

ModelManagerController::~ModelManagerController() {
  coordinator_.onConfigurationChosen = nullptr;
  self_.reset();
  tasks_.stopAll();
  for (const auto& [id, download] : downloadTasks_) coordinator_.cancelDownload(download);
}

void ModelManagerController::appear() {
  ++appearances_;
  // A reopened pane starts without the last session's messages.
  model_.clearRowMessages();
  model_.setStatusMessage(std::nullopt);
  refresh();
}

void ModelManagerController::configurationChosen(const Configuration& previous) {
  // The controller's own reconciles choose what is on disk already; only the
  // user's choices download.
  if (reconciling_) return;
  const Configuration current = coordinator_.currentConfiguration();
  const auto before = selectionKeys(previous);
  for (const auto& [modality, key] : selectionKeys(current)) {
    if (auto old = before.find(modality); old != before.end() && old->second == key) continue;
    downloadIfMissing(modality, ModelManagerRenderer::selectedIDs(current).at(modality));
  }
}

std::map<ModelModality, std::string> ModelManagerController::selectionKeys(const Configuration& config) {
  // "vlm.mlx" stands for whichever vision model is configured: a change of
  // that model is a new choice too.
  auto keys = ModelManagerRenderer::selectedIDs(config);
  if (auto vision = keys.find(ModelModality::vision); vision != keys.end() && vision->second == "vlm.mlx") {
    vision->second += ":" + config.windowSearch.vlmModel;
  }
  return keys;
}

void ModelManagerController::downloadIfMissing(ModelModality modality, const std::string& id) {
  downloadFailures_.erase(id);
  if (model_.isDownloading(id)) return;
  const Configuration config = coordinator_.currentConfiguration();
  // Only on-device models have files to fetch.
  const auto descriptors = ModelCatalog::descriptors(config);
  const auto descriptor = std::ranges::find_if(descriptors, [&](const ModelDescriptor& d) { return d.id == id; });
  if (descriptor == descriptors.end() || !descriptor->isInProcess() || descriptor->category == BackendCategory::system ||
      !descriptor->runnableHere) {
    return;
  }
  const std::string key = selectionKeys(config)[modality];
  tasks_.start<std::optional<ModelInfo>>(
      [registry = std::shared_ptr<ModelRegistry>(makeRegistry_(config, coordinator_.registeredFeatures())),
       id](std::stop_token stop) { return registry->probe(id, stop); },
      [this, modality, id, key](std::optional<ModelInfo> info) {
        // The user may have chosen again meanwhile: only the newest choice counts.
        if (selectionKeys(coordinator_.currentConfiguration())[modality] != key) return;
        if (!info || !info->descriptor.isInProcess() || info->descriptor.category == BackendCategory::system) return;
        if (info->status.kind() != ModelStatus::Kind::notDownloaded) return;
        startDownload(id);
      });
}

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
  const std::vector<ModelInfo> infos = mergedInfos(current);
  const Configuration reconciled = ModelSelectionPolicy::reconcile(current, infos);
  if (reconciled == current) return;
  const auto was = ModelManagerRenderer::selectedIDs(current);
  const auto now = ModelManagerRenderer::selectedIDs(reconciled);
  // The notice stays in the section it is about, unless it is about several.
  std::vector<ModelModality> changedModalities;
  for (const auto& [modality, id] : now) {
    if (auto old = was.find(modality); old != was.end() && old->second == id) continue;
    changedModalities.push_back(modality);
  }
  const std::optional<ModelModality> changed =
      changedModalities.size() == 1 ? std::optional(changedModalities.front()) : std::nullopt;
  const bool afterFailure = std::ranges::any_of(downloadFailures_, [&](const auto& failure) {
    for (const auto& [modality, id] : ModelManagerRenderer::selectedIDs(current)) {
      if (id == failure.first) return true;
    }
    return false;
  });
  Log::app().info("model selection reconciled: {}", afterFailure ? "download failed" : "refresh");
  reconciling_ = true;
  coordinator_.send(AppStateMachine::ConfigChanged{reconciled});
  reconciling_ = false;
  if (auto notice = ModelSelectionPolicy::notice(current, reconciled, infos, downloadFailures_)) {
    model_.setStatusMessage(*notice, changed);
    coordinator_.setModelNotice(*notice);
  }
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
  // What this controller knows better than the probes: the downloads it runs
  // and the ones that failed.
  for (auto& info : merged) {
    const std::string& id = info.descriptor.id;
    if (model_.isDownloading(id)) {
      auto fraction = model_.progress().find(id);
      info.status = ModelStatus::downloading(fraction == model_.progress().end() ? std::nullopt
                                                                                 : std::optional(fraction->second));
    } else if (auto failure = downloadFailures_.find(id); failure != downloadFailures_.end()) {
      // Also over a probe that found the files: a set that failed to load is
      // not ready, whatever its size.
      info.status = ModelStatus::failed(failure->second);
    }
  }
  return merged;
}

std::optional<std::string> ModelManagerController::lackOfSpace(const std::string& id) const {
  // What the download still has to fetch: the expected size less what of
  // the model is on disk already.
  std::int64_t needed = 0;
  for (const ModelManagerSection& section : model_.viewState().sections) {
    for (const ModelRow& row : section.rows) {
      if (row.id == id) needed = std::max<std::int64_t>(0, row.expectedBytes - row.onDiskBytes);
    }
  }
  if (needed < 1) return std::nullopt;
  const auto available = freeSpace_(modelsFolder_);
  if (!available || *available >= needed) return std::nullopt;
  return DownloadFailureNote::notEnoughSpace(needed, *available);
}

void ModelManagerController::startDownload(const std::string& id) {
  if (model_.isDownloading(id)) return;
  downloadFailures_.erase(id);
  model_.clearRowMessages();
  model_.setStatusMessage(std::nullopt);
  // Nothing is fetched into a disk that cannot hold it.
  if (auto full = lackOfSpace(id)) {
    Log::app().error("model download of {} not started: {}", id, *full);
    downloadFailures_[id] = *full;
    model_.setRowMessage(id, rowFailureText(*full));
    refresh();
    return;
  }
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
      [weak, id, generation](bool ok, const std::string& failure) {
        auto self = weak.lock();
        if (!self) return;
        ModelManagerController& controller = **self;
        if (controller.downloadGen_[id] != generation) return;
        controller.downloadTasks_.erase(id);
        controller.model_.setDownloading(id, false);
        controller.model_.setProgress(id, std::nullopt);
        if (ok) {
          controller.model_.setStatusMessage("Downloaded.", modalityOf(id));
        } else {
          // In the row that started it; the refresh's reconcile gives a chosen model that failed up.
          const std::string reason = failure.empty() ? std::string("failed or stalled") : failure;
          controller.downloadFailures_[id] = reason;
          controller.model_.setRowMessage(id, rowFailureText(failure));
        }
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
  model_.clearRowMessages();
  model_.setStatusMessage("Download cancelled.", modalityOf(id));
}

void ModelManagerController::startDelete(const std::string& id) {
  model_.clearRowMessages();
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
  model_.clearRowMessages();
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
